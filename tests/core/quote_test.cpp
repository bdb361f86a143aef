// How names, values, paths and numbers show in messages: the escapes, the cut of a
// long name, that nothing a terminal acts on gets through, and digits grouped by three.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/grouped.hpp"
#include "core/quote.hpp"

namespace natjoin {
namespace {

// Checks how text is made fit to show in a message, layer by layer: escaping alone, then quoting,
// which wraps the escaped text in double quotes and cuts it, then paths and numbers. Escaping and
// quoting have exact examples as table cases, whose `why` becomes the test's name and so must be
// unique and free of spaces and punctuation. Beside them, sweeps build texts from bytes or pieces
// and check properties of the result rather than exact output. The sweep over quoted texts uses
// `escaped` to judge where a cut fell, so a fault in escaping can show up there too.
struct EscapeCase {
    std::string why;
    std::string text;
    std::string shown;
};
// Googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type it prints. Without it a failure would describe the case by the object's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '[' << c.why << ']'; }

class Escaped : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaped, ShowsTheText) { EXPECT_EQ(escaped(GetParam().text), GetParam().shown); }

using namespace std::string_literals;

// Some literals are split in two because a hex escape swallows every hex digit after it: "\x9B"
// followed directly by "2J" would read as \x9B2. Texts with a NUL need the `s` suffix, since a
// plain literal would end there. A backslash is doubled so that a typed \x1b can't be mistaken for
// an escaped byte. Invalid bytes are escaped one by one and reading resumes at the next: in C3 C3
// A9 the first byte shows as \xc3, and the other two are kept as one letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escaped,
    testing::Values(
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PrintableAsciiKept", " a~Z(x, y)\"'", " a~Z(x, y)\"'"},
        EscapeCase{"LettersOfOtherScriptsKept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                   "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        EscapeCase{"ClearScreen", "a\x1b[2Jb", "a\\x1b[2Jb"},
        EscapeCase{"WindowTitle", "\x1b]0;owned\x07t", "\\x1b]0;owned\\x07t"},
        EscapeCase{"TitleEndedByStringTerminator", "\x1b]2;x\x1b\\", "\\x1b]2;x\\x1b\\\\"},
        EscapeCase{"NamedEscapes", "\t\n\r"s + '\0', "\\t\\n\\r\\0"},
        EscapeCase{"NulInside", "a\0b"s, "a\\0b"},
        EscapeCase{"OtherC0Controls", "\x01\x08\x0b\x1f", "\\x01\\x08\\x0b\\x1f"},
        EscapeCase{"Delete", "x\x7f", "x\\x7f"}, EscapeCase{"Backslash", "a\\x1b", "a\\\\x1b"},
        EscapeCase{"C1ControlSequenceIntroducer",
                   "\xC2\x9B"
                   "2J",
                   "\\xc2\\x9b2J"},
        EscapeCase{"FirstAndLastC1Controls", "\xC2\x80\xC2\x9F", "\\xc2\\x80\\xc2\\x9f"},
        EscapeCase{"NoBreakSpaceAfterC1Kept", "\xC2\xA0", "\xC2\xA0"},
        EscapeCase{"LoneC1ByteIsInvalid", "\x9B[2J", "\\x9b[2J"},
        EscapeCase{"ContinuationWithoutLead", "ok\x80", "ok\\x80"},
        EscapeCase{"LeadNeverUsed", "\xFF\xFE", "\\xff\\xfe"},
        EscapeCase{"CutAtTheEnd", "a\xE2\x82", "a\\xe2\\x82"},
        EscapeCase{"CutBeforeAnotherCharacter", "\xE2\x82z", "\\xe2\\x82z"},
        EscapeCase{"Overlong", "\xC0\xAF", "\\xc0\\xaf"},
        EscapeCase{"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"InvalidThenValid", "\xC3\xC3\xA9", "\\xc3\xC3\xA9"},
        // Each bidirectional control and separator, and the characters beside them kept.
        EscapeCase{"ArabicLetterMark",
                   "a\xD8\x9C"
                   "b",
                   "a\\u061cb"},
        EscapeCase{"ArabicLettersBesideKept", "\xD8\x9B\xD8\x9D", "\xD8\x9B\xD8\x9D"},
        EscapeCase{"LeftAndRightMarks", "\xE2\x80\x8E\xE2\x80\x8F", "\\u200e\\u200f"},
        EscapeCase{"ZeroWidthJoinerKept", "\xE2\x80\x8D", "\xE2\x80\x8D"},
        EscapeCase{"EmbeddingsAndOverrides",
                   "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
                   "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        EscapeCase{"NarrowNoBreakSpaceKept", "\xE2\x80\xAF", "\xE2\x80\xAF"},
        EscapeCase{"Isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
                   "\\u2066\\u2067\\u2068\\u2069"},
        EscapeCase{"InvisiblePlusAndDigitShapesKept", "\xE2\x81\xA4\xE2\x81\xAA",
                   "\xE2\x81\xA4\xE2\x81\xAA"},
        EscapeCase{"LineAndParagraphSeparators", "x\xE2\x80\xA8y\xE2\x80\xA9", "x\\u2028y\\u2029"},
        EscapeCase{"SeparatorCutShortIsInvalid", "\xE2\x80", "\\xe2\\x80"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.why; });

// Whatever the bytes, what is shown is valid UTF-8 with no control in it: every pair
// of bytes, after a letter and before one, so that each byte is tried as a lead, as a
// continuation and as a character cut short.
TEST(Escaped, NothingATerminalActsOnGetsThrough) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            // The braces make a string of exactly four characters, NUL included. The casts are
            // required, because narrowing an int inside braces does not compile.
            const std::string text{'a', static_cast<char>(first), static_cast<char>(second), 'z'};
            const std::string shown = escaped(text);
            // An assertion that ends the test, both to avoid thousands of repeated failures and
            // because the look at the following byte below relies on valid UTF-8.
            ASSERT_EQ(valid_utf8_prefix(shown), shown.size()) << first << ' ' << second;
            for (std::size_t k = 0; k < shown.size(); ++k) {
                // Where char is signed, bytes from 0x80 up are negative and would fail the
                // comparison with 0x20.
                const auto byte = static_cast<unsigned char>(shown[k]);
                ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << first << ' ' << second;
                // In valid UTF-8, C2 is always a lead byte with one continuation after it, so k +
                // 1 is in range. C2 80 to C2 9F are the C1 controls; from C2 A0 on the characters
                // are printable or a no-break space.
                if (byte == 0xC2) {
                    ASSERT_GE(static_cast<unsigned char>(shown[k + 1]), 0xA0)
                        << first << ' ' << second;
                }
            }
        }
    }
}

