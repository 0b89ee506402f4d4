/*
 * Runs three whole-number parsers over the same texts and checks both the result flag and the
 * output variable. A hand-written table covers signs, range limits and stray bytes, and a
 * generated set covers short digit runs. Both go through ExpectParse, which also proves that a
 * refused text leaves the output untouched.
 */
#include "foundation/media/NumberParsing.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// What each whole-number parser makes of one text; none where it refuses.
struct WholeNumberCase {
  const char* text;
  std::optional<int32_t> asInt32;
  std::optional<int64_t> asInt64;
  std::optional<uint64_t> asUInt64;
};

// A minus sign is accepted for the unsigned type and wraps modulo 2^64: "-1" gives UINT64_MAX and
// "-2147483648" gives 2^64 - 2^31. One sign is allowed, so "+-1" is refused. The byte 0xB1 is '1'
// with its top bit set, which catches a digit test that ignores that bit.
const WholeNumberCase kWholeNumberCases[] = {
    {"0", 0, 0, 0u},
    {"7", 7, 7, 7u},
    {"1920", 1920, 1920, 1920u},
    {"000000001", 1, 1, 1u},
    {"999999999", 999999999, 999999999, 999999999u},  // the longest plain run
    {"1000000000", 1000000000, 1000000000, 1000000000u},
    {"0000000001", 1, 1, 1u},  // ten bytes, leading zeros
    {"2147483647", INT32_MAX, INT32_MAX, 2147483647u},
    {"2147483648", std::nullopt, 2147483648, 2147483648u},
    {"4294967296", std::nullopt, 4294967296, 4294967296u},
    {"-2147483648", INT32_MIN, -2147483648LL, 18446744071562067968u},
    {"-2147483649", std::nullopt, -2147483649LL, 18446744071562067967u},
    {"+42", 42, 42, 42u},
    {"-1", -1, -1, UINT64_MAX},
    {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX},
    {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt},
    {"+", std::nullopt, std::nullopt, std::nullopt},
    {"-", std::nullopt, std::nullopt, std::nullopt},
    {"+-1", std::nullopt, std::nullopt, std::nullopt},
    {" 1", std::nullopt, std::nullopt, std::nullopt},
    {"1 ", std::nullopt, std::nullopt, std::nullopt},
    {"12a", std::nullopt, std::nullopt, std::nullopt},
    {"1.5", std::nullopt, std::nullopt, std::nullopt},
    {"/", std::nullopt, std::nullopt, std::nullopt},  // the bytes either side of the digits
    {":", std::nullopt, std::nullopt, std::nullopt},
    {"12345678:", std::nullopt, std::nullopt, std::nullopt},
    {"\xB1", std::nullopt, std::nullopt, std::nullopt},
};

// An empty expected value means the parser must refuse. Callers name Number explicitly because it
// cannot be deduced from a plain integer passed for the optional.
template <typename Number, typename Parse>
void ExpectParse(Parse parse, const char* text, std::optional<Number> expected) {
  // 99 is not an expected result in either test, so a parser that reports success without writing
  // is caught as well.
  constexpr Number kUntouched = 99;
  Number out = kUntouched;
  const bool parsed = parse(text, out);
  EXPECT_EQ(parsed, expected.has_value()) << '"' << text << '"';
  EXPECT_EQ(out, expected.value_or(kUntouched)) << '"' << text << '"';
}

}  // namespace

TEST(NumberParsingTest, WholeNumbersParseWithinTheirTypesRangeAndFailuresLeaveTheOutputAlone) {
  for (const WholeNumberCase& c : kWholeNumberCases) {
    ExpectParse<int32_t>(ParseWholeInt32, c.text, c.asInt32);
    ExpectParse<int64_t>(ParseWholeInt64, c.text, c.asInt64);
    ExpectParse<uint64_t>(ParseWholeUInt64, c.text, c.asUInt64);
  }
}

TEST(NumberParsingTest, EveryDigitRunUpToTenBytesReadsItsValue) {
  // Runs of each length with every digit in every place.
  for (std::size_t length = 1; length <= 10; ++length) {
    // For length 3, digit '7' and place 1 the text is "171". Lengths 1 to 10 have 55 places in
    // all, which makes 550 texts with ten digits each.
    for (char digit = '0'; digit <= '9'; ++digit) {
      for (std::size_t place = 0; place < length; ++place) {
        std::string text(length, '1');
        text[place] = digit;
        // The standard library supplies the reference value. The largest text, "9111111111", fits
        // in int64_t, so the cast below loses nothing.
        const uint64_t expected = std::stoull(text);
        ExpectParse<uint64_t>(ParseWholeUInt64, text.c_str(), expected);
        ExpectParse<int64_t>(ParseWholeInt64, text.c_str(), static_cast<int64_t>(expected));
        // Only ten-byte texts that begin with 3 to 9 exceed the 32-bit limit: "2111111111" must
        // parse and "3111111111" must be refused.
        ExpectParse<int32_t>(ParseWholeInt32, text.c_str(),
                             expected <= INT32_MAX ? std::optional<int32_t>(static_cast<int32_t>(expected))
                                                   : std::nullopt);
      }
    }
  }
}
