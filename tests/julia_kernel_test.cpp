#include "renderer/julia_kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/julia.h"
#include "renderer/pixels.h"

namespace fracticon {
namespace {

// Words that are the escape counts, so a mismatch reports the two counts.
constexpr Palette kCountPalette = {0, 1, 2, 3, 4, 5, 6, 7};

// A buffer filled with a word no palette entry has, so an unwritten pixel shows as a mismatch.
std::vector<std::uint8_t> unwritten_buffer() {
  std::vector<std::uint8_t> pixels(kIconBytes);
  for (int offset = 0; offset < kIconBytes; offset += 4) store_pixel(&pixels[offset], 0xDEADBEEF);
  return pixels;
}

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

// The kernel on each instruction set the machine runs, and as julia_field picks it.
struct NamedField {
  std::string name;
  std::function<void(int, int, const Palette&, std::uint8_t*)> run;
};

std::vector<NamedField> fields_under_test() {
  std::vector<NamedField> fields = {{"julia_field", julia_field}};
  for (const JuliaKernelTarget& target : julia_kernel_targets()) {
    fields.push_back({target.name, [target](int ci, int cr, const Palette& pal, std::uint8_t* px) {
                        julia_field_on(target, ci, cr, pal, px);
                      }});
  }
  return fields;
}

// Compares every field under test with the reference for each argument pair; stops at the first
// pair that differs anywhere.
void expect_matches_reference(const std::vector<int>& ci_values, const std::vector<int>& cr_values,
                              const Palette& pal) {
  const std::vector<NamedField> fields = fields_under_test();
  std::vector<std::uint8_t> expected = unwritten_buffer();
  std::vector<std::uint8_t> actual = unwritten_buffer();
  for (int ci : ci_values) {
    for (int cr : cr_values) {
      julia_field_reference(ci, cr, pal, expected.data());
      for (const NamedField& field : fields) {
        field.run(ci, cr, pal, actual.data());
        const std::string difference = first_difference(actual, expected);
        ASSERT_EQ(difference, "") << field.name << " at ci " << ci << ", cr " << cr;
      }
    }
  }
}

std::vector<int> range(int first, int last) {
  std::vector<int> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

TEST(JuliaKernel, TheMachineRunsAtLeastOneInstructionSet) {
  EXPECT_FALSE(julia_kernel_targets().empty());
}

TEST(JuliaKernel, EveryInstructionSetMatchesTheReferenceForEveryArgumentPairOfTheComposer) {
  expect_matches_reference(range(16, 112), range(16, 112), kCountPalette);
}

TEST(JuliaKernel, MatchesTheReferenceForArgumentsFarOutsideTheComposersRange) {
  // With |c| beyond 2 an escaped point can fall back inside the radius, and with huge c the values
  // overflow to inf and NaN within the seven steps: the count must stop at the first escape anyway.
  const std::vector<int> arguments = {-100000, -1000, -200, -64,  0,     15,
                                      113,     200,   320,  1000, 100000};
  expect_matches_reference(arguments, arguments, kCountPalette);
}

TEST(JuliaKernel, WritesEachPaletteWordInMemoryOrder) {
  // Palette words whose four bytes all differ, so a byte-order slip shows. At ci = cr = 64 all
  // eight counts occur.
  Palette pal;
  for (int n = 0; n < 8; ++n) pal[n] = 0x10203040u + 0x01010101u * n;
  expect_matches_reference({64}, {64}, pal);
}

}  // namespace
}  // namespace fracticon