// `quoted` is the whole result, with the surrounding quotes and, after a cut, the three dots.
// Neither counts towards the limit of 60 bytes.
struct QuoteCase {
    std::string why;
    std::string text;
    std::string quoted;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << '[' << c.why << ']'; }

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, EscapesAndCuts) { EXPECT_EQ(quote(GetParam().text), GetParam().quoted); }

// Zero times gives an empty string, which the sweep below uses for a text without leading letters.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

// The cases sit on both sides of the limit. Fifteen escapes of 4 bytes make 60 and stay whole,
// while sixteen make 64 and are cut. A C1 control shows as 8 bytes, so it fits after 52 letters
// (60) but not after 53 (61), where it is dropped entirely.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    testing::Values(
        QuoteCase{"Empty", "", "\"\""},
        QuoteCase{"SixtyBytesWhole", repeat("a", 60), '"' + repeat("a", 60) + '"'},
        QuoteCase{"SixtyOneCut", repeat("a", 61), '"' + repeat("a", 60) + "...\""},
        // Escapes count as the bytes they show.
        QuoteCase{"FifteenEscapesWhole", repeat("\x1b", 15), '"' + repeat("\\x1b", 15) + '"'},
        QuoteCase{"SixteenEscapesCut", repeat("\x1b", 16), '"' + repeat("\\x1b", 15) + "...\""},
        QuoteCase{"EscapeNotSplit", repeat("a", 58) + "\x1b", '"' + repeat("a", 58) + "...\""},
        QuoteCase{"NamedEscapeNotSplit", repeat("a", 59) + "\r", '"' + repeat("a", 59) + "...\""},
        QuoteCase{"C1EscapedWholeOrNotAtAll", repeat("a", 53) + "\xC2\x9B",
                  '"' + repeat("a", 53) + "...\""},
        QuoteCase{"C1FitsExactly", repeat("a", 52) + "\xC2\x9B",
                  '"' + repeat("a", 52) + "\\xc2\\x9b\""},
        QuoteCase{"CharacterNotSplit", repeat("a", 58) + "\xE2\x82\xAC",
                  '"' + repeat("a", 58) + "...\""},
        QuoteCase{"BackslashNotSplit", repeat("a", 59) + "\\", '"' + repeat("a", 59) + "...\""},
        QuoteCase{"NulDoesNotEndIt", std::string("a\0b", 3), "\"a\\0b\""}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.why; });

