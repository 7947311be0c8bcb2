#include "platform/process/utf8_character_type.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace fracticon::platform {
namespace {

// Every category but the character type, by its value's environment variable.
struct Category {
  int id;
  const char* variable;
};
constexpr Category kOtherCategories[] = {{LC_COLLATE, "LC_COLLATE"},
                                         {LC_MESSAGES, "LC_MESSAGES"},
                                         {LC_MONETARY, "LC_MONETARY"},
                                         {LC_NUMERIC, "LC_NUMERIC"},
                                         {LC_TIME, "LC_TIME"},
                                         {LC_PAPER, "LC_PAPER"},
                                         {LC_NAME, "LC_NAME"},
                                         {LC_ADDRESS, "LC_ADDRESS"},
                                         {LC_TELEPHONE, "LC_TELEPHONE"},
                                         {LC_MEASUREMENT, "LC_MEASUREMENT"},
                                         {LC_IDENTIFICATION, "LC_IDENTIFICATION"}};

// Whether the locale set now encodes characters in UTF-8, under either of the names Qt accepts.
bool character_type_is_utf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return ::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0;
}

}  // namespace

bool make_character_type_utf8() {
  // What Qt will do first. Where a category names a locale that is not installed, the call fails
  // and changes nothing, so every category stays C, as the program started.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  if (character_type_is_utf8()) return true;

  // Each category's own variable gets the value it has now, so that LC_ALL, which overrides them
  // all, can go and LC_CTYPE alone changes. LANG and LANGUAGE stay: no category reads LANG any
  // more, and LANGUAGE is the translations' list, not a locale.
  for (const Category& category : kOtherCategories) {
    const std::string value = std::setlocale(category.id, nullptr);
    ::setenv(category.variable, value.c_str(), 1);
  }
  ::unsetenv("LC_ALL");
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "");
  return character_type_is_utf8();
}

}  // namespace fracticon::platform
