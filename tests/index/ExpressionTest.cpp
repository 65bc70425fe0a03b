// SPDX-License-Identifier: MIT
#include "dbf/index/Expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "dbf/Table.h"
#include "tests/index/Customer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"

namespace dbf::index {
namespace {

// A result as one readable string: its type letter, then the value; character results show
// their full width between brackets.
std::string render(const KeyValue& v, const CodePage& page) {
    // Ten significant digits are enough for the numeric rows below to print without an exponent:
    // 20240115 shows as N20240115 and 1234.5 as N1234.5. A result of 1e10 or more would switch to
    // exponent form, and values that differ only after the tenth digit would render alike.
    char buf[64];
    switch (v.type) {
    case KeyType::Character:
        // Key bytes are in the table's code page and the expected texts in UTF-8, so the
        // conversion comes first. The brackets make trailing blanks visible, and with them a wrong
        // width.
        return "C[" + page.toUtf8(v.bytes) + "]";
    case KeyType::Numeric:
        std::snprintf(buf, sizeof buf, "N%.10g", v.number);
        return buf;
    case KeyType::Date:
        return "D" + std::to_string(v.julianDay);
    case KeyType::Logical:
        return v.logical ? "L.T." : "L.F.";
    }
    // Reached when the type is none of the enumerators above. The empty string matches no row,
    // since each expected text begins with a type letter.
    return {};
}

// One row of the evaluation table. It is an aggregate filled by position, so the order of the
// fields matters to every row.
struct EvalCase {
    const char* name;
    const char* expression;
    const char* expected; // as render() shows it; a Character result's width is its length
    // Last and with a default, so that most rows can leave it out; the SOUNDEX() rows name their
    // writer because the result depends on it.
    IndexWriter writer = IndexWriter::FoxPro;
};

// googletest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failing case would be shown as the raw bytes of the struct, which are mostly pointers.
void PrintTo(const EvalCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int32_t k20240115 = 2460325; // Julian day number of 15 Jan 2024

// Widths come from the blank record, not from the current one. TRIM(NAME)+CITY is 18 wide because
// the trimmed name is empty there: Müller and Köln take 10 characters and 8 blanks follow.
// ALLTRIM(STR(ID)) is as wide as "0", so 42 is cut to "4". In IF(ACTIVE,NAME,LEFT(CITY,2)) the
// blank record takes the second branch, so NAME is cut to two characters. A descending date is
// 5231808 minus the Julian day: 2787214 for 1980-12-20 plus 3474223 for 0100-01-01 gives 6261437.
const EvalCase kEvalCases[] = {
    {"CharacterFieldAtFullWidth", "NAME", "C[Müller              ]"},
    {"UpperFollowsTheCodePage", "UPPER(NAME)", "C[MÜLLER              ]"},
    {"LowerFollowsTheCodePage", "LOWER(CITY)", "C[köln              ]"},
    {"CompoundKeyOfDateAndNumber", "UPPER(CITY)+DTOS(D)+STR(ID,6)",
     "C[KÖLN              20240115    42]"},
    {"TrimmedKeyIsAsWideAsOnTheBlankRecord", "TRIM(NAME)+CITY", "C[MüllerKöln        ]"},
    {"MinusMovesBlanksToTheEnd", "NAME-CITY", "C[MüllerKöln                            ]"},
    {"LeftFixesTheWidth", "LEFT(NAME,3)", "C[Mül]"},
    {"RightOfPaddedField", "RIGHT(CITY,4)", "C[    ]"},
    {"SubstrWithLength", "SUBSTR(NAME,2,3)", "C[üll]"},
    {"SubstrToTheEnd", "SUBSTR(NAME,5)", "C[er              ]"},
    {"TrimmedNumberIsAsWideAsZero", "ALLTRIM(STR(ID))", "C[4]"},
    {"LtrimOfStr", "PADR(LTRIM(STR(ID,8))+'|',4)", "C[42| ]"},
    {"PadlWithFill", "PADL(TRIM(CITY),6,'*')", "C[**Köln]"},
    {"PadrCutsLongText", "PADR(NAME,3)", "C[Mül]"},
    {"PadcCentres", "PADC('ab',6,'.')", "C[..ab..]"},
    {"StrOfFieldTakesItsWidthAndDecimals", "STR(AMOUNT)", "C[   1234.50]"},
    {"StrRoundsHalfAwayFromZero", "STR(2.5,3)+STR(-1.005,6,2)", "C[  3 -1.01]"},
    {"StrTooNarrowGivesStars", "STR(123456,4)", "C[****]"},
    {"StrOfNegativeField", "STR(NEG,10,2)", "C[    -15.25]"},
    {"StrzeroPadsAfterTheSign", "STRZERO(ID,6)+STRZERO(-5,4)", "C[000042-005]"},
    {"ValReadsTheLeadingNumber", "VAL('  12.5abc')", "N12.5"},
    {"NumberArithmetic", "VAL(STR(ID))*2+1-ID/2", "N64"},
    {"NegatedField", "-ID", "N-42"},
    {"NumericFieldValue", "AMOUNT", "N1234.5"},
    {"DtosOfEmptyDateIsBlank", "DTOS(EMPTYD)", "C[        ]"},
    {"DtocIsAmerican", "DTOC(D)", "C[01/15/24]"},
    {"CtodTwoDigitYearIn1900s", "DTOS(CTOD('12/31/99'))", "C[19991231]"},
    {"CtodOfNonsenseIsEmpty", "DTOS(CTOD('13/45/2024'))", "C[        ]"},
    {"DateField", "D", "D2460325"},
    {"DatePlusDays", "DTOS(D+17)", "C[20240201]"},
    {"DateMinusDate", "D-CTOD('01/01/2024')", "N14"},
    {"StrictDateLiteral", "D = {^2024-01-15}", "L.T."},
    {"YearMonthDay", "YEAR(D)*10000+MONTH(D)*100+DAY(D)", "N20240115"},
    {"IifWidthIsTheWiderBranch", "IIF(ID>40,'big','small')", "C[big  ]"},
    {"IifWidthIsThatOfTheBlankRecord", "IF(ACTIVE,NAME,LEFT(CITY,2))", "C[Mü]"},
    {"EqualComparesThePrefix", "NAME = 'Mü'", "L.T."},
    {"ExactComparesEverything", "(NAME == 'Müller') = .F.", "L.T."},
    {"ExactOfTrimmed", "TRIM(NAME) == 'Müller'", "L.T."},
    {"ShorterLeftIsLess", "'Mü' < 'Müller'", "L.T."},
    {"ContainedInButNotEmpty", "'ll' $ NAME .AND. !('xy' $ NAME) .AND. !('' $ NAME)", "L.T."},
    {"NotEqualForms", "ID <> 1 .AND. ID # 2 .AND. ID != 3", "L.T."},
    {"AndBindsTighterThanOr", ".T. .OR. .F. .AND. .F.", "L.T."},
    {"NotAndComparison", ".NOT. ACTIVE .OR. AMOUNT >= 1234.5", "L.T."},
    {"LogicalFieldAndDate", "ACTIVE .AND. D > CTOD('01/01/2024')", "L.T."},
    {"AliasOfTheTable", "KUNDEN->NAME = kunden->NAME .AND. FIELD->ID = 42", "L.T."},
    {"NamesInAnyCase", "upper(name) = 'MÜ'", "L.T."},
    {"FourLetterAbbreviations", "SUBS(CITY,1,2)+UPPE(LEFT(NAME,1))+ALLT(' x ')", "C[KöMx]"},
    {"BracketAndQuoteStrings", "[a'b]+\"c\"", "C[a'bc]"},
    {"EmptyOfEveryType",
     "!EMPTY(NAME) .AND. EMPTY(SPACE(3)+'\t') .AND. EMPTY(EMPTYD) .AND. !EMPTY(ID) .AND. "
     "EMPTY(.F.)",
     "L.T."},
    {"SpaceInABranch", "IIF(ACTIVE, SPACE(4), LEFT(NAME,4))", "C[    ]"},
    {"RecordNumber", "RECNO()", "N7"},
    {"NotDeleted", "DELETED()", "L.F."},
    // DESCEND() as Clipper keeps descending keys (values of Harbour's regression tests).
    {"DescendOfADate", "DESCEND({^1980-12-20}) + DESCEND({^0100-01-01})", "N6261437"},
    {"DescendOfAnEmptyDate", "DESCEND(EMPTYD)", "N5231808"},
    {"DescendNegates", "DESCEND(-100.35) - DESCEND(ID)", "N142.35"},
    {"DescendOfZeroIsZero", "STR(DESCEND(0),5,1)", "C[  0.0]"},
    {"StrOfDescendWithAWidth", "STR(DESCEND(-740.354),15,5)", "C[      740.35400]"},
    {"DescendOfLogical", "DESCEND(.F.) .AND. !DESCEND(ACTIVE)", "L.T."},
    {"DescendTwiceGivesTheText", "DESCEND(DESCEND(NAME))", "C[Müller              ]"},
    // SOUNDEX() of Clipper's indexes: Harbour's regression values; H and W separate like vowels.
    {"SoundexOfClipper", "SOUNDEX('Smith')+SOUNDEX('Harbour')+SOUNDEX('Aardwaark')+SOUNDEX('Hm')",
     "C[S530H616A636H500]", IndexWriter::Clipper},
    {"SoundexSeparatesAtHAndW", "SOUNDEX('Ashcraft')", "C[A226]", IndexWriter::Harbour},
    {"SoundexSkipsOtherBytesWithoutSeparating",
     "SOUNDEX(NAME)+SOUNDEX('C'+CHR(0)+'olt')+SOUNDEX('T-t')", "C[M460C430T000]",
     IndexWriter::Clipper},
    {"SoundexWithoutLetters",
     "SOUNDEX('12345')+SOUNDEX('')+SOUNDEX(CHR(181)+CHR(160)+'A'+CHR(144)+CHR(130))",
     "C[00000000A000]", IndexWriter::Clipper},
    {"ChrTakesTheLowByte", "CHR(65)+CHR(321)+CHR(ID+0.9)", "C[AA*]"},
    {"AscOfTheFirstByteAndOfNothing", "ASC(NAME)*1000 + ASC(TRIM(SPACE(3)))", "N77000"},
    {"ReplicateFixesTheWidth", "REPLICATE(LEFT(NAME,2),3)+REPLICATE('x',0)+'|'", "C[MüMüMü|]"},
    // TRANSFORM() as Harbour's hbidx-check evaluates it on clip_tiny.
    {"TransformInCapitals", "TRANSFORM(NAME,'@!')", "C[MÜLLER              ]"},
    {"TransformTemplate", "TRANSFORM(NAME,'X!9X')+TRANSFORM(NAME,'@! XXX')", "C[MÜllMÜL]"},
    {"TransformTemplateEndsWithTheText", "TRANSFORM(LEFT(NAME,2),'XXXX')", "C[Mü]"},
    {"TransformOfANumber", "TRANSFORM(ID,'9999')+TRANSFORM(AMOUNT,'99999.9')", "C[  42 1234.5]"},
    {"TransformKeepsThePointInStars", "TRANSFORM(AMOUNT,'99.99')", "C[**.**]"},
};

// Adds nothing to the base class; it ties the rows to their own suite name, which TEST_P and
// INSTANTIATE_TEST_SUITE_P below must both use.
class ExpressionEval : public ::testing::TestWithParam<EvalCase> {};

TEST_P(ExpressionEval, GivesTheXBaseValue) {
    Customer c;
    // Must be set before compile(), because the writer decides at compile time whether and how
    // functions such as SOUNDEX() are accepted.
    c.scope.writer = GetParam().writer;
    const auto e = c.compile(GetParam().expression);
    ASSERT_TRUE(e.ok()) << e.status().detail();
    // The 7 is the record number handed in from outside the record bytes; the RECNO() row expects
    // exactly this value.
    const KeyValue v = e->evaluate(c.record, 7);
    EXPECT_EQ(render(v, c.scope.codePage), GetParam().expected);
    EXPECT_EQ(e->type(), v.type);
    if (v.type == KeyType::Character) {
        // The width announced by the compiled expression must be the length it really delivers,
        // since keys of an index have one fixed length. A result that is too short or too long
        // fails here even if its text looks right.
        EXPECT_EQ(e->width(), v.bytes.size());
    }
}

// The name of each row becomes part of the test name. It must therefore be unique in the table and
// consist of letters, digits and underscores, or googletest refuses the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ExpressionEval, ::testing::ValuesIn(kEvalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Expression, DeletedFollowsTheRecordFlag) {
    Customer c;
    // Compiled once and evaluated twice with different flags, which shows that the flag is read at
    // evaluation and not fixed when compiling.
    const auto e = c.compile("!DELETED()");
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(e->usesDeleted());
    EXPECT_TRUE(e->evaluate(c.record, 1).logical);
    // The first byte of a record is its deletion flag, and an asterisk marks the record as
    // deleted. Fields start after it.
    c.record[0] = '*';
    EXPECT_FALSE(e->evaluate(c.record, 1).logical);
    EXPECT_FALSE(c.compile("UPPER(NAME)")->usesDeleted());
}

TEST(Expression, BintocSortsAsTheNumbers) {
    const Customer c;
    const auto one = c.compile("BINTOC(1)");
    ASSERT_TRUE(one.ok());
    // The key is the number in big-endian order with its sign bit flipped: 1 is 00 00 00 01 and
    // becomes 80 00 00 01. The length is passed explicitly because the literal contains zero
    // bytes, at which a plain C string would end.
    EXPECT_EQ(one->evaluate(c.record, 1).bytes, std::string("\x80\x00\x00\x01", 4));
    // In two bytes -2 is FF FE, and with the sign bit flipped 7F FE, which sorts below the 80 00
    // of zero.
    EXPECT_EQ(c.compile("BINTOC(-2,2)")->evaluate(c.record, 1).bytes, "\x7F\xFE");
    EXPECT_EQ(c.compile("BINTOC(ID,1)")->width(), 1u);
    // Starts empty, and an empty string is less than any key, so the first comparison holds
    // without a special case.
    std::string previous;
    // The numbers must stay in ascending order, as each key is compared with the one before. They
    // cross the sign and byte boundaries: with the low byte first, 0 would sort before -1.
    for (const char* n : {"-70000", "-256", "-1", "0", "1", "255", "70000"}) {
        const std::string key =
            c.compile(std::string("BINTOC(") + n + ")")->evaluate(c.record, 1).bytes;
        // std::string compares its characters as unsigned bytes, the same order as a bytewise key
        // comparison. With signed bytes 0x80 would come before 0x7F and the negative numbers would
        // sort last.
        EXPECT_LT(previous, key) << n;
        previous = key;
    }
}

// One row of the refusal table. The last field is a fragment of the German message, chosen to name
// the culprit, so the rest of the wording may change without breaking the row.
struct ErrorCase {
    const char* name;
    const char* expression;
    const char* detailContains;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Positions in the messages count from 1. "STR(ID" has six characters, so the missing parenthesis
// is reported at 7, just after the end; in "NAME = 'x" the 8 is the opening quote, not the end of
// the text. REPLICATE(NAME,5000) would make a key of 20 * 5000 = 100000 bytes. Rows such as
// PADL(NAME,ID) are refused because a width taken from a field would differ from record to record.
const ErrorCase kErrorCases[] = {
    {"UnknownFunction", "PROPER(NAME)", "Funktion PROPER()"},
    {"TodaysDateIsNoKey", "DTOS(DATE())", "Funktion DATE()"},
    {"UnknownName", "NAMEX", "„NAMEX“, das kein Feld"},
    {"OtherTable", "ORDERS->NAME", "Tabelle „ORDERS“"},
    {"MemoField", "LEFT(NOTES,10)", "Feld „NOTES“ vom Typ M"},
    {"TextPlusNumber", "NAME + ID", "Operator +"},
    {"LogicalOrdered", "ACTIVE < .T.", "Operator <"},
    {"WrongArgumentType", "UPPER(ID)", "Funktion UPPER()"},
    {"WidthNotFixed", "PADL(NAME, ID)", "Funktion PADL()"},
    {"TooManyArguments", "LEFT(NAME,1,2)", "Funktion LEFT()"},
    {"IifBranchesDiffer", "IIF(ACTIVE, NAME, ID)", "Funktion IIF()"},
    {"UnclosedCall", "STR(ID", "ab Zeichen 7"},
    {"TrailingText", "NAME )", "ab Zeichen 6"},
    {"UnclosedString", "NAME = 'x", "ab Zeichen 8"},
    {"DateLiteralOfSetDate", "D = {01/02/2024}", "ab Zeichen 5"},
    {"UnknownDotWord", "ACTIVE .XOR. ACTIVE", "ab Zeichen 8"},
    {"PaddedBeyondAnyKey", "PADL(NAME,2000000000)", "Funktion PADL()"},
    {"StrBeyondAnyKey", "STR(ID,70000)", "Funktion STR()"},
    {"StrOfDescendWithoutWidth", "STR(DESCEND(ID))", "Funktion STR()"},
    {"SoundexOfFoxPro", "SOUNDEX(NAME)", "SOUNDEX() rechnet nicht in jedem"},
    // Whose index it is shows in the names it uses, also after a function refused.
    {"OtherTableAfterARefusedFunction", "SOUNDEX(NAME)+ORDERS->NAME", "Tabelle „ORDERS“"},
    {"TransformWithLiterals", "TRANSFORM(NAME,'@R 99-99')", "Bildformat „@R 99-99“"},
    {"TransformTemplateOfOtherLetters", "TRANSFORM(NAME,'AA')", "Bildformat „AA“"},
    {"TransformNumberWithCommas", "TRANSFORM(AMOUNT,'9,999.99')", "Bildformat „9,999.99“"},
    {"TransformPicturePerRecord", "TRANSFORM(NAME,TRIM(CITY))", "Funktion TRANSFORM()"},
    {"TransformOfADate", "TRANSFORM(D,'99')", "Funktion TRANSFORM()"},
    {"ReplicateCountPerRecord", "REPLICATE(NAME,ID)", "Funktion REPLICATE()"},
    {"ReplicateBeyondAnyKey", "REPLICATE(NAME,5000)", "Funktion REPLICATE()"},
    {"ChrOfText", "CHR(NAME)", "Funktion CHR()"},
};

class ExpressionError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExpressionError, IsNotSupportedWithWhatIsMissing) {
    // The temporary Customer is gone after this statement, so the lines below may use the status
    // and nothing that refers to the scope or the record.
    const auto e = Customer().compile(GetParam().expression);
    ASSERT_FALSE(e.ok());
    // Syntax errors, unknown names and wrong argument types all have to arrive as this one kind;
    // the detail text tells them apart.
    EXPECT_EQ(e.status().kind(), ErrorKind::NotSupported);
    EXPECT_NE(e.status().detail().find(GetParam().detailContains), std::string::npos)
        << e.status().detail();
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpressionError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each byte b becomes 256 - b, modulo 256: 'H' is 48 and turns into B8, 255 into 01, while 0 and
// 128 stay as they are. Applying it twice gives the text back, which a row of the evaluation table
// relies on.
TEST(Expression, DescendComplementsEveryByte) {
    const Customer c;
    const auto e = c.compile("DESCEND(CHR(0)+'Hello'+CHR(0)+'wo'+CHR(255)+CHR(128))");
    ASSERT_TRUE(e.ok()) << e.status().detail();
    // The 11 counts the bytes: one zero, five of Hello, one zero, two of wo, then 255 and 128.
    // Without it the literal would end at its first zero byte.
    EXPECT_EQ(e->evaluate(c.record, 1).bytes,
              std::string("\0\xB8\x9B\x94\x94\x91\0\x89\x91\x01\x80", 11));
    // Skips the six letters of the name and looks at the padding: the 14 blanks, 20 in hex, are
    // turned into E0 as well, so the result keeps the full field width.
    EXPECT_EQ(c.compile("DESCEND(NAME)")->evaluate(c.record, 1).bytes.substr(6),
              std::string(14, '\xE0'));
    Customer dbase;
    // The same text that compiled above is refused once the table's dialect is dBASE IV, and the
    // message has to name that format.
    dbase.scope.dialect = Dialect::DBase4;
    const auto refused = dbase.compile("DESCEND(NAME)");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.status().detail().find("Format dBASE IV"), std::string::npos);
}

// Expressions come from index files: nesting is bounded before the stack, and numbers beyond
// any range give no undefined conversion.
TEST(Expression, HostileTextIsRefusedOrBounded) {
    const Customer c;
    // Nesting comes in more than one form. The parentheses are balanced, and the chains of prefix
    // operators need no closing sign at all, so a limit that counted only parentheses would let
    // 100000 of them through.
    for (const std::string& deep :
         {std::string(5000, '(') + "ID" + std::string(5000, ')'), std::string(100000, '-') + "ID",
          std::string(100000, '!') + "ACTIVE"}) {
        const auto e = c.compile(deep);
        ASSERT_FALSE(e.ok());
        // Compared in full, so that a refusal for some other reason, such as a syntax error, does
        // not pass for the depth limit.
        EXPECT_EQ(e.status().detail(), "Der Ausdruck ist zu tief geschachtelt");
    }
    // In each row a number far outside the usual range reaches a date, a length, a start position
    // or a product. The outcome is a blank date, an empty piece of text or a field of stars, never
    // a failure to compile: the product in the last row is about 1e32 and cannot fit five columns.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"DTOS(D + VAL('99999999999999999999999'))", "        "},
             {"LEFT(NAME, VAL('-99999999999999999999')) + 'x'", "x"},
             {"SUBSTR(NAME, VAL('99999999999999999999999'), 2) + 'x'", "x"},
             {"STR(VAL('9999999999999999')*VAL('9999999999999999'), 5, 20)", "*****"}}) {
        const auto e = c.compile(text);
        ASSERT_TRUE(e.ok()) << text << ": " << e.status().detail();
        std::string result = e->evaluate(c.record, 1).bytes;
        // Trailing blanks are dropped on both sides, so widths are not tested here. For a text of
        // blanks alone find_last_not_of() returns npos, and npos + 1 wraps to 0, which leaves the
        // empty string.
        result.erase(result.find_last_not_of(' ') + 1);
        EXPECT_EQ(result, expected.substr(0, expected.find_last_not_of(' ') + 1)) << text;
    }
}