// Around the limit, for texts of pieces of every width: the cut shows an escaped prefix
// of the text, at most 60 bytes of it, and stops early only for a piece that would not
// fit (the widest, a C1 control, shows as 8 bytes).
TEST(Quote, CutsBetweenPiecesAsLateAsTheyFit) {
    const std::vector<std::string> pieces = {"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                             "\x1b", "\xC2\x9B", "\xFF",         "\\"};
    // Leads of 0 to 7 letters move the limit across each offset within the widest piece, 8 bytes
    // as shown.
    for (int lead = 0; lead < 8; ++lead) {
        for (const std::string& first : pieces) {
            for (const std::string& second : pieces) {
                // With 31 pairs even the narrowest text, all letters and no lead, has 62 bytes and
                // must be cut; 30 pairs would fit exactly and end without dots.
                const std::string text = repeat("a", lead) + repeat(first + second, 31);
                const std::string quoted = quote(text);
                ASSERT_TRUE(quoted.ends_with("...\"")) << quoted;
                // Takes off five characters: the opening quote, the three dots and the closing
                // quote.
                const std::string shown = quoted.substr(1, quoted.size() - 5);
                EXPECT_LE(shown.size(), 60u) << quoted;
                // A piece is left out only if it would pass 60, and none is wider than 8, so at
                // least 53 bytes must show.
                EXPECT_GT(shown.size(), 60u - 8) << quoted;
                bool is_prefix = false;
                // Escapes widen the text, so the shown length doesn't tell where the cut fell;
                // each prefix is tried until one matches.
                for (std::size_t k = 0; k <= text.size() && !is_prefix; ++k)
                    is_prefix = escaped(text.substr(0, k)) == shown;
                EXPECT_TRUE(is_prefix) << quoted;
            }
        }
    }
}

TEST(QuotePath, EscapesAndNeverCuts) {
    // 160 bytes, well past the limit at which `quote` would cut.
    const std::string folder = repeat("long", 40);
    EXPECT_EQ(quote_path(folder + "/\x1b]0;x\x07\n\xC2\x9B.txt"),
              '"' + folder + "/\\x1b]0;x\\x07\\n\\xc2\\x9b.txt\"");
}

TEST(Grouped, PutsACommaBetweenGroupsOfThreeDigits) {
    struct Case {
        std::size_t n;
        const char* text;
    };
    // The two largest values need a 64-bit std::size_t.
    for (const Case& c :
         {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{123456, "123,456"},
          Case{10'000'000'000, "10,000,000,000"},
          Case{std::numeric_limits<std::size_t>::max(), "18,446,744,073,709,551,615"}}) {
        // The longest number takes 26 characters, 20 digits and 6 commas. The string is built from
        // the returned end of the text, so no terminating NUL is relied on.
        char out[32];
        EXPECT_EQ(std::string(out, write_grouped(out, c.n)), c.text);
        EXPECT_EQ(grouped(c.n), c.text);
    }
}

}  // namespace
}  // namespace natjoin
