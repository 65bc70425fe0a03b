// SPDX-License-Identifier: MIT
#include "Expression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "dbf/ErrorCodes.h"
#include "dbf/FieldCodec.h"
#include "dbf/Messages.h"

namespace dbf::index {

namespace {

// ---------------------------------------------------------------------------------------------
// Dates: Julian day numbers, 0 for an empty date, as xBase keys and the .ndx/.mdx formats count.

int32_t julianDay(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end of the counted year;
    // January and February get a = 1 and belong to the year before. For 1 January 2000, y is 6799
    // and m is 10, and the sum is 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    const int a = (14 - month) / 12;
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// All zeros stand for the empty date, so YEAR(), MONTH() and DAY() of an empty date give 0.
struct Ymd {
    int year = 0, month = 0, day = 0;
};

// The inverse of julianDay: it splits off the centuries (146097 days in 400 years), then the years
// (1461 days in four), then the months counted from March. Day 2451545 gives b = 67, c = 36465, d
// = 99, e = 306 and m = 10, which is 1 January 2000.
Ymd calendarDate(int32_t jdn) {
    if (jdn <= 0)
        return {};
    const int a = jdn + 32044;
    const int b = (4 * a + 3) / 146097;
    const int c = a - 146097 * b / 4;
    const int d = (4 * c + 3) / 1461;
    const int e = c - 1461 * d / 4;
    const int m = (5 * e + 2) / 153;
    return {100 * b + d - 4800 + m / 10, m + 3 - 12 * (m / 10), e - (153 * m + 2) / 5 + 1};
}

// The day of a valid calendar date, else 0.
int32_t validDay(int year, int month, int day) {
    // The range check still admits days such as 30 February. Converting to a day number and back
    // exposes them: 30 February 2023 comes back as 2 March, the month differs, and the result is
    // 0.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    const int32_t jdn = julianDay(year, month, day);
    const Ymd back = calendarDate(jdn);
    return back.month == month && back.day == day ? jdn : 0;
}

// Empty text does not count as digits; without that test all_of would accept it.
bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking of its own. The callers test the text for digits first and pass at most four,
// so the int cannot overflow.
int digitsValue(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// "YYYYMMDD" as D fields and DTOS() hold it.
int32_t dayOfDtos(std::string_view s) {
    // A blank D field fails the digit test and so becomes the empty date, as does any malformed
    // text.
    if (s.size() != 8 || !allDigits(s))
        return 0;
    return validDay(digitsValue(s.substr(0, 4)), digitsValue(s.substr(4, 2)),
                    digitsValue(s.substr(6, 2)));
}

std::string dtos(int32_t jdn) {
    // Eight blanks keep the key at its fixed width and sort before any date written in digits.
    if (jdn <= 0)
        return std::string(8, ' ');
    const Ymd d = calendarDate(jdn);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year % 10000, d.month, d.day);
    return buf;
}

// DTOC() and CTOD() follow the xBase default of SET DATE AMERICAN, SET CENTURY OFF, and
// SET EPOCH 1900: "MM/DD/YY".
std::string dtoc(int32_t jdn) {
    // The empty form is also eight characters wide, and ctod turns it back into the empty date
    // because it finds no digits in it.
    if (jdn <= 0)
        return "  /  /  ";
    const Ymd d = calendarDate(jdn);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d.month, d.day, d.year % 100);
    return buf;
}

// Collects runs of digits and ignores what separates them, so "12/31/99" and "12-31-99" read
// alike. There must be exactly three runs, in the order month, day, year, with at most 2, 2 and 4
// digits; anything else is the empty date.
int32_t ctod(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && !std::isdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        const size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (pos > start)
            parts.push_back(s.substr(start, pos - start));
    }
    if (parts.size() != 3 || parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() > 4)
        return 0;
    int year = digitsValue(parts[2]);
    // The length of the text decides, not its value: "99" means 1999 and "05" 1905, while "0005"
    // stays the year 5.
    if (parts[2].size() <= 2)
        year += 1900;
    return validDay(year, digitsValue(parts[0]), digitsValue(parts[1]));
}

// ---------------------------------------------------------------------------------------------
// Numbers

// A count or a number of days from a value, bounded so that no conversion overflows.
long long wholeNumber(double value) {
    // clamp would let a NaN through, and converting a NaN to an integer is undefined, so it is
    // taken out first. Fractions are cut toward zero: 2.7 gives 2 and -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    return static_cast<long long>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

// A computed day inside the calendar (1 Jan 0001 to 31 Dec 9999), else the empty date.
int32_t dayInCalendar(long long jdn) {
    // The test runs on the wide type before the cast, so a sum far outside the calendar becomes
    // the empty date instead of wrapping into some other day.
    constexpr long long kFirst = 1721426, kLast = 5373484;
    return jdn < kFirst || jdn > kLast ? 0 : static_cast<int32_t>(jdn);
}

// The longest fixed length (PADL(), STR(), ...) a key can have: TagInfo::keyLength's range.
constexpr long long kMaxWidth = 65535;

// Half away from zero, as xBase rounds; the factor keeps 1.005 from rounding down for its
// binary representation.
double roundedScaled(double value, int decimals) {
    // Returns the magnitude as a whole number; formatNumber puts the sign and the decimal point
    // back. For 1.005 with two decimals the plain product is just below 100.5 and would round to
    // 100; with the factor it rounds to 101.
    return std::round(std::fabs(value) * std::pow(10.0, decimals) * (1 + 4 * DBL_EPSILON));
}

// STR(value, width, decimals) and STRZERO(): right-aligned, asterisks when it does not fit.
std::string formatNumber(double value, int width, int decimals, char fill) {
    if (width <= 0)
        return {};
    if (!std::isfinite(value))
        return std::string(static_cast<size_t>(width), '*');
    decimals = std::clamp(decimals, 0, 15);
    // Scaling can overflow although the value itself is finite: 1e300 with 15 decimals becomes
    // infinite, hence the second test for finiteness.
    const double scaled = roundedScaled(value, decimals);
    if (!std::isfinite(scaled))
        return std::string(static_cast<size_t>(width), '*');
    // A finite double has at most 309 digits before the decimal point, so the buffer holds any
    // value that gets here.
    char digits[400];
    // The scaled value is printed as an integer and the point inserted afterwards, so rounding
    // happens once, in roundedScaled, and not again in snprintf.
    std::snprintf(digits, sizeof digits, "%.0f", scaled);
    std::string text = digits;
    if (decimals > 0) {
        // Ensures a digit before the point: 0.05 with two decimals prints as "5", is filled up to
        // "005" and becomes "0.05".
        if (text.size() <= static_cast<size_t>(decimals))
            text.insert(0, static_cast<size_t>(decimals) + 1 - text.size(), '0');
        text.insert(text.size() - static_cast<size_t>(decimals), ".");
    }
    // A value that rounds to zero loses its sign, so -0.001 with two decimals gives "0.00".
    const bool negative = value < 0 && scaled != 0;
    const size_t needed = text.size() + (negative ? 1 : 0);
    if (needed > static_cast<size_t>(width))
        return std::string(static_cast<size_t>(width), '*');
    const std::string padding(static_cast<size_t>(width) - needed, fill);
    // Zeros go between the sign and the digits, blanks go before the sign: -5 in width 4 is "-005"
    // or "  -5".
    return fill == '0' ? (negative ? "-" : "") + padding + text
                       : padding + (negative ? "-" : "") + text;
}

// VAL(): leading blanks, a sign, digits and a decimal point; the rest is ignored.
double valueOf(std::string_view s) {
    // The accepted characters are copied to a string of their own, so strtod never sees an
    // exponent or other forms it would read: "1E5" gives 1 and "12.5.3" gives 12.5. Text without a
    // number gives 0.
    size_t pos = 0;
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    std::string number;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
        number += s[pos++];
    bool point = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '.' && !point) {
            point = true;
            number += c;
        } else {
            break;
        }
    }
    return std::strtod(number.c_str(), nullptr);
}

