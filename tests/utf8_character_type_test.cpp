// The locale's character type made UTF-8 before Qt starts, as Qt would make it, while the other
// categories keep what the environment gave them.
#include "platform/process/utf8_character_type.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fracticon {
namespace {

// The names that are saved, cleared and restored. A locale variable missing here would leak from
// the caller's environment into the cases.
const char* const kLocaleVariables[] = {
    "LANG",        "LC_ALL",       "LC_CTYPE",       "LC_COLLATE",       "LC_MESSAGES",
    "LC_MONETARY", "LC_NUMERIC",   "LC_TIME",        "LC_PAPER",         "LC_NAME",
    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// The locale variables of this process, put back as they were when the test ends.
class LocaleEnvironment : public ::testing::Test {
 protected:
  LocaleEnvironment() {
    for (const char* name : kLocaleVariables) {
      // A variable that is unset gets no entry, so the destructor leaves it unset instead of
      // setting it to an empty string.
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  ~LocaleEnvironment() override {
    use({});
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    // Restoring the variables does not change the locale already in force; reading them again
    // does.
    std::setlocale(LC_ALL, "");
  }

  // Exactly `assignments` ("NAME=value") of the locale variables, the rest unset.
  static void use(const std::vector<std::string>& assignments) {
    // Clearing all of them first keeps one case's settings out of the next.
    for (const char* name : kLocaleVariables) ::unsetenv(name);
    for (const std::string& assignment : assignments) {
      const auto equals = assignment.find('=');
      ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
    }
  }

  // Tells an unset variable (nullopt) from an empty one, and copies the value so that a later
  // setenv cannot change it.
  static std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(LocaleEnvironment, TheCharacterTypeBecomesUtf8AndEveryOtherCategoryKeepsItsLocale) {
  const struct {
    const char* name;
    std::vector<std::string> environment;
    const char* character_type;  // after the environment is read again, as Qt reads it
    // Collation and numbers stand for the categories that must not change. With LC_ALL=C over
    // LANG=C.UTF-8 both stay C, although LANG alone would give C.UTF-8 once LC_ALL is gone. One
    // missing locale makes setlocale(LC_ALL, "") fail as a whole, so there C is expected too.
    const char* collation;
    const char* numbers;
  } cases[] = {
      {"no locale at all (env -i, cron)", {}, "C.UTF-8", "C", "C"},
      {"UTF-8 already", {"LANG=C.UTF-8"}, "C.UTF-8", "C.UTF-8", "C.UTF-8"},
      {"UTF-8 spelled utf8", {"LANG=C.utf8"}, "C.utf8", "C.utf8", "C.utf8"},
      {"only the character type is not UTF-8",
       {"LANG=C.UTF-8", "LC_CTYPE=POSIX", "LC_NUMERIC=C"},
       "C.UTF-8",
       "C.UTF-8",
       "C"},
      {"LC_ALL over a UTF-8 LANG", {"LC_ALL=C", "LANG=C.UTF-8"}, "C.UTF-8", "C", "C"},
      {"a locale that is not installed", {"LC_ALL=nonexistent"}, "C.UTF-8", "C", "C"},
      {"one category's locale not installed",
       {"LANG=C.UTF-8", "LC_CTYPE=C", "LC_MESSAGES=nonexistent"},
       "C.UTF-8",
       "C",
       "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.environment);
    EXPECT_TRUE(platform::make_character_type_utf8());
    // Null here would mean that the environment still names a locale that is not installed.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    EXPECT_STRCASEEQ(nl_langinfo(CODESET), "UTF-8");
    // A null locale only asks for the current name.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), c.character_type);
    EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), c.collation);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), c.numbers);
    // LC_ALL outranks LC_CTYPE, so it must not remain set.
    EXPECT_EQ(variable("LC_ALL"), std::nullopt);
  }
}

// LC_ALL outranks LANG, so the character type is UTF-8 already; the raw variables show that
// nothing was rewritten or added.
TEST_F(LocaleEnvironment, AUtf8LocaleIsLeftAsTheEnvironmentSaysIt) {
  use({"LC_ALL=C.UTF-8", "LANG=C"});
  EXPECT_TRUE(platform::make_character_type_utf8());
  EXPECT_EQ(variable("LC_ALL"), "C.UTF-8");
  EXPECT_EQ(variable("LANG"), "C");
  EXPECT_EQ(variable("LC_CTYPE"), std::nullopt);
  EXPECT_EQ(variable("LC_NUMERIC"), std::nullopt);
}

}  // namespace
}  // namespace fracticon