TEST(Expression, CaseOfAMultiByteCodePageIsNotGuessed) {
    Customer c;
    // In this double-byte code page the second byte of a character can have the value of a Latin
    // letter, so changing case byte by byte would turn one character into another.
    c.scope.codePage = *CodePage::named("CP932");
    const auto e = c.compile("UPPER(NAME)");
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.status().detail().find("UPPER() kann in der Codepage CP932"), std::string::npos)
        << e.status().detail();
    // Refused although this picture asks for no capitals. The plain field on the next line still
    // compiles, so the limit lies in the functions and not in the code page as such.
    EXPECT_FALSE(c.compile("TRANSFORM(NAME,'XX')").ok());
    EXPECT_TRUE(c.compile("NAME").ok());
}

// UPPER() and LOWER() as the index's program computes them: FoxPro changes every letter of the
// code page; Harbour's German code pages and Clipper's German module only A-Z and the umlauts;
// Clipper without it A-Z alone. Where the rule is not known, the functions are refused.
TEST(Expression, CaseFollowsTheProgramOfTheIndex) {
    // For a refused combination the last field changes its meaning: upper is empty and lower holds
    // the expected part of the message.
    struct Row {
        IndexWriter writer;
        const char* page;
        const char* upper; // of "Noël Äpfel über Émile ß"; empty: refused, detail below
        const char* lower;
    };
    // The sample text tells the rules apart letter by letter: ë and É change only where the whole
    // code page is covered, Ä and ü also under the German rule, and ß stays in every row. Clipper
    // with CP1252 leaves both umlauts alone and changes just A-Z.
    const Row rows[] = {
        {IndexWriter::FoxPro, "CP1252", "NOËL ÄPFEL ÜBER ÉMILE ß", "noël äpfel über émile ß"},
        {IndexWriter::FoxPro, "CP850", "NOËL ÄPFEL ÜBER ÉMILE ß", "noël äpfel über émile ß"},
        {IndexWriter::Harbour, "CP1252", "NOëL ÄPFEL ÜBER ÉMILE ß", "noël äpfel über Émile ß"},
        {IndexWriter::Harbour, "CP850", "NOëL ÄPFEL ÜBER ÉMILE ß", "noël äpfel über Émile ß"},
        {IndexWriter::Clipper, "CP850", "NOëL ÄPFEL ÜBER ÉMILE ß", "noël äpfel über Émile ß"},
        {IndexWriter::Clipper, "CP1252", "NOëL ÄPFEL üBER ÉMILE ß", "noël Äpfel über Émile ß"},
        {IndexWriter::Harbour, "CP437", "", "in der Codepage CP437 ist sie nicht bekannt"},
        {IndexWriter::Unknown, "CP1252", "", "ohne das Programm zu kennen"},
    };
    for (const Row& row : rows) {
        Customer c;
        c.scope.writer = row.writer;
        c.scope.codePage = *CodePage::named(row.page);
        SCOPED_TRACE(std::string(row.page) + " " + std::to_string(static_cast<int>(row.writer)));
        const auto upper = c.compile("UPPER('Noël Äpfel über Émile ß')");
        const auto lower = c.compile("LOWER('Noël Äpfel über Émile ß')");
        // Looks at the first character, not at the pointer; an empty text marks a combination that
        // must be refused.
        if (*row.upper == '\0') {
            ASSERT_FALSE(upper.ok() || lower.ok());
            EXPECT_NE(upper.status().detail().find(row.lower), std::string::npos)
                << upper.status().detail();
            // Neither result holds an expression here, so the evaluations below must not be
            // reached.
            continue;
        }
        ASSERT_TRUE(upper.ok() && lower.ok()) << upper.status().detail();
        EXPECT_EQ(c.scope.codePage.toUtf8(upper->evaluate(c.record, 1).bytes), row.upper);
        EXPECT_EQ(c.scope.codePage.toUtf8(lower->evaluate(c.record, 1).bytes), row.lower);
    }
}