// BINTOC(): a signed integer, big-endian with the sign bit flipped, so that the bytes sort as
// the numbers do.
std::string bintoc(double value, int size) {
    // With size 2, the number 1 becomes 80 01 and -1 becomes 7F FF in hexadecimal, so -1 sorts
    // before 1 in plain byte order. Without the flipped bit, negative numbers would sort after
    // positive ones.
    const auto v = static_cast<int64_t>(wholeNumber(value));
    const uint64_t bits = static_cast<uint64_t>(v) ^ (uint64_t{1} << (8 * size - 1));
    std::string out(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * (size - 1 - i)));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text

// xBase compares strings with SET EXACT OFF: a right side shorter than the left one compares
// with the left's start only. `==` compares the whole strings.
int compareText(std::string_view a, std::string_view b, bool exact) {
    // With exact false, "ABC" against "AB" gives 0, but "AB" against "ABC" gives -1, so the order
    // of the operands matters. An empty right side equals any left side. With exact true the
    // longer left side counts as greater.
    const size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (a.size() < b.size())
        return -1;
    return exact && a.size() > b.size() ? 1 : 0;
}

// Returns a view into the caller's text, which must outlive the result. Blanks are removed, tabs
// and other white space stay.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

// Serves names and keywords. The UPPER() function does not come here; it uses the case mapping of
// the table's code page.
std::string upperAscii(std::string_view s) {
    std::string out(s);
    // toupper is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast to unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---------------------------------------------------------------------------------------------
// The tree

enum class Fn {
    Upper,
    Lower,
    Left,
    Right,
    Substr,
    Rtrim,
    Ltrim,
    Alltrim,
    Padl,
    Padr,
    Padc,
    Str,
    Strzero,
    Val,
    Dtos,
    Dtoc,
    Ctod,
    Year,
    Month,
    Day,
    Iif,
    Bintoc,
    Space,
    Empty,
    Recno,
    Deleted,
};

// One row of the function table. functionCall checks the argument count against it and takes the
// result type from it; the types of the arguments are checked there, function by function.
struct FunctionSpec {
    const char* name;
    Fn fn;
    size_t minArgs, maxArgs;
    KeyType result; // IIF(): the type of its branches
};

constexpr KeyType C = KeyType::Character, N = KeyType::Numeric, D = KeyType::Date,
                  L = KeyType::Logical;
// Synonyms such as TRIM and RTRIM, or IIF and IF, share one Fn value, so the parser and the
// evaluation handle them once. A new function needs a row here, a case in functionCall for its
// arguments and width, and a case in Impl::call.
constexpr FunctionSpec kFunctions[] = {
    {"UPPER", Fn::Upper, 1, 1, C},     {"LOWER", Fn::Lower, 1, 1, C},
    {"LEFT", Fn::Left, 2, 2, C},       {"RIGHT", Fn::Right, 2, 2, C},
    {"SUBSTR", Fn::Substr, 2, 3, C},   {"TRIM", Fn::Rtrim, 1, 1, C},
    {"RTRIM", Fn::Rtrim, 1, 1, C},     {"LTRIM", Fn::Ltrim, 1, 1, C},
    {"ALLTRIM", Fn::Alltrim, 1, 1, C}, {"PADL", Fn::Padl, 2, 3, C},
    {"PADR", Fn::Padr, 2, 3, C},       {"PADC", Fn::Padc, 2, 3, C},
    {"STR", Fn::Str, 1, 3, C},         {"STRZERO", Fn::Strzero, 1, 3, C},
    {"VAL", Fn::Val, 1, 1, N},         {"DTOS", Fn::Dtos, 1, 1, C},
    {"DTOC", Fn::Dtoc, 1, 1, C},       {"CTOD", Fn::Ctod, 1, 1, D},
    {"YEAR", Fn::Year, 1, 1, N},       {"MONTH", Fn::Month, 1, 1, N},
    {"DAY", Fn::Day, 1, 1, N},         {"IIF", Fn::Iif, 3, 3, C},
    {"IF", Fn::Iif, 3, 3, C},          {"BINTOC", Fn::Bintoc, 1, 2, C},
    {"SPACE", Fn::Space, 1, 1, C},     {"EMPTY", Fn::Empty, 1, 1, L},
    {"RECNO", Fn::Recno, 0, 0, N},     {"DELETED", Fn::Deleted, 0, 0, L},
};

// A function by name; as in FoxPro and dBASE, the first four letters of a longer name do.
const FunctionSpec* functionNamed(const std::string& upper) {
    // The search goes on after an abbreviated match, because an exact name further down must win.
    // "SUBS" finds SUBSTR, while "SUB" is too short and finds nothing. The argument must already
    // be in upper case.
    const FunctionSpec* abbreviated = nullptr;
    for (const FunctionSpec& f : kFunctions) {
        const std::string_view name = f.name;
        if (name == upper)
            return &f;
        if (upper.size() >= 4 && name.size() > upper.size() &&
            name.substr(0, upper.size()) == upper)
            abbreviated = abbreviated ? abbreviated : &f;
    }
    return abbreviated;
}

// Decides how eval treats a node: Constant and Field are leaves, Call goes to Impl::call, and the
// rest take one or two operands from args. ConcatTrimmed is the minus sign between two strings.
enum class Op {
    Constant,
    Field,
    Call,
    Concat,
    ConcatTrimmed,
    Add,
    Subtract,
    Multiply,
    Divide,
    Negate,
    Compare,
    Contains,
    And,
    Or,
    Not,
};
// Equal and Exact differ for character operands alone, where Equal ignores what the left side has
// beyond the right one.
enum class Cmp { Equal, Exact, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// A node of the compiled expression. The parser checks types and settles type and width while it
// builds the node, so evaluation can rely on them without checking again. Which of the later
// members mean something depends on op.
struct Node {
    Op op = Op::Constant;
    KeyType type = KeyType::Character;
    size_t width = 0;                   // Character: the widest result
    bool varies = false;                // Character: results of other widths are possible
    // A Numeric field sets these to its own length and decimals and a number literal sets its
    // decimals; arithmetic results keep the defaults, so STR() of a sum is 10 wide without
    // decimals.
    int strWidth = 10, strDecimals = 0; // Numeric: what STR() without a width makes of it
    std::vector<std::unique_ptr<Node>> args;
    KeyValue constant;            // Constant
    // Points at an element of the scope's field list, so that list must stay in place for as long
    // as the tree is evaluated.
    const Field* field = nullptr; // Field
    Fn fn = Fn::Upper;            // Call
    Cmp cmp = Cmp::Equal;         // Compare
    int size = 0;                 // Call: a fixed length argument (PADx, STR, BINTOC)
};

// The record is the raw one with its deletion mark in byte 0, since field offsets and DELETED()
// count from there. A default Row, with no record, serves to compute constants.
struct Row {
    std::string_view record;
    uint32_t number = 0;
};

} // namespace

// The compiled form behind an Expression. The parser fills in the case maps and the flag while it
// builds the tree; afterwards the three const methods just read them. eval recurses through the
// operators, goes to readField for fields and to call for functions, and call comes back to eval
// for the arguments.
struct Expression::Impl {
    ExpressionScope scope;
    std::unique_ptr<Node> root;
    // The final key width, to which evaluate pads or cuts. It can differ from the root node's
    // width when that is merely the widest possible result.
    size_t width = 0;
    bool usesDeleted = false;
    // Set when UPPER() or LOWER() is parsed. call dereferences them without a test, so they must
    // be filled before such a node is evaluated, even for folding.
    std::optional<std::array<char, 256>> upper, lower;

    void eval(const Node& n, const Row& row, KeyValue& out) const;
    void readField(const Field& f, const Row& row, KeyValue& out) const;
    void call(const Node& n, const Row& row, KeyValue& out) const;
};

void Expression::Impl::readField(const Field& f, const Row& row, KeyValue& out) const {
    // substr throws when the offset lies past the end, so a short record is clamped to an empty
    // view instead. A Character field then comes out blank, a Date field empty and a Logical field
    // false.
    const size_t offset = std::min<size_t>(f.offset, row.record.size());
    const std::string_view bytes = row.record.substr(offset, f.length);
    switch (f.kind) {
    case FieldKind::Character:
        out.type = KeyType::Character;
        out.bytes.assign(bytes);
        // Restores the full field length, which the parser has recorded as the node's width.
        out.bytes.resize(f.length, ' ');
        return;
    case FieldKind::Date:
        out.type = KeyType::Date;
        out.julianDay = dayOfDtos(bytes);
        return;
    case FieldKind::Logical:
        out.type = KeyType::Logical;
        out.logical =
            !bytes.empty() && std::string_view("TtYy").find(bytes[0]) != std::string_view::npos;
        return;
    case FieldKind::Numeric: {
        out.type = KeyType::Numeric;
        const auto text = canonicalDecimal(bytes);
        // A cell that yields no number, or an empty one, counts as 0, so the row still gets a
        // numeric key.
        out.number = text && !text->empty() ? std::strtod(text->c_str(), nullptr) : 0;
        return;
    }
    default: { // I, B, Y: the codec knows their dialect's byte order
        out.type = KeyType::Numeric;
        // The decoded cell may hold an integer, a double or a decimal as text; each is brought to
        // the double that numeric keys use, and any other content counts as 0.
        const Value v = decodeCell(f, bytes, scope.codePage, scope.dialect, false);
        if (const auto* i = std::get_if<int64_t>(&v))
            out.number = static_cast<double>(*i);
        else if (const auto* d = std::get_if<double>(&v))
            out.number = *d;
        else if (const auto* dec = std::get_if<Decimal>(&v))
            out.number = std::strtod(dec->text.c_str(), nullptr);
        else
            out.number = 0;
        return;
    }
    }
}

// Works from the leaves up. Constants, fields and calls fill the result directly; the operators
// below first evaluate their operands into a and b. Both sides of .AND. and .OR. are therefore
// computed even when the left one settles the result.
void Expression::Impl::eval(const Node& n, const Row& row, KeyValue& out) const {
    switch (n.op) {
    case Op::Constant:
        out = n.constant;
        return;
    case Op::Field:
        readField(*n.field, row, out);
        return;
    case Op::Call:
        call(n, row, out);
        return;
    default:
        break;
    }
    KeyValue a, b;
    // The nodes that reach this point have at least one operand; Negate and Not have no second,
    // and b then stays at its defaults.
    eval(*n.args[0], row, a);
    if (n.args.size() > 1)
        eval(*n.args[1], row, b);
    // Clears what the caller's value held, so members that do not belong to the result type carry
    // nothing over.
    out = KeyValue{};
    out.type = n.type;
    switch (n.op) {
    case Op::Concat:
        out.bytes = a.bytes + b.bytes;
        return;
    // The trailing blanks of the left side move to the end instead of vanishing: "AB  " - "CD"
    // gives "ABCD  ". The length stays the sum of both, as the width computed in sum() expects.
    case Op::ConcatTrimmed: {
        const std::string_view kept = trimRight(a.bytes);
        out.bytes = std::string(kept) + b.bytes + std::string(a.bytes.size() - kept.size(), ' ');
        return;
    }
    case Op::Add:
        // The parser lets the date stand on either side of the plus, so the operands are sorted
        // out by type. Adding 30 to an empty date gives day 30, which lies before the calendar, so
        // the result stays empty.
        if (n.type == KeyType::Date) {
            const KeyValue& date = a.type == KeyType::Date ? a : b;
            const KeyValue& days = a.type == KeyType::Date ? b : a;
            out.julianDay = dayInCalendar(date.julianDay + wholeNumber(days.number));
        } else {
            out.number = a.number + b.number;
        }
        return;
    case Op::Subtract:
        // Two dates give the number of days between them, a date less a number gives a date. An
        // empty date enters the difference as day 0.
        if (a.type == KeyType::Date && b.type == KeyType::Date)
            out.number = a.julianDay - b.julianDay;
        else if (a.type == KeyType::Date)
            out.julianDay = dayInCalendar(a.julianDay - wholeNumber(b.number));
        else
            out.number = a.number - b.number;
        return;
    case Op::Multiply:
        out.number = a.number * b.number;
        return;
    case Op::Divide:
        // Dividing by zero yields 0, so no infinity or NaN arises from it and the row keeps a key.
        out.number = b.number == 0 ? 0 : a.number / b.number;
        return;
    case Op::Negate:
        out.number = -a.number;
        return;
    case Op::Contains:
        // find reports an empty string as found at position 0, so the test for an empty left side
        // is what makes "" $ "ABC" false.
        out.logical = !a.bytes.empty() && b.bytes.find(a.bytes) != std::string::npos;
        return;
    case Op::And:
        out.logical = a.logical && b.logical;
        return;
    case Op::Or:
        out.logical = a.logical || b.logical;
        return;
    case Op::Not:
        out.logical = !a.logical;
        return;
    case Op::Compare: {
        int c = 0;
        // The left operand's type is enough to choose, because relation() refuses operands of
        // different types.
        switch (a.type) {
        case KeyType::Character:
            c = compareText(a.bytes, b.bytes, n.cmp == Cmp::Exact);
            break;
        case KeyType::Numeric:
            c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
            break;
        case KeyType::Date:
            // The last comparison yields a bool, which becomes 1 for a later date and 0 for the
            // same one.
            c = a.julianDay < b.julianDay ? -1 : a.julianDay > b.julianDay;
            break;
        case KeyType::Logical:
            // Gives equal or unequal without an order; relation() refuses <, <=, > and >= for
            // logical values.
            c = a.logical == b.logical ? 0 : 1;
            break;
        }
        switch (n.cmp) {
        case Cmp::Equal:
        case Cmp::Exact:
            out.logical = c == 0;
            break;
        case Cmp::NotEqual:
            out.logical = c != 0;
            break;
        case Cmp::Less:
            out.logical = c < 0;
            break;
        case Cmp::LessEqual:
            out.logical = c <= 0;
            break;
        case Cmp::Greater:
            out.logical = c > 0;
            break;
        case Cmp::GreaterEqual:
            out.logical = c >= 0;
            break;
        }
        return;
    }
    default:
        return;
    }
}

void Expression::Impl::call(const Node& n, const Row& row, KeyValue& out) const {
    std::vector<KeyValue> v(n.args.size());
    // Arguments are evaluated before the switch, except for IIF(), which picks its branch first
    // and evaluates no other. The vector v then stays at default values and must not be used in
    // that case.
    if (n.fn != Fn::Iif)
        for (size_t i = 0; i < n.args.size(); ++i)
            eval(*n.args[i], row, v[i]);
    const auto count = [&](size_t i) { return wholeNumber(v[i].number); };
    // Maps one byte to one byte, so the text keeps its length; that is why functionCall gives
    // UPPER() and LOWER() the width of their argument.
    const auto mapBytes = [&](const std::array<char, 256>& map) {
        std::string s = v[0].bytes;
        for (char& c : s)
            c = map[static_cast<unsigned char>(c)];
        return s;
    };
    // Text that is too long loses its end, whichever side is padded. For side 'C' an odd blank
    // goes to the right: "ABC" in width 6 has 3 missing, 1 on the left and 2 on the right. A
    // longer fill string counts with its first character alone.
    const auto pad = [&](std::string_view s, char side) {
        const size_t width = static_cast<size_t>(n.size);
        const char fill = v.size() > 2 && !v[2].bytes.empty() ? v[2].bytes[0] : ' ';
        if (s.size() >= width)
            return std::string(s.substr(0, width));
        const size_t missing = width - s.size();
        const size_t left = side == 'L' ? missing : side == 'C' ? missing / 2 : 0;
        return std::string(left, fill) + std::string(s) + std::string(missing - left, fill);
    };
    KeyValue r;
    r.type = n.type;
    switch (n.fn) {
    case Fn::Upper:
        r.bytes = mapBytes(*upper);
        break;
    case Fn::Lower:
        r.bytes = mapBytes(*lower);
        break;
    case Fn::Left: {
        // A negative count gives an empty string, and one beyond the text gives the whole text;
        // the clamping comes before the cast to the unsigned size_t.
        const long long k = std::max(0LL, count(1));
        r.bytes =
            v[0].bytes.substr(0, static_cast<size_t>(std::min<long long>(k, v[0].bytes.size())));
        break;
    }
    case Fn::Right: {
        // Clamping to the text's length keeps the subtraction in the next statement from going
        // below zero.
        const size_t k = static_cast<size_t>(std::clamp<long long>(count(1), 0, v[0].bytes.size()));
        r.bytes = v[0].bytes.substr(v[0].bytes.size() - k);
        break;
    }
    case Fn::Substr: {
        const std::string& s = v[0].bytes;
        const long long start = count(1);
        const long long len = static_cast<long long>(s.size());
        // Positions start at 1, and negative ones count from the end: in a text of 5, start 2
        // gives pos 1 and start -2 gives pos 3. Start 0 reads from the first character, and so
        // does a negative start beyond the text. functionCall computes the width with the same
        // rule, so both must change together.
        const long long pos = start > 0 ? start - 1 : start < 0 ? std::max(0LL, len + start) : 0;
        // A start past the end leaves the result empty; it also keeps substr from throwing.
        if (pos < len) {
            const long long k = v.size() > 2 ? std::max(0LL, count(2)) : len - pos;
            r.bytes =
                s.substr(static_cast<size_t>(pos), static_cast<size_t>(std::min(k, len - pos)));
        }
        break;
    }
    case Fn::Rtrim:
        r.bytes = trimRight(v[0].bytes);
        break;
    case Fn::Ltrim:
        r.bytes = trimLeft(v[0].bytes);
        break;
    case Fn::Alltrim:
        r.bytes = trimLeft(trimRight(v[0].bytes));
        break;
    case Fn::Padl:
        r.bytes = pad(v[0].bytes, 'L');
        break;
    case Fn::Padr:
        r.bytes = pad(v[0].bytes, 'R');
        break;
    case Fn::Padc:
        r.bytes = pad(v[0].bytes, 'C');
        break;
    case Fn::Str:
    case Fn::Strzero: {
        // Without a width the decimals come from the argument itself, with a width alone there are
        // none, and a third argument gives them explicitly, held between 0 and 15. The argument
        // node must still be present here, so folding evaluates the call before it clears args.
        const int decimals = v.size() > 2   ? static_cast<int>(std::clamp(count(2), 0LL, 15LL))
                             : v.size() > 1 ? 0
                                            : n.args[0]->strDecimals;
        r.bytes = formatNumber(v[0].number, n.size, decimals, n.fn == Fn::Strzero ? '0' : ' ');
        break;
    }
    case Fn::Val:
        r.number = valueOf(v[0].bytes);
        break;
    case Fn::Dtos:
        r.bytes = dtos(v[0].julianDay);
        break;
    case Fn::Dtoc:
        r.bytes = dtoc(v[0].julianDay);
        break;
    case Fn::Ctod:
        r.julianDay = ctod(v[0].bytes);
        break;
    case Fn::Year:
        r.number = calendarDate(v[0].julianDay).year;
        break;
    case Fn::Month:
        r.number = calendarDate(v[0].julianDay).month;
        break;
    case Fn::Day:
        r.number = calendarDate(v[0].julianDay).day;
        break;
    case Fn::Iif: {
        // The chosen branch writes straight into r, whose type matches because the parser requires
        // both branches to have the same one. Its length may be shorter than the node's width.
        KeyValue condition;
        eval(*n.args[0], row, condition);
        eval(*n.args[condition.logical ? 1 : 2], row, r);
        break;
    }
    case Fn::Bintoc:
        r.bytes = bintoc(v[0].number, n.size);
        break;
    case Fn::Space:
        r.bytes.assign(static_cast<size_t>(n.size), ' ');
        break;
    case Fn::Empty:
        switch (v[0].type) {
        case KeyType::Character:
            // Tabs and line ends count as empty along with blanks, and so does text of length
            // zero.
            r.logical = v[0].bytes.find_first_not_of(" \t\r\n") == std::string::npos;
            break;
        case KeyType::Numeric:
            r.logical = v[0].number == 0;
            break;
        case KeyType::Date:
            r.logical = v[0].julianDay == 0;
            break;
        case KeyType::Logical:
            r.logical = !v[0].logical;
            break;
        }
        break;
    case Fn::Recno:
        r.number = row.number;
        break;
    case Fn::Deleted:
        // The first byte of a record holds the deletion mark, '*' for a deleted one. A row without
        // a record counts as not deleted.
        r.logical = !row.record.empty() && row.record[0] == '*';
        break;
    }
    out = std::move(r);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { End, Name, Number, String, Date, Logical, DotOp, Symbol };

// Which members hold a value depends on kind: number for Number, day for Date, logical for
// Logical, and text for names, operators, symbols and strings. A Number keeps its text too, from
// which its decimals are counted.
struct Token {
    Tok kind = Tok::End;
    std::string text; // Name, DotOp (upper case, no dots), Symbol, String contents
    double number = 0;
    int32_t day = 0;
    bool logical = false;
    size_t position = 0; // 1-based, for messages
};

// Syntax errors, wrong types and unknown functions end here as NotSupported. foreign() uses the
// same kind with another code, so a caller can tell an expression for another table from one the
// engine cannot handle.
Status unsupported(std::string detail) {
    return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, {}, std::move(detail));
}

// A name that is no field of this table: the expression belongs to another table.
Status foreign(std::string detail) {
    return Status::error(ErrorKind::NotSupported, code::ForeignName, {}, std::move(detail));
}

// A recursive-descent parser for one text. tokenize() splits the text first; then orExpr, andExpr,
// notExpr, relation, sum, product, unary and primary call one another from the loosest binding to
// the tightest. Types are checked as nodes are built, and operators and calls pass through
// folded(), so constant parts shrink on the way up. Errors travel back as a Status in the result.
class Parser {
public:
    Parser(std::string_view text, Expression::Impl& impl) : text_(text), impl_(impl) {}

    Result<std::unique_ptr<Node>> parse() {
        DBF_TRY(tokenize());
        auto node = orExpr();
        if (!node)
            return node.status();
        // Tokens left over mean that just a part of the text was understood, as in "NAME CITY";
        // indexing on that part would give wrong keys, so the whole text is refused.
        if (peek().kind != Tok::End)
            return unreadable(peek());
        return node;
    }

private:
    using NodeResult = Result<std::unique_ptr<Node>>;

    // Fills tokens_ and ends it with an End token. peek() and take() rely on that token being
    // there, so the parser can look ahead without testing for the end of the list.
    Status tokenize() {
        size_t i = 0;
        while (true) {
            while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i])))
                ++i;
            Token t;
            t.position = i + 1;
            if (i >= text_.size()) {
                tokens_.push_back(t);
                return {};
            }
            const char c = text_[i];
            const auto isNameChar = [](char ch) {
                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
            };
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                const size_t start = i;
                while (i < text_.size() && isNameChar(text_[i]))
                    ++i;
                t.kind = Tok::Name;
                // Names are stored in upper case, so fields, functions and aliases match whatever
                // case the expression uses.
                t.text = upperAscii(text_.substr(start, i - start));
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && i + 1 < text_.size() &&
                        std::isdigit(static_cast<unsigned char>(text_[i + 1])))) {
                const size_t start = i;
                while (i < text_.size() &&
                       (std::isdigit(static_cast<unsigned char>(text_[i])) || text_[i] == '.'))
                    ++i;
                const std::string digits(text_.substr(start, i - start));
                // The loop takes digits and points together; a second point, as in "1.2.3", is
                // refused here rather than cut off by strtod.
                if (std::count(digits.begin(), digits.end(), '.') > 1)
                    return unreadable(t);
                t.kind = Tok::Number;
                t.number = std::strtod(digits.c_str(), nullptr);
                t.text = digits;
            } else if (c == '.') {
                // A point that starts no number opens a dotted word that runs to the next point:
                // .T., .Y., .F. and .N. are constants, .AND., .OR. and .NOT. are operators.
                const size_t close = text_.find('.', i + 1);
                if (close == std::string_view::npos)
                    return unreadable(t);
                const std::string word = upperAscii(text_.substr(i + 1, close - i - 1));
                i = close + 1;
                if (word == "T" || word == "Y" || word == "F" || word == "N") {
                    t.kind = Tok::Logical;
                    t.logical = word == "T" || word == "Y";
                } else if (word == "AND" || word == "OR" || word == "NOT") {
                    t.kind = Tok::DotOp;
                    t.text = word;
                } else {
                    return unreadable(t);
                }
            } else if (c == '"' || c == '\'' || c == '[') {
                // Square brackets delimit strings as well as quotes do. There is no escape, so a
                // string cannot contain its own closing character but may hold the other kinds of
                // quote.
                const char closing = c == '[' ? ']' : c;
                const size_t close = text_.find(closing, i + 1);
                if (close == std::string_view::npos)
                    return unreadable(t);
                t.kind = Tok::String;
                t.text = text_.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == '{') {
                const size_t close = text_.find('}', i + 1);
                if (close == std::string_view::npos)
                    return unreadable(t);
                const std::string_view inside =
                    trimLeft(trimRight(text_.substr(i + 1, close - i - 1)));
                t.kind = Tok::Date;
                // Empty braces keep day 0, the empty date. A strict date such as ^2024-02-29 is
                // exactly 11 characters long, and that length is tested first so that the fixed
                // positions exist.
                if (!inside.empty()) {
                    // Only the strict form {^YYYY-MM-DD}: the others depend on SET DATE.
                    if (inside.size() != 11 || inside[0] != '^' || inside[5] != '-' ||
                        inside[8] != '-' || !allDigits(inside.substr(1, 4)) ||
                        !allDigits(inside.substr(6, 2)) || !allDigits(inside.substr(9, 2)))
                        return unreadable(t);
                    t.day =
                        validDay(digitsValue(inside.substr(1, 4)), digitsValue(inside.substr(6, 2)),
                                 digitsValue(inside.substr(9, 2)));
                    // A well-formed but impossible date such as {^2023-02-30} is an error here,
                    // unlike in CTOD(), which turns it into the empty date.
                    if (t.day == 0)
                        return unreadable(t);
                }
                i = close + 1;
            } else {
                static constexpr std::string_view kTwo[] = {"==", "<>", "!=", "<=", ">=", "->"};
                const std::string_view two = text_.substr(i, 2);
                t.kind = Tok::Symbol;
                // Pairs are tried before single characters, or "<=" would become "<" followed by
                // "=". On the last character the view holds just one and matches no pair.
                if (std::find(std::begin(kTwo), std::end(kTwo), two) != std::end(kTwo)) {
                    t.text = two;
                    i += 2;
                } else if (std::strchr("+-*/()=<>#$!,", c)) {
                    t.text = std::string(1, c);
                    ++i;
                } else {
                    return unreadable(t);
                }
            }
            tokens_.push_back(std::move(t));
        }
    }

    const Token& peek() const { return tokens_[next_]; }
    // Does not move past the closing End token, so peek() stays valid however often this is
    // called. The reference stays good because the list no longer changes once parsing has begun.
    const Token& take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }
    // Consumes the token only on a match, so callers can try one alternative after another.
    // Stepping ahead needs no bounds test, since a Symbol is never the last token.
    bool takeSymbol(std::string_view s) {
        if (peek().kind == Tok::Symbol && peek().text == s) {
            ++next_;
            return true;
        }
        return false;
    }
    bool takeDotOp(std::string_view s) {
        if (peek().kind == Tok::DotOp && peek().text == s) {
            ++next_;
            return true;
        }
        return false;
    }

    Status unreadable(const Token& at) const {
        return unsupported(
            msg::expressionUnreadable(impl_.scope.codePage.toUtf8(text_), at.position));
    }
    Status wrongTypes(const std::string& op) const { return unsupported(msg::expressionTypes(op)); }

    static std::unique_ptr<Node> make(Op op, KeyType type,
                                      std::vector<std::unique_ptr<Node>> args) {
        auto n = std::make_unique<Node>();
        n->op = op;
        n->type = type;
        n->args = std::move(args);
        // A joined string varies in width as soon as one of its parts does. Logical, numeric and
        // date results have no character width, so they never vary.
        n->varies =
            type == KeyType::Character &&
            std::any_of(n->args.begin(), n->args.end(), [](const auto& a) { return a->varies; });
        return n;
    }
    // Moves the operands in one by one, because an initializer list cannot hand over unique_ptr
    // elements. A null second operand is left out, which is how unary operators get a single
    // argument.
    static std::vector<std::unique_ptr<Node>> pair(std::unique_ptr<Node> a,
                                                   std::unique_ptr<Node> b) {
        std::vector<std::unique_ptr<Node>> v;
        v.push_back(std::move(a));
        if (b)
            v.push_back(std::move(b));
        return v;
    }

    // A node without fields, RECNO() or DELETED() below it is computed once, here.
    std::unique_ptr<Node> folded(std::unique_ptr<Node> n) const {
        // These nodes depend on the row and must stay, though RECNO() and DELETED() have no
        // arguments that would show it.
        if (n->op == Op::Field ||
            (n->op == Op::Call && (n->fn == Fn::Recno || n->fn == Fn::Deleted)))
            return n;
        // Looking one level down is enough: the operands were folded when they were built, so one
        // that is still no constant depends on the row.
        for (const auto& a : n->args)
            if (a->op != Op::Constant)
                return n;
        KeyValue value;
        // An empty row will do, because nothing below this node reads the record or its number.
        impl_.eval(*n, Row{}, value);
        n->constant = std::move(value);
        // The node itself is turned into the constant, so width, varies, strWidth and strDecimals
        // survive. Thanks to folding, a length written as 2 + 3 is accepted where functionCall
        // demands a constant.
        n->op = Op::Constant;
        n->args.clear();
        return n;
    }

    // Runs a step of the descent that can nest; the text comes from an index file, so how
    // deep it nests is bounded before the stack is.
    template <class Step> NodeResult nested(Step step) {
        // The outermost orExpr() counts as the first level, so 99 nested pairs of parentheses pass
        // and the 100th is refused.
        if (depth_ >= kMaxDepth)
            return unsupported(msg::expressionTooDeep());
        ++depth_;
        auto result = (this->*step)();
        // Reached after a failed step too, because steps return their errors; the counter thus
        // stays balanced.
        --depth_;
        return result;
    }

    // The entry for a whole expression, for the inside of parentheses and for each function
    // argument, so each of these counts as a level of nesting.
    NodeResult orExpr() { return nested(&Parser::disjunction); }

    NodeResult disjunction() {
        auto left = andExpr();
        // The loop groups from the left and stops at once when left holds an error, which is then
        // returned as it is.
        while (left && takeDotOp("OR")) {
            auto right = andExpr();
            if (!right)
                return right;
            if ((*left)->type != KeyType::Logical || (*right)->type != KeyType::Logical)
                return wrongTypes(".OR.");
            left =
                folded(make(Op::Or, KeyType::Logical, pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    // Lies below .OR., so .T. .OR. .F. .AND. .F. groups as .T. .OR. (.F. .AND. .F.) and is true.
    NodeResult andExpr() {
        auto left = notExpr();
        while (left && takeDotOp("AND")) {
            auto right = notExpr();
            if (!right)
                return right;
            if ((*left)->type != KeyType::Logical || (*right)->type != KeyType::Logical)
                return wrongTypes(".AND.");
            left =
                folded(make(Op::And, KeyType::Logical, pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    // The operand is a whole comparison, so .NOT. A = B means .NOT. (A = B). Repeated operators
    // recurse through nested() and count toward the depth limit.
    NodeResult notExpr() {
        if (takeDotOp("NOT") || takeSymbol("!")) {
            auto operand = nested(&Parser::notExpr);
            if (!operand)
                return operand;
            if ((*operand)->type != KeyType::Logical)
                return wrongTypes(".NOT.");
            return folded(make(Op::Not, KeyType::Logical, pair(std::move(*operand), nullptr)));
        }
        return relation();
    }

    // Takes at most one comparison. In A = B = C the second sign is left over, and the caller
    // refuses it as unreadable.
    NodeResult relation() {
        auto left = sum();
        if (!left || peek().kind != Tok::Symbol)
            return left;
        static const std::pair<std::string_view, Cmp> kRelations[] = {
            {"=", Cmp::Equal},      {"==", Cmp::Exact},    {"<>", Cmp::NotEqual},
            {"#", Cmp::NotEqual},   {"!=", Cmp::NotEqual}, {"<", Cmp::Less},
            {"<=", Cmp::LessEqual}, {">", Cmp::Greater},   {">=", Cmp::GreaterEqual},
        };
        const std::string op = peek().text;
        const auto* rel = std::find_if(std::begin(kRelations), std::end(kRelations),
                                       [&](const auto& r) { return r.first == op; });
        // Other symbols, such as a closing parenthesis or a comma, belong to the caller and stay
        // unconsumed.
        if (rel == std::end(kRelations) && op != "$")
            return left;
        take();
        auto right = sum();
        if (!right)
            return right;
        const KeyType a = (*left)->type, b = (*right)->type;
        // Must come before rel is used, because $ is not in the table and rel then points past its
        // end.
        if (op == "$") {
            if (a != KeyType::Character || b != KeyType::Character)
                return wrongTypes(op);
            return folded(
                make(Op::Contains, KeyType::Logical, pair(std::move(*left), std::move(*right))));
        }
        const bool ordered =
            rel->second != Cmp::Equal && rel->second != Cmp::Exact && rel->second != Cmp::NotEqual;
        // No conversion takes place between types: comparing a date with a string is an error, and
        // logical values can be tested for equality alone.
        if (a != b || (a == KeyType::Logical && ordered))
            return wrongTypes(op);
        auto n = make(Op::Compare, KeyType::Logical, pair(std::move(*left), std::move(*right)));
        n->cmp = rel->second;
        return folded(std::move(n));
    }

    // The operand types decide what a sign means. Two strings are joined, two numbers are
    // computed, a date plus or minus a number is a date, a number plus a date is a date, and a
    // date minus a date is a number. Two dates cannot be added, nor a date taken from a number.
    NodeResult sum() {
        auto left = product();
        while (left && peek().kind == Tok::Symbol && (peek().text == "+" || peek().text == "-")) {
            const bool plus = take().text == "+";
            auto right = product();
            if (!right)
                return right;
            const KeyType a = (*left)->type, b = (*right)->type;
            std::unique_ptr<Node> n;
            if (a == KeyType::Character && b == KeyType::Character) {
                // Read before the operands are moved into the new node, after which both pointers
                // are null.
                const size_t width = (*left)->width + (*right)->width;
                n = make(plus ? Op::Concat : Op::ConcatTrimmed, KeyType::Character,
                         pair(std::move(*left), std::move(*right)));
                n->width = width;
            } else if (a == KeyType::Numeric && b == KeyType::Numeric) {
                n = make(plus ? Op::Add : Op::Subtract, KeyType::Numeric,
                         pair(std::move(*left), std::move(*right)));
            } else if (a == KeyType::Date &&
                       (b == KeyType::Numeric || (!plus && b == KeyType::Date))) {
                n = make(plus ? Op::Add : Op::Subtract,
                         b == KeyType::Date ? KeyType::Numeric : KeyType::Date,
                         pair(std::move(*left), std::move(*right)));
            } else if (plus && a == KeyType::Numeric && b == KeyType::Date) {
                n = make(Op::Add, KeyType::Date, pair(std::move(*left), std::move(*right)));
            } else {
                return wrongTypes(plus ? "+" : "-");
            }
            left = folded(std::move(n));
        }
        return left;
    }

    // Binds tighter than sum() and groups from the left, so 8 / 4 * 2 is 4.
    NodeResult product() {
        auto left = unary();
        while (left && peek().kind == Tok::Symbol && (peek().text == "*" || peek().text == "/")) {
            const std::string op = take().text;
            auto right = unary();
            if (!right)
                return right;
            if ((*left)->type != KeyType::Numeric || (*right)->type != KeyType::Numeric)
                return wrongTypes(op);
            left = folded(make(op == "*" ? Op::Multiply : Op::Divide, KeyType::Numeric,
                               pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    NodeResult unary() {
        // A leading plus adds no node but still counts toward the depth, so a long run of signs
        // cannot exhaust the stack.
        if (takeSymbol("+"))
            return nested(&Parser::unary);
        if (takeSymbol("-")) {
            auto operand = nested(&Parser::unary);
            if (!operand)
                return operand;
            if ((*operand)->type != KeyType::Numeric)
                return wrongTypes("-");
            return folded(make(Op::Negate, KeyType::Numeric, pair(std::move(*operand), nullptr)));
        }
        return primary();
    }

    // The node's op is already Constant by default. A width is passed for strings alone; other
    // types leave it at 0.
    static std::unique_ptr<Node> constant(KeyValue value, size_t width = 0) {
        auto n = std::make_unique<Node>();
        n->type = value.type;
        n->width = width;
        n->constant = std::move(value);
        return n;
    }

    NodeResult primary() {
        const Token t = take();
        KeyValue v;
        switch (t.kind) {
        case Tok::Number: {
            v.type = KeyType::Numeric;
            v.number = t.number;
            auto n = constant(v);
            const size_t point = t.text.find('.');
            // Counts the digits after the point as written, so 12.50 has two and STR(12.50) shows
            // both.
            n->strDecimals =
                point == std::string::npos ? 0 : static_cast<int>(t.text.size() - point - 1);
            return n;
        }
        case Tok::String:
            v.type = KeyType::Character;
            v.bytes = t.text;
            return constant(v, t.text.size());
        case Tok::Logical:
            v.type = KeyType::Logical;
            v.logical = t.logical;
            return constant(v);
        case Tok::Date:
            v.type = KeyType::Date;
            v.julianDay = t.day;
            return constant(v);
        case Tok::Symbol:
            if (t.text == "(") {
                auto inner = orExpr();
                if (inner && !takeSymbol(")"))
                    return unreadable(peek());
                return inner;
            }
            return unreadable(t);
        case Tok::Name:
            // What follows a name decides its meaning: a parenthesis makes it a function, an arrow
            // makes it an alias, and otherwise it is a field. A field may thus bear the name of a
            // function.
            if (takeSymbol("("))
                return functionCall(t);
            if (takeSymbol("->")) {
                const Token name = take();
                if (name.kind != Tok::Name)
                    return unreadable(name);
                // FIELD, _FIELD and the table's own alias all mean this table. The alias is put in
                // upper case because the token already is.
                if (t.text != "FIELD" && t.text != "_FIELD" &&
                    t.text != upperAscii(impl_.scope.alias))
                    return foreign(msg::expressionOtherTable(impl_.scope.codePage.toUtf8(t.text)));
                return fieldNamed(name);
            }
            return fieldNamed(t);
        default:
            return unreadable(t);
        }
    }

    NodeResult fieldNamed(const Token& t) {
        // Field names must match in full, unlike function names, and the first field of that name
        // is taken.
        for (const Field& f : impl_.scope.fields) {
            if (upperAscii(f.name) != t.text)
                continue;
            switch (f.kind) {
            case FieldKind::Character:
            case FieldKind::Numeric:
            case FieldKind::Date:
            case FieldKind::Logical:
            case FieldKind::Integer:
            case FieldKind::Double:
            case FieldKind::Currency:
                break;
            default:
                return unsupported(msg::expressionFieldType(f.name, f.type));
            }
            // A null value has no place among the key values here, so a nullable field is refused
            // when compiling instead of getting an invented key.
            if (f.nullable)
                return unsupported(msg::expressionNullableField(f.name));
            auto n = std::make_unique<Node>();
            n->op = Op::Field;
            n->field = &f;
            // The remaining kinds let through by the switch, Numeric, Integer, Double and
            // Currency, all give numeric keys.
            n->type = f.kind == FieldKind::Character ? KeyType::Character
                      : f.kind == FieldKind::Date    ? KeyType::Date
                      : f.kind == FieldKind::Logical ? KeyType::Logical
                                                     : KeyType::Numeric;
            n->width = f.kind == FieldKind::Character ? f.length : 0;
            // Just Numeric fields hold their numbers as text with a length of its own; for the
            // binary kinds the length is a byte count, so STR() keeps its default width of 10.
            if (f.kind == FieldKind::Numeric)
                n->strWidth = static_cast<int>(f.length);
            n->strDecimals = f.decimals;
            return n;
        }
        return foreign(msg::expressionNameUnknown(impl_.scope.codePage.toUtf8(t.text)));
    }

    // Whether a call's character result can take other widths than the widest: trimming,
    // a length computed per record, IIF() branches of two widths.
    static bool varies(const FunctionSpec& spec, const std::vector<std::unique_ptr<Node>>& args) {
        // An absent argument does not count as computed. Since constants are already folded,
        // LEFT(NAME, 2 + 3) has a fixed width while LEFT(NAME, RECNO()) varies.
        const auto computed = [&](size_t i) {
            return i < args.size() && args[i]->op != Op::Constant;
        };
        switch (spec.fn) {
        case Fn::Rtrim:
        case Fn::Ltrim:
        case Fn::Alltrim:
            return true;
        case Fn::Upper:
        case Fn::Lower:
            return args[0]->varies;
        case Fn::Left:
        case Fn::Right:
        case Fn::Substr:
            return args[0]->varies || computed(1) || computed(2);
        case Fn::Iif:
            // Two branches of equal, fixed width give a fixed key: IIF(PAID, "Y", "N") is always 1
            // wide, IIF(PAID, "YES", "N") is not.
            return args[1]->varies || args[2]->varies || args[1]->width != args[2]->width;
        default:
            return false;
        }
    }

    NodeResult functionCall(const Token& name) {
        std::vector<std::unique_ptr<Node>> args;
        // An immediate closing parenthesis means no arguments, as in RECNO(). Otherwise the loop
        // needs an expression after each comma, so a trailing comma is an error.
        if (!takeSymbol(")")) {
            do {
                auto arg = orExpr();
                if (!arg)
                    return arg;
                args.push_back(std::move(*arg));
            } while (takeSymbol(","));
            if (!takeSymbol(")"))
                return unreadable(peek());
        }
        const std::string shown = impl_.scope.codePage.toUtf8(name.text);
        const FunctionSpec* spec = functionNamed(name.text);
        if (!spec)
            return unsupported(msg::expressionFunctionUnknown(shown));
        const Status badArguments = unsupported(msg::expressionArguments(spec->name));
        // The count is checked before the switch, which lets the cases index the required
        // arguments freely; optional ones still need a test of args.size().
        if (args.size() < spec->minArgs || args.size() > spec->maxArgs)
            return badArguments;
        const auto is = [&](size_t i, KeyType type) { return args[i]->type == type; };
        // Gives the value of a numeric argument that is known now, and nothing for one that
        // depends on the row. Lengths that determine the key's width are read through it.
        const auto fixed = [&](size_t i) -> std::optional<long long> {
            if (args[i]->op != Op::Constant || !is(i, KeyType::Numeric))
                return std::nullopt;
            return wholeNumber(args[i]->constant.number);
        };
        const size_t w = args.empty() ? 0 : args[0]->width;

        auto n = std::make_unique<Node>();
        n->op = Op::Call;
        n->fn = spec->fn;
        switch (spec->fn) {
        case Fn::Upper:
        case Fn::Lower: {
            if (!is(0, KeyType::Character))
                return badArguments;
            auto& map = spec->fn == Fn::Upper ? impl_.upper : impl_.lower;
            // Must be stored before folded() runs at the end, since folding UPPER("abc") evaluates
            // the call at once and reads the map. A code page without a case mapping makes the
            // expression unsupported.
            map = impl_.scope.codePage.caseMapping(spec->fn == Fn::Upper ? LetterCase::Upper
                                                                         : LetterCase::Lower);
            if (!map)
                return unsupported(
                    msg::expressionCaseMapping(spec->name, impl_.scope.codePage.name()));
            n->width = w;
            break;
        }
        case Fn::Left:
        case Fn::Right:
            if (!is(0, KeyType::Character) || !is(1, KeyType::Numeric))
                return badArguments;
            // With a NAME of width 20, LEFT(NAME, 5) is 5 wide and LEFT(NAME, 30) stays at 20. A
            // count computed for each row can reach the whole text, so the full width is assumed.
            n->width = fixed(1) ? static_cast<size_t>(std::clamp<long long>(*fixed(1), 0, w)) : w;
            break;
        case Fn::Substr: {
            if (!is(0, KeyType::Character) || !is(1, KeyType::Numeric) ||
                (args.size() > 2 && !is(2, KeyType::Numeric)))
                return badArguments;
            const long long len = static_cast<long long>(w);
            long long width = len;
            // For a text of width 10, a start of 3 gives pos 2 and leaves 8 characters; a constant
            // length of 4 then reduces that to 4. A start that depends on the row leaves the full
            // 10 as the upper bound.
            if (const auto start = fixed(1)) {
                const long long pos = *start > 0   ? *start - 1
                                      : *start < 0 ? std::max(0LL, len + *start)
                                                   : 0;
                width = std::max(0LL, len - pos);
            }
            if (args.size() > 2 && fixed(2))
                width = std::min(width, std::max(0LL, *fixed(2)));
            n->width = static_cast<size_t>(width);
            break;
        }
        case Fn::Rtrim:
        case Fn::Ltrim:
        case Fn::Alltrim:
            if (!is(0, KeyType::Character))
                return badArguments;
            n->width = w;
            break;
        case Fn::Padl:
        case Fn::Padr:
        case Fn::Padc:
            // The length must be a constant from 0 to kMaxWidth, which also makes the cast to int
            // below lossless.
            if (!is(0, KeyType::Character) || !fixed(1) || *fixed(1) < 0 || *fixed(1) > kMaxWidth ||
                (args.size() > 2 && !is(2, KeyType::Character)))
                return badArguments;
            n->size = static_cast<int>(*fixed(1));
            n->width = static_cast<size_t>(n->size);
            break;
        case Fn::Str:
        case Fn::Strzero:
            if (!is(0, KeyType::Numeric) ||
                (args.size() > 1 && (!fixed(1) || *fixed(1) < 1 || *fixed(1) > kMaxWidth)) ||
                (args.size() > 2 && !is(2, KeyType::Numeric)))
                return badArguments;
            // Without a width argument the number's own strWidth applies: a Numeric field of
            // length 8 gives a key 8 wide, a computed number one of 10.
            n->size = args.size() > 1 ? static_cast<int>(*fixed(1)) : args[0]->strWidth;
            n->width = static_cast<size_t>(n->size);
            break;
        case Fn::Val:
            if (!is(0, KeyType::Character))
                return badArguments;
            break;
        case Fn::Dtos:
        case Fn::Dtoc:
            if (!is(0, KeyType::Date))
                return badArguments;
            n->width = 8;
            break;
        case Fn::Ctod:
            if (!is(0, KeyType::Character))
                return badArguments;
            break;
        case Fn::Year:
        case Fn::Month:
        case Fn::Day:
            if (!is(0, KeyType::Date))
                return badArguments;
            break;
        case Fn::Iif:
            if (!is(0, KeyType::Logical) || args[1]->type != args[2]->type)
                return badArguments;
            n->width = std::max(args[1]->width, args[2]->width);
            // STR() around an IIF() takes its default format from the first branch, whichever
            // branch a row selects.
            n->strWidth = args[1]->strWidth;
            n->strDecimals = args[1]->strDecimals;
            break;
        case Fn::Bintoc: {
            // Without a second argument the key has 4 bytes. Other sizes than 1, 2 and 4 are
            // refused, and so is a size that depends on the row.
            const auto size = args.size() > 1 ? fixed(1) : std::optional<long long>(4);
            if (!is(0, KeyType::Numeric) || !size || (*size != 1 && *size != 2 && *size != 4))
                return badArguments;
            n->size = static_cast<int>(*size);
            n->width = static_cast<size_t>(n->size);
            break;
        }
        case Fn::Space:
            // Because the count must be constant, folding always turns SPACE() into a string
            // constant.
            if (!fixed(0) || *fixed(0) < 0 || *fixed(0) > kMaxWidth)
                return badArguments;
            n->size = static_cast<int>(*fixed(0));
            n->width = static_cast<size_t>(n->size);
            break;
        // EMPTY() takes an argument of any type; call tells the types apart when it evaluates.
        case Fn::Empty:
        case Fn::Recno:
            break;
        case Fn::Deleted:
            // Concerns the whole expression, wherever in it the call stands, even in an IIF()
            // branch that no row selects.
            impl_.usesDeleted = true;
            break;
        }
        // The table lists Character for IIF() as a placeholder; its real type is that of its
        // branches.
        n->type = spec->fn == Fn::Iif ? args[1]->type : spec->result;
        // This and the type above read args, so they must come before the move; fixed() and is()
        // cannot be used after it either.
        n->varies = n->type == KeyType::Character && varies(*spec, args);
        n->args = std::move(args);
        return folded(std::move(n));
    }

    std::string_view text_;
    Expression::Impl& impl_;
    std::vector<Token> tokens_;
    size_t next_ = 0;
    // Bounds the recursion of evaluation as well, as far as it comes from nested parentheses,
    // calls and signs.
    static constexpr int kMaxDepth = 100;
    int depth_ = 0;
};

} // namespace

// Parses the text into a tree, then settles the key width. Type errors, unknown names and
// unsupported features surface here, so evaluate() has no error to report.
Result<Expression> Expression::compile(std::string_view text, const ExpressionScope& scope) {
    auto impl = std::make_shared<Impl>();
    // Must precede parsing, because the field nodes point into the field list of this scope and
    // the parser looks names up there.
    impl->scope = scope;
    Parser parser(text, *impl);
    auto root = parser.parse();
    if (!root)
        return root.status();
    impl->root = std::move(*root);
    impl->width = impl->root->width;
    if (impl->root->varies) {
        // xBase fixes such a key's width by evaluating it on the blank record past the end.
        size_t length = 1;
        // The blank record must reach the end of the farthest field, and be at least one byte long
        // for the deletion mark.
        for (const Field& f : impl->scope.fields)
            length = std::max<size_t>(length, f.offset + f.length);
        const std::string blankRecord(length, ' ');
        KeyValue blank;
        impl->eval(*impl->root, Row{blankRecord, 0}, blank);
        // IIF(DELETED(), "AB", "C") has a widest result of 2, but the blank record is not deleted
        // and yields "C", so the key is 1 wide.
        impl->width = blank.bytes.size();
    }
    return Expression(std::move(impl));
}

KeyType Expression::type() const {
    return impl_->root->type;
}

size_t Expression::width() const {
    return impl_->width;
}

// Tells that results may differ in length before evaluate() brings them to width().
bool Expression::widthVaries() const {
    return impl_->root->varies;
}

bool Expression::usesDeleted() const {
    return impl_->usesDeleted;
}

// Computes the key of one record. The tree is only read, and the result owns its bytes, so the
// record need not outlive the call.
KeyValue Expression::evaluate(std::string_view record, uint32_t number) const {
    KeyValue out;
    impl_->eval(*impl_->root, Row{record, number}, out);
    // Brings character keys to the one width settled by compile(): shorter results get blanks at
    // the end, longer ones are cut. With width 5, "AB" becomes "AB   ".
    if (out.type == KeyType::Character)
        out.bytes.resize(impl_->width, ' ');
    return out;
}

} // namespace dbf::index
