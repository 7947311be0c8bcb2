#include "renderer/julia_kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/julia.h"
#include "renderer/pixels.h"
#include "support/count_fields.h"

namespace fracticon {
namespace {

using testing::kCountPalette;
using testing::unwritten_buffer;

// Empty when the buffers are equal, else the first pixel that differs and its two words.
std::string first_difference(const std::vector<std::uint8_t>& actual,
                             const std::vector<std::uint8_t>& expected) {
  if (actual == expected) return "";
  for (int row = 0; row < kIconSide; ++row) {
    for (int col = 0; col < kIconSide; ++col) {
      const int at = icon_offset(row, col);
      if (load_pixel(&actual[at]) == load_pixel(&expected[at])) continue;
      std::ostringstream out;
      out << std::hex << "pixel (" << std::dec << row << ", " << col << ") is 0x" << std::hex
          << load_pixel(&actual[at]) << ", reference 0x" << load_pixel(&expected[at]);
      return out.str();
    }
  }
  return "";
}

// The kernel as julia_field picks it, and on each instruction set the machine runs.
struct NamedField {
  std::string name;
  std::function<void(int, int, const Palette&, std::uint8_t*)> run;
};

// Test names and failure messages show the instruction set's name.
void PrintTo(const NamedField& field, std::ostream* out) { *out << field.name; }

std::vector<NamedField> fields_under_test() {
  std::vector<NamedField> fields = {{"julia_field", julia_field}};
  for (const JuliaKernelTarget& target : julia_kernel_targets()) {
    fields.push_back({target.name, [target](int ci, int cr, const Palette& pal, std::uint8_t* px) {
                        julia_field_on(target, ci, cr, pal, px);
                      }});
  }
  return fields;
}

// Compares `field` with the reference for each argument pair; stops at the first pair that differs
// anywhere.
void expect_matches_reference(const NamedField& field, const std::vector<int>& ci_values,
                              const std::vector<int>& cr_values, const Palette& pal) {
  std::vector<std::uint8_t> expected = unwritten_buffer();
  std::vector<std::uint8_t> actual = unwritten_buffer();
  for (int ci : ci_values) {
    for (int cr : cr_values) {
      julia_field_reference(ci, cr, pal, expected.data());
      field.run(ci, cr, pal, actual.data());
      ASSERT_EQ(first_difference(actual, expected), "") << "ci " << ci << ", cr " << cr;
    }
  }
}

// The sanitizers make the kernels up to fifteen times slower (the one-lane fallback most), so
// there the sweep takes every third ci. The memory errors they look for do not depend on the
// arguments; the unsanitized build compares every pair.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCiStride = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kCiStride = 3;
#else
constexpr int kCiStride = 1;
#endif
#else
constexpr int kCiStride = 1;
#endif

std::vector<int> range(int first, int last, int stride = 1) {
  std::vector<int> values;
  for (int v = first; v <= last; v += stride) values.push_back(v);
  return values;
}

TEST(JuliaKernel, TheMachineRunsAtLeastOneInstructionSet) {
  EXPECT_FALSE(julia_kernel_targets().empty());
}

// One test per instruction set, so that a test runner can run them side by side.
class JuliaKernelOn : public ::testing::TestWithParam<NamedField> {};

TEST_P(JuliaKernelOn, MatchesTheReferenceForEveryArgumentPairOfTheComposer) {
  expect_matches_reference(GetParam(), range(16, 112, kCiStride), range(16, 112), kCountPalette);
}

TEST_P(JuliaKernelOn, MatchesTheReferenceForArgumentsFarOutsideTheComposersRange) {
  // With |c| beyond 2 an escaped point can fall back inside the radius, and with huge c the values
  // overflow to inf and NaN within the seven steps: the count must stop at the first escape anyway.
  const std::vector<int> arguments = {-100000, -1000, -200, -64,  0,     15,
                                      113,     200,   320,  1000, 100000};
  expect_matches_reference(GetParam(), arguments, arguments, kCountPalette);
}

TEST_P(JuliaKernelOn, WritesEachPaletteWordInMemoryOrder) {
  // Palette words whose four bytes all differ, so a byte-order slip shows. At ci = cr = 64 all
  // eight counts occur.
  Palette pal;
  for (int n = 0; n < 8; ++n) pal[n] = 0x10203040u + 0x01010101u * n;
  expect_matches_reference(GetParam(), {64}, {64}, pal);
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, JuliaKernelOn, ::testing::ValuesIn(fields_under_test()),
                         [](const ::testing::TestParamInfo<NamedField>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace fracticon