// The index's program decides SOUNDEX(), not the table's format: dBASE's differs from Clipper's.
TEST(Expression, SoundexFollowsTheProgramOfTheIndex) {
    Customer c;
    // Dialect and writer are set separately. Below, a Visual FoxPro table with an index by Harbour
    // must compile, which it would not if the table's format decided.
    c.scope.dialect = Dialect::DBase3;
    c.scope.writer = IndexWriter::DBase;
    EXPECT_NE(c.compile("SOUNDEX(NAME)").status().detail().find("in einem Index von dBASE"),
              std::string::npos);
    c.scope.dialect = Dialect::VisualFoxPro;
    c.scope.writer = IndexWriter::Harbour;
    const auto harbour = c.compile("SOUNDEX(NAME)");
    ASSERT_TRUE(harbour.ok()) << harbour.status().detail();
    // M stays as the letter, the double l counts once as 4, r gives 6, the vowels give nothing and
    // a zero fills up to four places.
    EXPECT_EQ(harbour->evaluate(c.record, 1).bytes, "M460");
}

TEST(Expression, NullableFieldIsNotSupported) {
    Customer c;
    // Has to be the NAME field, which the expression below reads. The flag alone leads to the
    // refusal; the record itself is left unchanged.
    c.scope.fields[0].nullable = true;
    const auto e = c.compile("UPPER(NAME)");
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.status().detail().find("NULL"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The keys that Harbour's DBFCDX and DBFNTX stored for their fixtures (tests/fixtures/harbour).

std::string fixture(const std::string& name) {
    return dbf::test::fixturePath("harbour/" + name).string();
}

// The last two fields are not in the order of the file, where the record number comes before the
// stored key. storedKeys() swaps them when it fills the struct.
struct StoredKey {
    std::string table, tag, type, key, forCondition, stored;
    uint32_t record;
};

// Harbour's DBFNTX wrote the indexes of the clip_* fixtures, its DBFCDX those of the others.
IndexWriter harbourWriter(const std::string& table) {
    // The name of the table file decides, so a new fixture written through DBFNTX needs the same
    // prefix or its keys are computed by the wrong program's rules.
    return table.starts_with("clip") ? IndexWriter::Clipper : IndexWriter::Harbour;
}

std::vector<StoredKey> storedKeys() {
    // A file that cannot be opened gives an empty list and no error here; the caller's check on
    // the number of keys catches it.
    std::ifstream in(fixture("tiny-keys.tsv"));
    std::vector<StoredKey> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string col; std::getline(s, col, '\t');)
            cols.push_back(col);
        // getline() yields no last column when a line ends in a tab, as it does for a key that is
        // blank once trimmed. Filling up to seven restores the empty text and keeps the accesses
        // below within bounds. An empty record column would still make stoul() throw.
        cols.resize(7);
        keys.push_back({cols[0], cols[1], cols[2], cols[3], cols[4], cols[6],
                        static_cast<uint32_t>(std::stoul(cols[5]))});
    }
    return keys;
}

