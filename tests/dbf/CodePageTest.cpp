// SPDX-License-Identifier: MIT
#include "dbf/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "dbf/ErrorCodes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestNames.h"

namespace dbf {
namespace {

TEST(CodePageTest, SelfTestPasses) {
    EXPECT_TRUE(CodePage::selfTest(CodePage::SelfTest::Iconv).ok());
    EXPECT_TRUE(CodePage::selfTest(CodePage::SelfTest::Dos).ok());
}

// The engine holds the Windows page itself: each byte reads as iconv reads it (the five that
// iconv leaves undefined as the C1 controls of their number) and writes back as itself.
TEST(CodePageTest, HeldWindowsPageReadsAsIconvsAndWritesBack) {
    // The arguments are the language driver byte of the table, the text of a .cpg file if there is
    // one, and sample pieces to guess from. Here only the language driver speaks.
    const CodePage page = CodePage::forTable(0x03, std::nullopt, {});
    ASSERT_EQ(page.name(), "CP1252");
    EXPECT_FALSE(page.throughIconv());
    EXPECT_TRUE(CodePage::forTable(0x02, std::nullopt, {}).throughIconv()); // CP850
    // iconv_open takes the target page first and the source second.
    const iconv_t iconv = iconv_open("UTF-8", "CP1252");
    ASSERT_NE(iconv, reinterpret_cast<iconv_t>(-1));
    // Starts at 1, so the zero byte is not covered.
    for (int b = 1; b < 256; ++b) {
        char byte = static_cast<char>(b), utf8[8];
        char* in = &byte;
        // iconv moves both pointers and lowers both counts, so all four are set afresh for each
        // byte. Afterwards out marks the end of what was written.
        char* out = utf8;
        size_t inLeft = 1, outLeft = sizeof utf8;
        // For a byte without a character iconv returns size_t(-1), and the expected text is then
        // built by hand.
        const bool defined = ::iconv(iconv, &in, &inLeft, &out, &outLeft) != size_t(-1);
        // U+0080 to U+00BF are encoded in UTF-8 as 0xC2 followed by the number itself, so byte
        // 0x81 becomes C2 81.
        const std::string expected =
            defined ? std::string(utf8, out) : std::string{char(0xC2), byte}; // U+0080..U+009F
        EXPECT_EQ(page.toUtf8(std::string(1, byte)), expected) << "byte " << b;
        const auto back = page.fromUtf8(expected);
        ASSERT_TRUE(back.ok()) << "byte " << b;
        EXPECT_EQ(*back, std::string(1, byte)) << "byte " << b;
    }
    iconv_close(iconv);
}

struct LdidCase {
    // The language driver byte, the text as stored in that page, and the same text in UTF-8. The
    // test converts in both directions, so bytes and text must map to each other one to one.
    uint8_t ldid;
    std::string bytes;
    std::string text;
};

std::string describe(const LdidCase& c) {
    char ldid[8];
    std::snprintf(ldid, sizeof ldid, "0x%02X", c.ldid);
    return std::string("LanguageDriver") + ldid;
}
// GoogleTest finds this overload by argument type and prints the short name in failures instead of
// a dump of the struct's bytes.
void PrintTo(const LdidCase& c, std::ostream* os) {
    *os << describe(c);
}

class LanguageDriverTest : public ::testing::TestWithParam<LdidCase> {};

TEST_P(LanguageDriverTest, DecodesAndEncodesTheDeclaredPage) {
    const auto& c = GetParam();
    const CodePage page = CodePage::forTable(c.ldid, std::nullopt, {});
    // A page that comes from the language driver counts as declared, in contrast to one guessed
    // from the text.
    EXPECT_TRUE(page.declared());
    EXPECT_EQ(page.toUtf8(c.bytes), c.text);
    const auto back = page.fromUtf8(c.text);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, c.bytes);
}

// Language driver 0x03 appears twice, so describe() alone would give two cases the same name.
// GoogleTest wants unique names within a suite, and TestName therefore gets the index as well.
INSTANTIATE_TEST_SUITE_P(
    Pages, LanguageDriverTest,
    ::testing::Values(LdidCase{0x01, "\x84\x94\x81\xE1", "äöüß"}, // CP437
                      LdidCase{0x02, "\x8E\x99\x9A\xE1", "ÄÖÜß"}, // CP850
                      LdidCase{0x03, "\x80\xC4\xDF", "€Äß"},      // CP1252
                      LdidCase{0x57, "\x80\xE4", "€ä"},           // cp1252, not latin-1
                      // Bytes CP1252 leaves undefined are the C1 controls, as in Windows.
                      LdidCase{0x03, "\x81\x8D\x8F\x90\x9D\x8D\x0A",
                               "\u0081\u008D\u008F\u0090\u009D\u008D\n"},
                      LdidCase{0x26, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"}, // CP866
                      LdidCase{0xC9, "\xCF\xF0\xE8", "При"},                // CP1251
                      LdidCase{0xC8, "\x8A\xE8", "Šč"},                     // CP1250
                      LdidCase{0x64, "\xA5\xA9", "ąę"},                     // CP852
                      LdidCase{0x86, "\x80\x98", "Αα"},                     // CP737
                      LdidCase{0x04, "\x8A", "ä"},                          // Mac Roman
                      LdidCase{0x7B, "\x93\xFA\x96\x7B", "日本"},           // CP932
                      LdidCase{0x7D, "\xF9\xEC\xE5\xED", "שלום"},           // CP1255 (composing)
                      LdidCase{0x68, "\x80\x87\xA8", "Ččš"},                // Kamenický
                      LdidCase{0x69, "\x86\x92\x9E\xA1", "ąłśŻ"},           // Mazovia
                      LdidCase{0xF0, "gr\xC3\xBC\xC3\x9F", "grüß"}),        // UTF-8
    [](const auto& info) { return test::TestName(info.index, describe(info.param)); });

// Text is decoded eight bytes at a time where they are ASCII: a letter beyond ASCII at any
// position of texts around a word's length reads the same as decoded byte by byte.
TEST(CodePageTest, LettersBeyondAsciiReadTheSameAtEveryPosition) {
    const CodePage page = CodePage::forTable(0x03, std::nullopt, {}); // CP1252
    // Lengths up to 25 cover three full words of eight plus one byte, so the letter falls on each
    // place in a word and also in the rest behind the last full word.
    for (size_t length = 1; length <= 25; ++length) {
        for (size_t at = 0; at < length; ++at) {
            // The letter is one byte in CP1252 but two in UTF-8. Inserting it into length - 1
            // letters 'a' gives the text without counting bytes: length 3 with at 1 expects "aäa".
            std::string bytes(length, 'a'), expected(length - 1, 'a');
            bytes[at] = '\xE4';
            expected.insert(at, "ä");
            EXPECT_EQ(page.toUtf8(bytes), expected) << "length " << length << ", at " << at;
        }
    }
}

// Decoding into a string replaces what it held, on every kind of converter.
TEST(CodePageTest, DecodingIntoAStringReplacesItsText) {
    // Covers a held single-byte page, pure ASCII, UTF-8 with an invalid byte and a double-byte
    // page. The literals are split because a hex escape takes in all hex digits that follow:
    // "\xDFe" would be read as one escape that is too large for a char.
    const std::pair<uint8_t, std::string> cases[] = {{0x03, "Gr\xFC\xDF"
                                                            "e"},
                                                     {0x03, "ascii"},
                                                     {0xF0, "a\xFF"
                                                            "b"},
                                                     {0x7B, "\x93\xFA\x96\x7B"}};
    for (const auto& [ldid, bytes] : cases) {
        const CodePage page = CodePage::forTable(ldid, std::nullopt, {});
        // Longer than any of the decoded texts, so a converter that only overwrote the start or
        // appended would leave some of it visible.
        std::string out = "was vorher darin stand, l\xC3\xA4nger als der neue Text";
        page.toUtf8(bytes, out);
        EXPECT_EQ(out, page.toUtf8(bytes)) << "language driver " << int(ldid);
    }
}

TEST(CodePageTest, CpgWinsOverLanguageDriver) {
    struct Case {
        std::string cpg;
        std::string name;
    };
    // The names cover upper and lower case, blanks around them, bare numbers, prefixes such as
    // "ANSI" and a second line that must be ignored. Language driver 0x03 alone would give CP1252,
    // so each entry expecting another page shows that the .cpg text decided.
    const Case cases[] = {
        {"UTF-8", "UTF-8"},         {"utf8\r\n", "UTF-8"},      {"  1251 ", "CP1251"},
        {"ANSI 1251", "CP1251"},    {"windows-1252", "CP1252"}, {"WINDOWS1250", "CP1250"},
        {"8859-1", "ISO-8859-1"},   {"88595", "ISO-8859-5"},    {"ISO-8859-2\nx", "ISO-8859-2"},
        {"ISO88591", "ISO-8859-1"}, {"cp850", "CP850"},         {"65001", "UTF-8"},
        {"895", "KAMENICKY"},       {"Shift_JIS", "CP932"},
    };
    for (const auto& c : cases) {
        const CodePage page = CodePage::forTable(0x03, c.cpg, {});
        EXPECT_EQ(page.name(), c.name) << c.cpg;
        EXPECT_TRUE(page.declared()) << c.cpg;
    }
}

TEST(CodePageTest, UnusableCpgIsIgnored) {
    // Unknown names, pages that do not keep ASCII, empty files: the language driver decides.
    for (const std::string cpg : {"", "\n", "NO-SUCH-PAGE", "UTF-16", "UCS-4", "300", "99999999",
                                  "CP850//TRANSLIT", "CP1252//IGNORE"}) {
        // Language driver 0x02 stands for CP850. The entry "CP1252//IGNORE" shows that a name with
        // an iconv suffix is refused as a whole: if the suffix were just cut off, the page would
        // be CP1252.
        const CodePage page = CodePage::forTable(0x02, cpg, {});
        EXPECT_EQ(page.name(), "CP850") << cpg;
        EXPECT_TRUE(page.declared());
    }
}

// A few lines of names and addresses, as a table holds them, in the page they were written in.
struct GuessCase {
    // Becomes the GoogleTest name of the case as it stands, so it may hold only letters and digits
    // and must be unique in the table.
    const char* name;
    // Each string is one piece of text handed to the guess. A piece can hold several lines.
    std::vector<std::string> sample;
    std::string page;
};

void PrintTo(const GuessCase& c, std::ostream* os) {
    *os << c.name;
}

class UndeclaredPage : public ::testing::TestWithParam<GuessCase> {};

TEST_P(UndeclaredPage, IsGuessedFromTheText) {
    // Language driver 0 and no .cpg text leave only the sample to go by.
    const CodePage page = CodePage::forTable(0x00, std::nullopt, GetParam().sample);
    EXPECT_EQ(page.name(), GetParam().page);
    EXPECT_FALSE(page.declared());
}

// The first ten bytes are exactly the first word, since each letter is one byte in this page. The
// confidence test below cuts its short piece there, so a change to the start of this text changes
// that test too.
const std::string russianDos =
    "\x8C\x8E\x91\x8A\x80\x8B\x85\x8D\x8A\x8E \x88\xA2\xA0\xAD\n\x8F\xA5\xE2\xE0\xAE\xA2 \x91\xA5"
    "\xE0\xA3\xA5\xA9 \x8D\xA8\xAA\xAE\xAB\xA0\xA5\xA2\xA8\xE7\n\xE3\xAB. \x8B\xA5\xAD\xA8\xAD\xA0,"
    " \x8C\xAE\xE1\xAA\xA2\xA0\n\x91\xA0\xAD\xAA\xE2-\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3";
const std::string germanDos = "M\x81ller GmbH\nHauptstra\xE1"
                              "e 12, K\x94ln\nB\x84"
                              "ckerei Sch\x84"
                              "fer\nJ\x81rgen Wei\xE1";

// Some cases belong together and mark a border. "DosWord" and "WindowsPunctuation" both use bytes
// from 0x80 to 0x9F, which are letters in CP850 but mostly punctuation in CP1252.
// "Utf8CutAtTheEndOfAField" forgives a lead byte cut off before a line break, while the stray 0xFC
// in "InvalidUtf8" rules UTF-8 out. Without any byte beyond ASCII the result is CP1252.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndeclaredPage,
    ::testing::Values(
        GuessCase{"Empty", {}, "CP1252"}, GuessCase{"Ascii", {"plain ascii", "more"}, "CP1252"},
        GuessCase{"RussianDos", {russianDos}, "CP866"},
        GuessCase{
            "RussianWindows",
            {"\xCC\xCE\xD1\xCA\xC0\xCB\xC5\xCD\xCA\xCE \xC8\xE2\xE0\xED\n\xCF\xE5\xF2\xF0\xEE"
             "\xE2 \xD1\xE5\xF0\xE3\xE5\xE9 \xCD\xE8\xEA\xEE\xEB\xE0\xE5\xE2\xE8\xF7\n\xF3\xEB."
             " \xCB\xE5\xED\xE8\xED\xE0, \xCC\xEE\xF1\xEA\xE2\xE0"},
            "CP1251"},
        GuessCase{"CzechWindows",
                  {"Spole\xE8nost s ru\xE8"
                   "en\xEDm omezen\xFDm\nPraha \x8Ei\x9Ekov, n\xE1m\xECst"
                   "\xED M\xEDru\nJi\xF8\xED Dvo\xF8\xE1k, \xD8"
                   "editelstv\xED"},
                  "CP1250"},
        GuessCase{"PolishDos",
                  {"SP\xE0\x9DKA Z O.O.\n\x9D\xA2"
                   "d\xAB, ul. Pi\xA9kna\nZak\x88"
                   "ad Us\x88ug, "
                   "Krak\xA2w\nGda\xE4sk, J\xA2zef Wa\x88\xA9sa"},
                  "CP852"},
        GuessCase{
            "ThaiWindows",
            {"\xBA\xC3\xD4\xC9\xD1\xB7 \xA8\xD3\xA1\xD1\xB4\n\xA1\xC3\xD8\xA7\xE0\xB7\xBE\xC1"
             "\xCB\xD2\xB9\xA4\xC3\n\xB6\xB9\xB9\xCA\xD8\xA2\xD8\xC1\xC7\xD4\xB7\n\xB9\xD2\xC2"
             "\xCA\xC1\xAA\xD2\xC2 \xE3\xA8\xB4\xD5"},
            "CP874"},
        GuessCase{"Big5",
                  {"\xBBO\xA5_\xA5\xAB\xABH\xB8q\xB0\xCF\n\xA4\xA4\xB5\xD8\xA5\xC1\xB0\xEA\xA6\xB3"
                   "\xAD\xAD\xA4\xBD\xA5q\n\xA4\xFD\xA4j\xA9\xFA\xA5\xFD\xA5\xCD\n\xB0\xAA\xB6\xAF"
                   "\xA5\xAB\xA4\xA4\xA5\xBF\xB8\xF4"},
                  "CP950"},
        // The detector takes German DOS text for Mac Central European, French for CP852.
        GuessCase{"GermanDos", {germanDos}, "CP850"},
        GuessCase{"FrenchDos",
                  {"Soci\x82t\x82 G\x82n\x82rale\nrue de l'\x90glise\nFran\x87ois Lef\x8Avre\nH"
                   "\x82l\x8Ane Dupr\x82, \x85 c\x93t\x82"},
                  "CP850"},
        GuessCase{"GermanWindows",
                  {"M\xFCller GmbH\nHauptstra\xDF"
                   "e 12, K\xF6ln\nB\xE4"
                   "ckerei Sch\xE4"
                   "fer"},
                  "CP1252"},
        GuessCase{"DosWord", {"caf\x82 \x8A"}, "CP850"},
        // Typographic marks of Windows text do not read as CP850 letters in their words.
        GuessCase{"WindowsPunctuation",
                  {"don\x92t do\x85Petits fours \x84Zitat\x93 \x96 5\x80"},
                  "CP1252"},
        // A UTF-8 sequence in any piece decides, even when the first ones hold only ASCII.
        GuessCase{"Utf8Late", {"ascii", "ascii", "M\xC3\xBCller"}, "UTF-8"},
        GuessCase{"Utf8CutAtTheEndOfAField",
                  {"M\xC3\xBCller \xC3\nGr\xC3\xBC\xC3\x9F"
                   "e"},
                  "UTF-8"},
        GuessCase{"InvalidUtf8", {"M\xC3\xBCller \xFC"}, "CP1252"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePageTest, GuessNamesTheDetectorsVerdictAndHowFarThePiecesAgree) {
    const CodePage russian = CodePage::forTable(0x00, std::nullopt, {russianDos, russianDos});
    // The guess keeps the detector's own name for the page, "IBM866", while name() gives "CP866".
    EXPECT_EQ(russian.guess().detected, "IBM866");
    EXPECT_EQ(russian.guess().confidence, 100);
    // A name alone is too little text for the detector: that piece reads otherwise.
    const CodePage mixed =
        CodePage::forTable(0x00, std::nullopt, {russianDos, russianDos, russianDos.substr(0, 10)});
    // Two long pieces outweigh the short one that reads differently, so the page stays the same
    // and only the confidence drops.
    EXPECT_EQ(mixed.name(), "CP866");
    EXPECT_LT(mixed.guess().confidence, 100);
    // Two of three pieces would make about 67 percent. The test holds only the range, not the
    // exact figure.
    EXPECT_GT(mixed.guess().confidence, 50);
    EXPECT_EQ(CodePage::forTable(0x00, std::nullopt, {"ascii"}).guess().detected, "");
}

// Calc writes language driver 0 whatever charset it was given.
TEST(CodePageTest, CalcExportsWithoutLanguageDriverShowUmlauts) {
    for (const std::string name : {"calc_ansi", "calc_cp850", "calc_utf8"}) {
        const std::string bytes = test::fixtureBytes("libreoffice-calc/" + name + ".dbf");
        // The fixed part of a dBASE header is 32 bytes long, so this guards the reads of bytes 8,
        // 9 and 29 below.
        ASSERT_GT(bytes.size(), 32u) << name;
        // The header length is stored low byte first: 0x61 0x01 gives 0x0161, or 353. Without the
        // casts a byte from 0x80 up would be negative where char is signed and spoil the sum.
        const size_t headerLength =
            static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
        // Byte 29 holds the language driver. If a fixture declared a page there, the test would no
        // longer show that the guess works.
        ASSERT_EQ(bytes[29], 0) << name;
        const std::string records = bytes.substr(headerLength);
        // All records go in as a single piece, without the header, whose binary fields and column
        // names are not text of the table.
        const CodePage page = CodePage::forTable(0, std::nullopt, {records});
        const std::string text = page.toUtf8(records);
        EXPECT_NE(text.find("Müller"), std::string::npos) << name << " read as " << page.name();
        EXPECT_NE(text.find("Straße"), std::string::npos) << name << " read as " << page.name();
        EXPECT_FALSE(page.declared());
    }
}

// A page named by the user by its Windows name is the page of that number: the bytes
// Windows leaves undefined stay the C1 controls and write back as themselves.
TEST(CodePageTest, WindowsNamesReadAsThePageOfTheirNumber) {
    for (const std::string name : {"CP1252", "windows-1252", "WINDOWS1252", "ANSI 1252"}) {
        auto page = CodePage::named(name);
        ASSERT_TRUE(page.ok()) << name;
        EXPECT_EQ(page->name(), "CP1252") << name;
        // Byte 0x8D is one of the five that iconv does not define in CP1252. Going through iconv
        // under the given name would lose it, so the result shows that the spelling leads to the
        // held page.
        EXPECT_EQ(page->toUtf8("a\x8D\x0A"), "a\u008D\n") << name;
        EXPECT_EQ(*page->fromUtf8("a\u008D\n"), "a\x8D\x0A") << name;
    }
    EXPECT_EQ(CodePage::named("Windows-1250")->name(), "CP1250");
}

TEST(CodePageTest, UndefinedBytesBecomeReplacementCharacters) {
    // EF BF BD is U+FFFD in UTF-8. Only the undefined byte is replaced, and the letter after it
    // survives.
    EXPECT_EQ(CodePage::named("CP874")->toUtf8("a\xFCz"), "a\xEF\xBF\xBDz");
    // 0xFF can never occur in UTF-8 and 0xC3 is a lead byte with nothing after it. Each gives a
    // replacement character of its own.
    EXPECT_EQ(CodePage::named("UTF-8")->toUtf8("a\xFF\xC3"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    // A cut-off double-byte character and an invalid trail in Shift-JIS.
    EXPECT_EQ(CodePage::named("CP932")->toUtf8("\x93\xFA\x93"), "日\xEF\xBF\xBD");
    // 0x81 opens a double-byte character, but 0x20 cannot be its second byte. Only the lead byte
    // is replaced, and the blank is read again as a character in its own right.
    EXPECT_EQ(CodePage::named("CP932")->toUtf8("\x81\x20x"), "\xEF\xBF\xBD x");
}

TEST(CodePageTest, UnrepresentableCharacterIsNamedNotReplaced) {
    struct Case {
        std::string page;
        std::string text;
        std::string character;
    };
    // The character expected is the first one the page lacks, as "П" for a text that is Cyrillic
    // throughout. In the other rows it comes after text that the page can hold, so the conversion
    // has to find the right place.
    const Case cases[] = {
        {"CP850", "Preis 5€", "€"},
        {"CP1252", "Привет", "П"},
        {"CP932", "日本 Ä", "Ä"},
        {"MAZOVIA", "Zł 5€", "€"},
    };
    for (const auto& c : cases) {
        const auto result = CodePage::named(c.page)->fromUtf8(c.text);
        ASSERT_FALSE(result.ok()) << c.page;
        EXPECT_EQ(result.status().kind(), ErrorKind::InvalidValue);
        EXPECT_EQ(result.status().code(), code::BadCharacter);
        // Compares the whole German message, including the page name as name() spells it, so a
        // change in wording has to be made here as well.
        EXPECT_EQ(result.status().detail(), "Das Zeichen „" + c.character +
                                                "“ ist in der Codepage " + c.page +
                                                " nicht darstellbar");
    }
}

TEST(CodePageTest, InvalidUtf8InputIsRefused) {
    for (const std::string page : {"UTF-8", "CP850", "CP932"}) {
        // 0xC3 needs a second byte from 0x80 to 0xBF, and "(" is 0x28. The UTF-8 page is in the
        // list because its input must be checked too, even though nothing has to be converted.
        const auto result = CodePage::named(page)->fromUtf8("ab\xC3(");
        ASSERT_FALSE(result.ok()) << page;
        EXPECT_EQ(result.status().code(), code::BadCharacter);
    }
}

TEST(CodePageTest, StandInPageReadsButDoesNotWrite) {
    const CodePage page = CodePage::forTable(0x98, std::nullopt, {}); // Mac Greek
    EXPECT_TRUE(page.readOnly());
    EXPECT_EQ(page.toUtf8("abc"), "abc");
    // ASCII is the same in both pages, so it may still be written through a read-only page.
    EXPECT_EQ(*page.fromUtf8("abc"), "abc");
    const auto result = page.fromUtf8("αβ");
    ASSERT_FALSE(result.ok());
    // The kind differs from the InvalidValue given for a character that a page lacks: here the
    // fault lies with the page, not with the text.
    EXPECT_EQ(result.status().kind(), ErrorKind::NotSupported);
    EXPECT_FALSE(CodePage::forTable(0x02, std::nullopt, {}).readOnly());
}

TEST(CodePageTest, NamedRejectsUnknownPages) {
    // A page asked for by name fails with an error, whereas forTable passes over an unknown .cpg
    // name and falls back on the language driver.
    const auto result = CodePage::named("NO-SUCH-PAGE");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(CodePage::named(" cp850 ")->name(), "CP850");
}

TEST(CodePageTest, MultibyteRoundTripSurvivesRepeatedUse) {
    // The shared iconv state must not leak from one conversion into the next.
    const auto page = CodePage::named("CP936");
    ASSERT_TRUE(page.ok());
    for (int i = 0; i < 3; ++i) {
        // Mixes double-byte and ASCII characters, so each round changes between the two within one
        // conversion.
        const auto bytes = page->fromUtf8("中文 abc");
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(page->toUtf8(*bytes), "中文 abc");
    }
}

TEST(CodePageTest, MultibyteConversionsOnManyThreadsAtOnceKeepTheirOwnText) {
    // Each thread's text, some cut inside a character: no conversion may see another's bytes
    // or the state another left behind.
    const auto page = CodePage::named("CP936");
    ASSERT_TRUE(page.ok());
    constexpr int kThreads = 8;
    std::vector<std::string> stored, expected;
    // The digit and a run of x that grows by seven per thread make the texts differ in content and
    // length: thread 2 has 14 of them. Bytes from another thread's conversion would therefore show
    // up in the comparison.
    for (int t = 0; t < kThreads; ++t) {
        const std::string text =
            "中文" + std::to_string(t) + std::string(size_t(t) * 7, 'x') + "日本";
        stored.push_back(*page->fromUtf8(text));
        expected.push_back(text);
        // Odd threads end each conversion in the middle of a character. If that half-read state
        // were shared, it would spoil the start of the next text on another thread.
        if (t % 2) {
            stored.back() += '\x81'; // a lead byte without its second
            expected.back() += "\uFFFD";
        }
    }
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. It holds int because vector<bool> packs its elements into shared words, where such
    // writes would race.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Kept across all rounds of a thread, so this also tests that decoding replaces the
            // former text.
            std::string out;
            for (int i = 0; i < 2000; ++i) {
                page->toUtf8(stored[t], out);
                // Counts mismatches instead of asserting inside the thread. The check after the
                // loop then shows which threads failed and how often.
                wrong[t] += out != expected[t];
            }
        });
    // The counts may be read only after all threads have ended, and destroying a thread that was
    // not joined would end the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

} // namespace
} // namespace dbf
