#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/json.hpp"

namespace {

std::string float_text(double value) {
  std::string out;
  kmp::json::append_float(out, value);
  return out;
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonNumber, FloatTextTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      // zero and its sign
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // typical durations
      {180.0, "180.0"},
      {215.5, "215.5"},
      {3601.23, "3601.23"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {198.760128819098, "198.760128819098"},  // shortest digits, not 198.76012881909799
      {-215.5, "-215.5"},
      // the edges of the plain form: first digit's power of ten from -5 to 15
      {1e15, "1000000000000000.0"},
      {2.5e15, "2500000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e-5, "0.00001"},
      {0.00001, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-5 * 1.5, "0.000015000000000000002"},
      {1.2345e-5, "0.000012345"},
      {1e-6, "1e-6"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      // the extremes
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      // not numbers
      {std::nan(""), "null"},
      {-std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(float_text(c.value), c.text) << "for " << c.text;
  }
}

TEST(JsonNumber, IntegerText) {
  const auto integer_text = [](std::int64_t v) {
    std::string out;
    kmp::json::append_integer(out, v);
    return out;
  };
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-1), "-1");
  EXPECT_EQ(integer_text(1000000000000000000), "1000000000000000000");  // never an exponent
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(kmp::json::count_to_json(0), "0");
  EXPECT_EQ(kmp::json::count_to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

// The significant digits of a number text, without sign, point, exponent or
// leading and trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  const auto last = digits.find_last_not_of('0');
  return first == std::string::npos ? "" : digits.substr(first, last - first + 1);
}

void check_against_to_chars(double value) {
  const std::string text = float_text(value);
  ASSERT_FALSE(text.empty());

  // Reads back as the very same double.
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  ASSERT_EQ(end, text.c_str() + text.size()) << text;
  ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;

  // Same shortest digits as the standard library, and the exponent form exactly
  // when the first digit's power of ten is outside -5..15.
  std::array<char, 64> buffer;
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  ASSERT_EQ(significant_digits(text), significant_digits(scientific)) << text << " vs " << scientific;
  const int exponent = std::atoi(std::string(scientific.substr(scientific.find('e') + 1)).c_str());
  const bool exponent_form = text.find('e') != std::string::npos;
  ASSERT_EQ(exponent_form, exponent < -5 || exponent > 15) << text;
  if (!exponent_form) {
    ASSERT_NE(text.find('.'), std::string::npos) << text;
  }
}

TEST(JsonNumber, RandomDoublesRoundTripWithShortestDigits) {
  std::mt19937_64 random(20261216);
  // Any bit pattern: every magnitude and every digit length.
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value == 0) continue;
    check_against_to_chars(value);
  }
  // Durations as they come: seconds with fractions, around the plain form's edges.
  std::uniform_real_distribution<double> seconds(0.0, 20000.0);
  std::uniform_int_distribution<int> power(-8, 18);
  for (int i = 0; i < 100000; ++i) {
    check_against_to_chars(seconds(random));
    check_against_to_chars(seconds(random) * std::pow(10.0, power(random)));
  }
  // Whole milliseconds, as tag readers give durations, up to and past 2^33
  // seconds, also when built the way the scanner adds seconds and nanoseconds.
  std::uniform_int_distribution<std::uint64_t> milliseconds(1, 9'000'000'000'000);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t ms = milliseconds(random);
    check_against_to_chars(static_cast<double>(ms) / 1000.0);
    check_against_to_chars(static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000 * 1000000) / 1e9);
    check_against_to_chars(static_cast<double>(ms % 100'000'000) / 1000.0);
  }
  for (const double edge : {0.001, 0.0009, 0.0015, 8589934591.999, 8589934592.0, 8589934592.001, 1e9 + 0.5}) {
    check_against_to_chars(edge);
  }
}

}  // namespace