std::string hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    // Unsigned on purpose: a signed 0xFC would be widened to fffffffc and cut to "fff" by the
    // four-byte buffer, instead of giving "fc".
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(Expression, GivesTheKeysHarbourStored) {
    const auto keys = storedKeys();
    // Without a minimum, a missing or unreadable list would let the test pass after comparing
    // nothing.
    ASSERT_GT(keys.size(), 100u);
    std::map<std::string, std::unique_ptr<Table>> tables;
    std::map<std::string, std::set<uint32_t>> inTag; // table + tag -> records
    for (const StoredKey& k : keys) {
        SCOPED_TRACE(k.table + " " + k.tag + " record " + std::to_string(k.record));
        // A reference into the map, empty on first sight of the name; the table opened below is
        // stored through it, so later keys of the same table reuse it.
        auto& table = tables[k.table];
        if (!table) {
            auto opened = Table::open(PosixFileSystem::instance(), fixture(k.table), {true});
            ASSERT_TRUE(opened.ok()) << opened.status().message();
            table = std::move(*opened);
        }
        // Cutting the four characters of ".dbf" leaves the alias, so that expressions such as
        // ALIAS->FIELD resolve to this table.
        const ExpressionScope scope{table->fields(), table->codePage(), table->dialect(),
                                    k.table.substr(0, k.table.size() - 4), harbourWriter(k.table)};
        const auto key = Expression::compile(k.key, scope);
        ASSERT_TRUE(key.ok()) << key.status().detail();
        const auto record = table->read(k.record);
        ASSERT_TRUE(record.ok());
        const KeyValue v = key->evaluate(record->bytes, k.record);
        if (k.type == "C") {
            std::string_view bytes = v.bytes;
            // The list holds character keys without their trailing blanks, so they are cut from
            // the computed key too. Leading blanks and the bytes within remain part of the
            // comparison.
            while (!bytes.empty() && bytes.back() == ' ')
                bytes.remove_suffix(1);
            EXPECT_EQ(hex(bytes), k.stored);
        } else {
            EXPECT_EQ(v.type, KeyType::Numeric);
            EXPECT_DOUBLE_EQ(v.number, std::stod(k.stored));
        }
        // The tab keeps table and tag apart in the combined name. The set collects the records
        // each tag lists, for the check of the FOR conditions below.
        inTag[k.table + "\t" + k.tag].insert(k.record);
    }
    // A FOR tag holds exactly the records for which its condition holds.
    for (const StoredKey& k : keys) {
        // The second condition skips a tag already checked, since its entry is erased at the end
        // of this loop's body. It uses count() because operator[] would create the entry again as
        // an empty set.
        if (k.forCondition.empty() || !inTag.count(k.table + "\t" + k.tag))
            continue;
        const auto& records = inTag[k.table + "\t" + k.tag];
        const Table& table = *tables[k.table];
        const auto condition =
            Expression::compile(k.forCondition, {table.fields(), table.codePage(), table.dialect(),
                                                 "", harbourWriter(k.table)});
        ASSERT_TRUE(condition.ok()) << condition.status().detail();
        // Runs over all records and not just the listed ones, so both mistakes show: a record in
        // the tag that fails the condition, and one that meets it but is not in the tag.
        for (uint32_t n = 1; n <= table.recordCount(); ++n)
            EXPECT_EQ(condition->evaluate(table.read(n)->bytes, n).logical, records.count(n) == 1)
                << k.table << " " << k.tag << " FOR " << k.forCondition << " record " << n;
        // Must come last, because records refers to the set that is removed here.
        inTag.erase(k.table + "\t" + k.tag);
    }
}

// TTOS() as Harbour's hbidx-check evaluates it on the fixture's DateTime field; TTOC(t, 1) the
// same digits without the milliseconds.
TEST(Expression, DateTimeBecomesText) {
    auto table = Table::open(PosixFileSystem::instance(), fixture("vfp_tiny_1252.dbf"), {true});
    ASSERT_TRUE(table.ok()) << table.status().message();
    ExpressionScope scope{(*table)->fields(), (*table)->codePage(), (*table)->dialect(), "",
                          IndexWriter::FoxPro};
    const auto ttos = Expression::compile("TTOS(TS)", scope);
    const auto ttoc = Expression::compile("TTOC(TS,1)", scope);
    ASSERT_TRUE(ttos.ok() && ttoc.ok()) << ttos.status().detail() << ttoc.status().detail();
    // Seventeen digits each: year, month, day, hour, minute, second and three for milliseconds.
    // The first 14 are what TTOC(TS,1) has to give.
    const std::string harbour[] = {"20240115131107000", "20231201022207000", "20240303153307000",
                                   "20220731044407000", "20240115175507000"};
    for (uint32_t n = 1; n <= 5; ++n) {
        const std::string record = (*table)->read(n)->bytes;
        EXPECT_EQ(ttos->evaluate(record, n).bytes, harbour[n - 1]);
        EXPECT_EQ(ttoc->evaluate(record, n).bytes, harbour[n - 1].substr(0, 14));
    }
    // Finds where the field lies in the record, so the tests below can overwrite its eight bytes
    // directly. Only the writer and dialect of the scope change afterwards, so the iterator stays
    // valid.
    const auto ts = std::find_if(scope.fields.begin(), scope.fields.end(),
                                 [](const Field& f) { return f.name == "TS"; });
    std::string record = (*table)->read(1)->bytes;
    // Two little-endian 32-bit numbers: the Julian day 0x00258AD2 = 2460370, which is 29 Feb 2024,
    // and the milliseconds since midnight 0x02F376EB = 49510123. That is 13 h 45 min 10 s and 123
    // ms. Patching a copy of the record reaches values that the fixture does not contain.
    record.replace(ts->offset, 8, std::string("\xD2\x8A\x25\x00\xEB\x76\xF3\x02", 8));
    EXPECT_EQ(ttos->evaluate(record, 1).bytes, "20240229134510123");
    EXPECT_EQ(ttoc->evaluate(record, 1).bytes, "20240229134510");
    // Harbour's reading of bytes no program writes: the last day, a time before midnight.
    record.replace(ts->offset, 8, std::string("\xFF\xFF\xFF\x7F\xFB\xFF\xFF\xFF", 8));
    // The day bytes read as 2147483647 and the time as -5 ms; the negative time has to come out as
    // midnight, not as the evening before.
    EXPECT_EQ(ttos->evaluate(record, 1).bytes, "48980603000000000");
    record.replace(ts->offset, 8, std::string(8, '\0'));
    EXPECT_EQ(ttos->evaluate(record, 1).bytes, "00000000000000000");
    // For an empty value the two functions part: TTOS() gives zeros, TTOC() blanks of the same
    // width as its digits.
    EXPECT_EQ(ttoc->evaluate(record, 1).bytes, std::string(14, ' '));

    // The field may be used inside the two functions but not as a key itself, in a comparison or
    // in DESCEND(). TTOC() needs the 1 as its second argument, and TTOS() does not take a plain
    // date.
    for (const auto& [text, detail] :
         std::vector<std::pair<std::string, std::string>>{{"TS", "Feld „TS“ vom Typ T"},
                                                          {"TS = TS", "Operator ="},
                                                          {"DESCEND(TS)", "Funktion DESCEND()"},
                                                          {"TTOC(TS)", "Funktion TTOC()"},
                                                          {"TTOC(TS,2)", "Funktion TTOC()"},
                                                          {"TTOS(D)", "Funktion TTOS()"}}) {
        const auto e = Expression::compile(text, scope);
        ASSERT_FALSE(e.ok()) << text;
        EXPECT_NE(e.status().detail().find(detail), std::string::npos) << e.status().detail();
    }
    // The text compiled above under FoxPro. With another writer it is refused, and once the
    // dialect changes too, the message names the dialect, although the writer is still Harbour.
    scope.writer = IndexWriter::Harbour;
    EXPECT_NE(Expression::compile("TTOC(TS,1)", scope).status().detail().find("von Harbour"),
              std::string::npos);
    scope.dialect = Dialect::FoxPro2;
    EXPECT_NE(Expression::compile("TTOC(TS,1)", scope).status().detail().find("FoxPro 2"),
              std::string::npos);
}

// The keys of the real .ndx and .mdx files of the test data, as Perl XBase's index_dump read
// them (oracles/ext/indexes): one JSON object per index with its expression and its keys.
TEST(Expression, GivesTheKeysOfTheRealIndexFiles) {
    const std::string data = VELDRIN_TESTDATA_DIR;
    std::ifstream oracles(data + "/oracles/ext/indexes/xbasej-class.ndx.perl-index.jsonl");
    // Data that is not there skips the test instead of failing it. The second key file is not
    // checked here; if it were missing, its loop would read nothing and the total at the end would
    // be wrong.
    if (!std::filesystem::exists(data + "/files/ext/xbasej/class.DBF") || !oracles)
        GTEST_SKIP() << "the shared test data is missing: " << data;
    std::ifstream lazarus(data + "/oracles/ext/indexes/lazarus-testdata.mdx.perl-index.jsonl");
    // class.DBF's .ndx files are older than the table: they still list a record 3 that a pack
    // removed (its bytes linger past the end marker), and the old record 4 that is now 3.
    struct Reading {
        // A pointer, because streams cannot be copied into the array; both streams live until the
        // test ends.
        std::ifstream* in;
        std::string path;
        // Entries with a higher record number are skipped, as they do not describe the table's
        // present contents.
        uint32_t lastCurrentRecord;
    };
    const Reading readings[] = {{&oracles, "/files/ext/xbasej/class.DBF", 2},
                                {&lazarus, "/files/ext/lazarus/testdata.dbf", 1000}};
    // The raw strings need a delimiter of their own, since the patterns contain a parenthesis
    // followed by a quote, which would end a plain raw string. Group 2 remains unmatched when the
    // expression is null.
    const std::regex expression(R"re("key_expr": (null|"([^"]*)"))re");
    const std::regex tagName(R"re("tag": "([^"]*)")re");
    // One key and its record number. A backslash takes the next character with it, so an escaped
    // quote inside a key does not end the match early.
    const std::regex entry(R"re(\["((?:[^"\\]|\\.)*)", (\d+)\])re");
    size_t checked = 0;
    for (const auto& [in, path, lastCurrentRecord] : readings) {
        auto table = Table::open(PosixFileSystem::instance(), data + path, {true});
        ASSERT_TRUE(table.ok()) << table.status().message();
        const ExpressionScope scope{(*table)->fields(), (*table)->codePage(), (*table)->dialect(),
                                    "", IndexWriter::DBase};
        for (std::string line; std::getline(*in, line);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, expression));
            // The .mdx reading names no expression: its one tag is the field of that name.
            std::string text = m[2].matched ? m[2].str() : "";
            // Searches into the same match object, so the text must be taken from it before this
            // point.
            if (text.empty() && std::regex_search(line, m, tagName))
                text = m[1];
            SCOPED_TRACE(path + " " + text);
            const auto key = Expression::compile(text, scope);
            ASSERT_TRUE(key.ok()) << key.status().detail();
            for (auto it = std::sregex_iterator(line.begin(), line.end(), entry);
                 it != std::sregex_iterator(); ++it) {
                std::string stored = std::regex_replace((*it)[1].str(), std::regex(R"(\\u0000)"),
                                                        std::string(1, '\0'));
                const auto number = static_cast<uint32_t>(std::stoul((*it)[2]));
                if (number > lastCurrentRecord)
                    continue;
                const auto record = (*table)->read(number);
                ASSERT_TRUE(record.ok()) << record.status().message();
                // Compared at full length with the padding included, unlike the keys from
                // Harbour's list, which have lost their trailing blanks.
                EXPECT_EQ(key->evaluate(record->bytes, number).bytes, stored)
                    << "record " << number;
                ++checked;
            }
        }
    }
    // Guards against passing on too little: an absent file or a pattern that no longer matches the
    // lines would change the count without any key being wrong.
    EXPECT_EQ(checked, 34u);
}

// Output of a program run through the shell, or nothing when it cannot run.
std::optional<std::string> output(const std::string& command) {
    dbf::test::ProgramRun run = dbf::test::runProgram(command);
    // An empty output with exit code 0 is still a result; only a non-zero exit code gives nothing,
    // so callers can tell the two apart.
    return run.exit == 0 ? std::optional(std::move(run.out)) : std::nullopt;
}

// The big Harbour fixtures (20,000 records; tags built, then records appended and edited with
// them open): every key of every tag, as Harbour's hbidx-check dumps them.
TEST(Expression, GivesTheKeysOfHarboursBigTables) {
    const std::string dir = VELDRIN_HARBOUR_DIR;
    // One table stands for the whole set of fixtures. If another is missing, opening it below
    // fails the test rather than skipping it.
    if (!std::filesystem::exists(dir + "/hbidx-check") ||
        !std::filesystem::exists(dir + "/fixtures/fox_big_850.dbf"))
        GTEST_SKIP() << "Harbour's programs and fixtures are missing: " << dir;
    const std::string check = dir + "/hbidx-check ";
    // Begins with a blank because it is appended directly to the path of the table.
    const std::string ntx = " --rdd=DBFNTX --cdp=DE850 --index=" + dir + "/fixtures/";
    const std::pair<std::string, std::string> runs[] = {
        {"fox_big_850.dbf", ""},
        {"clip_big.dbf", ntx + "clip_big_name.ntx"},
        {"clip_big.dbf", ntx + "clip_big_date.ntx"}};
    // Depends on the order of name, bag and expr in the program's listing. The gaps may include
    // line breaks, since \s matches them.
    const std::regex tagEntry(
        R"re("name":\s*"([^"]*)",\s*"bag":\s*"[^"]*",\s*"expr":\s*"([^"]*)")re");
    for (const auto& [name, options] : runs) {
        const std::string path = dir + "/fixtures/" + name;
        auto table = Table::open(PosixFileSystem::instance(), path, {true});
        ASSERT_TRUE(table.ok()) << table.status().message();
        const ExpressionScope scope{(*table)->fields(), (*table)->codePage(), (*table)->dialect(),
                                    name.substr(0, name.size() - 4), harbourWriter(name)};
        const auto listing = output(check + path + options);
        ASSERT_TRUE(listing) << check << path << options;
        size_t tags = 0;
        // The iterator reads from the listing itself, which therefore has to stay unchanged until
        // the loop ends. Every tag found costs a further run of the program for its dump.
        for (auto it = std::sregex_iterator(listing->begin(), listing->end(), tagEntry);
             it != std::sregex_iterator(); ++it, ++tags) {
            const std::string tag = (*it)[1], text = (*it)[2];
            SCOPED_TRACE(name + " " + tag + " " + text);
            const auto key = Expression::compile(text, scope);
            ASSERT_TRUE(key.ok()) << key.status().detail();
            const auto dump = output(check + path + options + " --dump=" + tag);
            ASSERT_TRUE(dump);
            std::stringstream lines(*dump);
            size_t compared = 0, wrong = 0;
            for (std::string line; std::getline(lines, line); ++compared) {
                // The last tab is the separator before the record number; a tab within the key
                // remains part of it.
                const size_t tab = line.rfind('\t');
                const auto number = static_cast<uint32_t>(std::stoul(line.substr(tab + 1)));
                const std::string stored = line.substr(0, tab);
                const auto record = (*table)->read(number);
                ASSERT_TRUE(record.ok());
                const KeyValue v = key->evaluate(record->bytes, number);
                // The dump shows character keys without trailing blanks, so the computed key is
                // trimmed; one of blanks alone becomes empty because npos + 1 is 0. Other types
                // are compared as numbers with a small tolerance, as the dump gives them as
                // decimal text.
                const bool same =
                    v.type == KeyType::Character
                        ? v.bytes.substr(0, v.bytes.find_last_not_of(' ') + 1) == stored
                        : std::fabs(v.number - std::stod(stored)) < 1e-9;
                // Counts a mismatch only when there is one, and reports the first three of each
                // tag. One is enough to fail the test, and a wrong rule would otherwise print
                // thousands of lines.
                if (!same && ++wrong <= 3)
                    ADD_FAILURE() << "record " << number << ": stored " << stored;
            }
            // An empty dump has no mismatches either, so each tag must have compared at least one
            // key; the check on the tags below does the same for the listing.
            EXPECT_GT(compared, 0u);
        }
        EXPECT_GT(tags, 0u);
    }
}

} // namespace
} // namespace dbf::index
