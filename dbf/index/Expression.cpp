// SPDX-License-Identifier: MIT
#include "Expression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/FieldCodec.h"
#include "dbf/Format.h"
#include "dbf/Messages.h"
#include "dbf/index/Collation.h"
#include "dbf/index/KeyText.h"

namespace dbf::index {

namespace {

// ---------------------------------------------------------------------------------------------
// Dates: Julian day numbers, 0 for an empty date, as xBase keys and the .ndx/.mdx formats count.

int32_t julianDay(int year, int month, int day) {
    // The year is counted from March, so that the leap day falls at its end: a is 1 for January
    // and February, else 0. For 1 January 2000, a = 1, y = 6799 and m = 10, giving 1 + 306 +
    // 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    const int a = (14 - month) / 12;
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// The day of a valid calendar date, else 0.
int32_t validDay(int year, int month, int day) {
    // The ranges are tested before the formula runs, which keeps its integers small. Days 29 to 31
    // still pass here for every month.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    const int32_t jdn = julianDay(year, month, day);
    // Turning the number back into a date finds days that the month does not have: 30 February
    // 2023 comes back as 2 March, so month and day differ and the result is 0.
    const CalendarDate back = calendarDate(jdn);
    return back.month == month && back.day == day ? jdn : 0;
}

// An empty text is no number here, so callers need no length test of their own before they call
// digitsValue().
bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking: callers pass digits only, and at most four of them, so the value can't
// overflow.
int digitsValue(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// "YYYYMMDD" as D fields and DTOS() hold it.
int32_t dayOfDtos(std::string_view s) {
    // A blank D field fails the digit test and so becomes the empty date, 0, as does any damaged
    // one.
    if (s.size() != 8 || !allDigits(s))
        return 0;
    return validDay(digitsValue(s.substr(0, 4)), digitsValue(s.substr(4, 2)),
                    digitsValue(s.substr(6, 2)));
}

// DTOC() and CTOD() follow the xBase default of SET DATE AMERICAN, SET CENTURY OFF, and
// SET EPOCH 1900: "MM/DD/YY".
std::string dtoc(int32_t jdn) {
    // The blank form is eight bytes like a filled one, which is the width checkDateText() promises
    // for DTOC().
    if (jdn <= 0)
        return "  /  /  ";
    const CalendarDate d = calendarDate(jdn);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d.month, d.day, d.year % 100);
    return buf;
}

// Collects the runs of digits, whatever stands between them, and reads them as month, day and
// year: "3/5/99" and "3-5-1999" are both 5 March 1999. Blank text has no runs and gives the empty
// date.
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
    // The length limits also keep digitsValue() within an int, since a run of digits in the text
    // may be of any length.
    if (parts.size() != 3 || parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() > 4)
        return 0;
    // A year of one or two digits belongs to the 1900s, so "01/02/05" is 1905; DTOC() of a day in
    // 2005 therefore does not come back as the same day.
    int year = digitsValue(parts[2]);
    if (parts[2].size() <= 2)
        year += 1900;
    return validDay(year, digitsValue(parts[0]), digitsValue(parts[1]));
}

// ---------------------------------------------------------------------------------------------
// Numbers

// A count or a number of days from a value, bounded so that no conversion overflows.
long long wholeNumber(double value) {
    // NaN passes through clamp() unchanged and has no integer value, so it is caught first. The
    // bounds make the cast defined for infinities and huge values; trunc() goes towards zero, so
    // -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    return static_cast<long long>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

// A computed day inside the calendar (1 Jan 0001 to 31 Dec 9999), else the empty date.
int32_t dayInCalendar(long long jdn) {
    // The test is made on the wide type, before narrowing to 32 bits could turn a far-off day into
    // one that looks valid.
    return jdn < FirstCalendarDay || jdn > LastCalendarDay ? 0 : static_cast<int32_t>(jdn);
}

// The longest fixed length (PADL(), STR(), ...) a key can have: TagInfo::keyLength's range.
constexpr long long kMaxWidth = 65535;

// VAL(): leading blanks, a sign, digits and a decimal point; the rest is ignored.
double valueOf(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    // Only accepted characters are copied, so strtod() never sees the exponents, hexadecimal or
    // words it would also read: "1E5" gives 1 and "12.5.7" gives 12.5. With nothing copied, or
    // only a sign, the value is 0.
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
    // The flipped sign bit moves negative numbers below positive ones: for size 2, -1 becomes 7F
    // FF, 0 becomes 80 00 and 1 becomes 80 01. Bits above `size` bytes are dropped, so larger
    // values wrap. checkBintoc() lets only sizes 1, 2 and 4 through.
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
    // memcmp() compares as unsigned bytes, so the order is by byte value and no collation takes
    // part.
    const size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    // The rule is not symmetric. "AB" = "A" holds, as the right side has ended, but "A" = "AB"
    // does not; an empty right side equals any text. With `exact`, both lengths must agree too.
    if (a.size() < b.size())
        return -1;
    return exact && a.size() > b.size() ? 1 : 0;
}

// Takes off blanks only, not tabs or NULs; a text of nothing but blanks becomes empty. The result
// is a view into the argument and must not outlive it.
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

// Used for names and keywords in the expression text. UPPER() on key values goes through the code
// page's map in Impl instead. The cast matters because toupper() is undefined for negative values.
std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// DESCEND() of text, as Clipper and Harbour store a descending key: each byte subtracted from
// 256, so that 0 stays 0.
std::string descended(std::string_view s) {
    // 'A' (65) becomes 191 and 'B' (66) becomes 190, so the order turns round. For 0 the
    // difference of 256 wraps to 0, which leaves that byte sorting first in both directions.
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(256 - static_cast<unsigned char>(c));
    return out;
}

// SOUNDEX() as Clipper computes it: the first letter, then the codes of the following
// letters; a repeated code counts once unless a vowel (or H, W, Y) stood between; other bytes
// are skipped without separating; zeros fill the four places.
std::string soundex(std::string_view s) {
    static constexpr std::string_view kCodes = "01230120022455012623010202"; // A to Z
    std::string out;
    char previous = '0';
    for (char c : s) {
        if (out.size() == 4)
            break;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            continue;
        const char code = kCodes[static_cast<size_t>(c - 'A')];
        // The first letter is kept as itself, but its code is still remembered below, so a second
        // letter of the same code adds nothing: "Pfister" gives P236 and "Robert" gives R163.
        // Vowels set `previous` to '0', which lets a repeated code count again.
        if (out.empty())
            out += c;
        else if (code != '0' && code != previous)
            out += code;
        previous = code;
    }
    // Short results are filled up, so "Lee" gives L000 and a text without letters gives 0000; the
    // width is always the four that checkSoundex() states.
    out.resize(4, '0');
    return out;
}

// A DateTime's date and time as "YYYYMMDDHHMMSS" and three digits of milliseconds, as
// Harbour's TTOS() writes it: zeros for a day before the year 0 or a time outside the day.
std::string dateTimeDigits(int32_t day, int32_t ms) {
    // A day too early for four year digits gives an all-zero date instead of going through
    // calendarDate().
    const CalendarDate d = day >= 1721060 ? calendarDate(day) : CalendarDate{};
    // 45296789 ms is written as 123456789, that is 12:34:56 and 789 ms. With the eight date digits
    // this makes the 17 bytes checkTtos() promises, and evalTtoc() cuts the milliseconds off the
    // end.
    const int32_t time = ms > 0 && ms < 86400000 ? ms : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", d.year % 10000, d.month, d.day,
                  time / 3600000, time / 60000 % 60, time / 1000 % 60, time % 1000);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// The tree

// The types of values inside an expression: those of keys, and DateTime, which only the
// functions that turn it into text take. A DateTime value is held as a Date whose number is
// the milliseconds since midnight.
enum class Type { Character, Numeric, Date, Logical, DateTime };

// DateTime shares KeyType::Date with real dates, so a KeyValue alone does not tell them apart;
// only the node's Type does.
KeyType keyTypeOf(Type t) {
    switch (t) {
    case Type::Character:
        return KeyType::Character;
    case Type::Numeric:
        return KeyType::Numeric;
    case Type::Logical:
        return KeyType::Logical;
    default:
        return KeyType::Date;
    }
}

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
// Equal and Exact differ for text only, where Equal ignores what the left side has beyond the end
// of the right one.
enum class Cmp { Equal, Exact, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct FunctionRule;

// One operation of the compiled tree. The parser fills in type, width and the STR() shape while
// compiling, and eval() relies on them without testing the operands again. A node computed in
// advance by folded() turns into a Constant and keeps its width, `varies` and STR() shape.
struct Node {
    Op op = Op::Constant;
    Type type = Type::Character;
    size_t width = 0;                   // Character: the widest result
    bool varies = false;                // Character: results of other widths are possible
    int strWidth = 10, strDecimals = 0; // Numeric: what STR() without a width makes of it;
                                        // width 0: STR() must be given one
    std::vector<std::unique_ptr<Node>> args;
    KeyValue constant;                      // Constant
    // Points into the scope's field list held by Impl, so that list must not change once parsing
    // has begun.
    const Field* field = nullptr;           // Field
    const FunctionRule* function = nullptr; // Call
    Cmp cmp = Cmp::Equal;                   // Compare
    int size = 0;        // Call: a fixed length argument (PADx, STR, BINTOC, ...)
    std::string picture; // Call: TRANSFORM()'s template, '!' where it makes capitals
};

// What an evaluation knows of the current record. The bytes are only viewed and must stay alive
// during the call; folding passes an empty row, which is enough because no folded node looks at
// it.
struct Row {
    std::string_view record;
    uint32_t number = 0;
};

struct Call;     // a call being evaluated
struct CallSite; // a call being compiled

// Flags that change how a call is compiled or evaluated; a function without them is folded when
// its arguments are constant, gets all arguments evaluated and takes no DateTime.
enum FunctionFlags : unsigned {
    kPerRecord = 1,     // RECNO(), DELETED(): never computed once when compiling
    kLazy = 2,          // IIF(): evaluates only the arguments it needs
    kTakesDateTime = 4, // TTOS(), TTOC(): the only functions a DateTime is passed to
};

// One function of the language in two halves. `check` runs once while compiling and must settle
// everything `evaluate` depends on, such as node.size or the case maps; `evaluate` then runs per
// record without tests, and finds its result already cleared and given its type.
struct FunctionRule {
    const char* name;
    size_t minArgs, maxArgs;
    Status (*check)(CallSite&); // argument types; sets the result's type, width, size
    void (*evaluate)(const Call&, KeyValue&);
    unsigned flags = 0;
};

std::unique_ptr<Node> constantNode(KeyValue value, size_t width = 0) {
    auto n = std::make_unique<Node>();
    n->type = value.type == KeyType::Character ? Type::Character
              : value.type == KeyType::Numeric ? Type::Numeric
              : value.type == KeyType::Date    ? Type::Date
                                               : Type::Logical;
    // Only text has a width; for the other types callers leave it at 0.
    n->width = width;
    n->constant = std::move(value);
    return n;
}

} // namespace

// The compiled expression: the tree and what its functions share. Evaluating changes nothing here,
// so all state is settled while compiling.
struct Expression::Impl {
    ExpressionScope scope;
    std::unique_ptr<Node> root;
    size_t width = 0;
    bool usesDeleted = false;
    // Filled by checkCase() when UPPER(), LOWER() or a picture is compiled, and read without a
    // test when they are evaluated. A function that uses a map must therefore go through that
    // check first.
    std::optional<std::array<char, 256>> upper, lower;
    // The first function that the index's program computes otherwise: refused once the whole
    // text is read, so that a name of another table after it is still found.
    Status refusal;

    void eval(const Node& n, const Row& row, KeyValue& out) const;
    void readField(const Field& f, const Row& row, KeyValue& out) const;
    void call(const Node& n, const Row& row, KeyValue& out) const;
};

void Expression::Impl::readField(const Field& f, const Row& row, KeyValue& out) const {
    // A record shorter than the table's layout is allowed: the offset is held to its end, because
    // substr() throws beyond it, and the field then has fewer bytes or none. Only the members of
    // the field's own type are set below, so `out` must come in fresh or cleared.
    const size_t offset = std::min<size_t>(f.offset, row.record.size());
    const std::string_view bytes = row.record.substr(offset, f.length);
    switch (f.kind) {
    case FieldKind::Character:
        out.type = KeyType::Character;
        out.bytes.assign(bytes);
        // Restores the field's full width when the record ended early, as the width worked out
        // while compiling counts on it.
        out.bytes.resize(f.length, ' ');
        return;
    case FieldKind::Date:
        out.type = KeyType::Date;
        out.julianDay = dayOfDtos(bytes);
        return;
    case FieldKind::DateTime: {
        // The copy is filled to eight bytes, so that a cut-off value is read as zeros and not from
        // beyond the record.
        std::string stored(bytes);
        stored.resize(8, '\0');
        out.type = KeyType::Date;
        out.julianDay = static_cast<int32_t>(bytes::le32(stored.data()));
        // The milliseconds go into `number`, which dates do not use; TTOS() and TTOC() read them
        // back from there.
        out.number = static_cast<int32_t>(bytes::le32(stored.data() + 4));
        return;
    }
    case FieldKind::Logical:
        out.type = KeyType::Logical;
        out.logical =
            !bytes.empty() && std::string_view("TtYy").find(bytes[0]) != std::string_view::npos;
        return;
    case FieldKind::Numeric: {
        out.type = KeyType::Numeric;
        // Blank or unreadable digits count as 0, so a damaged record still has a key.
        const auto text = canonicalDecimal(bytes);
        out.number = text && !text->empty() ? std::strtod(text->c_str(), nullptr) : 0;
        return;
    }
    default: { // I, B, Y: the codec knows their dialect's byte order
        out.type = KeyType::Numeric;
        // The variant's alternatives are tried in turn, and a cell that holds none of the numeric
        // ones counts as 0.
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

namespace {

// ---------------------------------------------------------------------------------------------
// Operators

int ordered(double a, double b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// `c` is the sign of a comparison: negative, zero or positive for left before, with or after
// right. Equal and Exact need no difference here because compareText() has already applied it.
bool holds(Cmp cmp, int c) {
    switch (cmp) {
    case Cmp::Equal:
    case Cmp::Exact:
        return c == 0;
    case Cmp::NotEqual:
        return c != 0;
    case Cmp::Less:
        return c < 0;
    case Cmp::LessEqual:
        return c <= 0;
    case Cmp::Greater:
        return c > 0;
    case Cmp::GreaterEqual:
        return c >= 0;
    }
    return false;
}

// Looks at the type of `a` alone, since relation() accepts only operands of one type. Logical
// values give 0 or 1, which says equal or different but no order; relation() refuses the ordering
// operators for them.
bool compared(const Node& n, const KeyValue& a, const KeyValue& b) {
    switch (a.type) {
    case KeyType::Character:
        return holds(n.cmp, compareText(a.bytes, b.bytes, n.cmp == Cmp::Exact));
    case KeyType::Numeric:
        return holds(n.cmp, ordered(a.number, b.number));
    case KeyType::Date:
        return holds(n.cmp, ordered(a.julianDay, b.julianDay));
    case KeyType::Logical:
        return holds(n.cmp, a.logical == b.logical ? 0 : 1);
    }
    return false;
}

// The node's type tells a date sum from a plain one, and the date may stand on either side. The
// sum is made in 64 bits and then held to the calendar, so an empty date plus 5 is day 5, before
// the first calendar day, and stays empty.
void added(const Node& n, const KeyValue& a, const KeyValue& b, KeyValue& out) {
    if (n.type == Type::Date) {
        const KeyValue& date = a.type == KeyType::Date ? a : b;
        const KeyValue& days = a.type == KeyType::Date ? b : a;
        out.julianDay = dayInCalendar(date.julianDay + wholeNumber(days.number));
    } else {
        out.number = a.number + b.number;
    }
}

// The types of the operands decide: two dates give the number of days between them, a date less a
// number gives a date, and otherwise both are numbers. sumOf() gives the node the matching result
// type.
void subtracted(const KeyValue& a, const KeyValue& b, KeyValue& out) {
    if (a.type == KeyType::Date && b.type == KeyType::Date)
        out.number = a.julianDay - b.julianDay;
    else if (a.type == KeyType::Date)
        out.julianDay = dayInCalendar(a.julianDay - wholeNumber(b.number));
    else
        out.number = a.number - b.number;
}

// `value` as a fresh KeyValue, keeping the buffer of its bytes.
void cleared(KeyValue& value) {
    // Keeping the buffer means that a walk over many records with one KeyValue need not allocate
    // for each key.
    value.type = KeyType::Character;
    value.bytes.clear();
    value.number = 0;
    value.julianDay = 0;
    value.logical = false;
}

// Applies one operator to operands that are already evaluated. It sets only the value, so eval()
// clears `out` and sets its type first. One-operand operators use `a` and leave `b` alone.
void operate(const Node& n, const KeyValue& a, const KeyValue& b, KeyValue& out) {
    switch (n.op) {
    case Op::Concat:
        out.bytes.assign(a.bytes).append(b.bytes);
        return;
    case Op::ConcatTrimmed: {
        // The `-` of two texts moves the left one's trailing blanks to the end: "AB  " - "CD"
        // gives "ABCD  ". The length stays the sum of both, which is why sumOf() can state the
        // same width as for `+`.
        const std::string_view kept = trimRight(a.bytes);
        out.bytes = std::string(kept) + b.bytes + std::string(a.bytes.size() - kept.size(), ' ');
        return;
    }
    case Op::Add:
        return added(n, a, b, out);
    case Op::Subtract:
        return subtracted(a, b, out);
    case Op::Multiply:
        out.number = a.number * b.number;
        return;
    case Op::Divide:
        // Division by zero gives 0, so no infinity or NaN from it gets into a key.
        out.number = b.number == 0 ? 0 : a.number / b.number;
        return;
    case Op::Negate:
        out.number = -a.number;
        return;
    case Op::Contains:
        // `$` asks whether the left text occurs in the right one. An empty left text is never
        // contained, although find() would report it at position 0.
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
    case Op::Compare:
        out.logical = compared(n, a, b);
        return;
    default:
        return;
    }
}

} // namespace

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
    // Both sides are evaluated, also for .AND. and .OR., before `out` is touched. The operands get
    // values of their own, since one evaluated into `out` would be lost in the clearing below.
    KeyValue a, b;
    eval(*n.args[0], row, a);
    if (n.args.size() > 1)
        eval(*n.args[1], row, b);
    cleared(out);
    out.type = keyTypeOf(n.type);
    operate(n, a, b, out);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Functions, evaluated

struct Call {
    const Expression::Impl& impl;
    const Node& node;
    const Row& row;
    std::vector<KeyValue> args; // evaluated, except for a lazy function's

    // A number argument as a bounded integer, so the functions below can compute with it without
    // fear of a failing conversion.
    long long count(size_t i) const { return wholeNumber(args[i].number); }
    const std::string& text(size_t i) const { return args[i].bytes; }
    size_t size() const { return static_cast<size_t>(node.size); }
};

// `s` through `map` into `out`, whose buffer is kept.
void mapInto(const std::string& s, const std::array<char, 256>& map, std::string& out) {
    out.assign(s);
    for (char& c : out)
        c = map[static_cast<unsigned char>(c)];
}

// PADL(), PADR(), PADC(): `left` of every hundred missing bytes go before the text.
std::string padded(const Call& c, int left) {
    // A text that is already long enough is cut on the right, in PADL() too, so its start is kept.
    // PADC("abc", 8) lacks 5 bytes: 5 * 50 / 100 = 2 go before it and the other 3 after it.
    const std::string& s = c.text(0);
    const char fill = c.args.size() > 2 && !c.text(2).empty() ? c.text(2)[0] : ' ';
    if (s.size() >= c.size())
        return s.substr(0, c.size());
    const size_t missing = c.size() - s.size();
    const size_t before = missing * static_cast<size_t>(left) / 100;
    return std::string(before, fill) + s + std::string(missing - before, fill);
}

// Reads the map that checkCase() has set; the optional is not tested here.
void evalUpper(const Call& c, KeyValue& r) {
    mapInto(c.text(0), *c.impl.upper, r.bytes);
}
void evalLower(const Call& c, KeyValue& r) {
    mapInto(c.text(0), *c.impl.lower, r.bytes);
}
// The count is held between 0 and the text's length, so a negative one gives an empty text and a
// large one the whole text.
void evalLeft(const Call& c, KeyValue& r) {
    const long long k = std::clamp<long long>(c.count(1), 0, c.text(0).size());
    r.bytes = c.text(0).substr(0, static_cast<size_t>(k));
}
void evalRight(const Call& c, KeyValue& r) {
    const long long k = std::clamp<long long>(c.count(1), 0, c.text(0).size());
    r.bytes = c.text(0).substr(c.text(0).size() - static_cast<size_t>(k));
}
void evalSubstr(const Call& c, KeyValue& r) {
    const std::string& s = c.text(0);
    const long long start = c.count(1);
    const long long len = static_cast<long long>(s.size());
    // Positions count from 1, and negative ones from the end: for "ABCDE", 2 gives offset 1, -2
    // gives offset 3 and so "DE", and -9 is held at 0. A start of 0 means the first byte.
    // checkSubstr() makes the same computation for the width and must follow any change here.
    const long long pos = start > 0 ? start - 1 : start < 0 ? std::max(0LL, len + start) : 0;
    // A start beyond the end leaves the result empty, as call() has cleared it.
    if (pos >= len)
        return;
    const long long k = c.args.size() > 2 ? std::max(0LL, c.count(2)) : len - pos;
    r.bytes = s.substr(static_cast<size_t>(pos), static_cast<size_t>(std::min(k, len - pos)));
}
void evalRtrim(const Call& c, KeyValue& r) {
    r.bytes = trimRight(c.text(0));
}
void evalLtrim(const Call& c, KeyValue& r) {
    r.bytes = trimLeft(c.text(0));
}
void evalAlltrim(const Call& c, KeyValue& r) {
    r.bytes = trimLeft(trimRight(c.text(0)));
}
void evalPadl(const Call& c, KeyValue& r) {
    r.bytes = padded(c, 100);
}
void evalPadr(const Call& c, KeyValue& r) {
    r.bytes = padded(c, 0);
}
void evalPadc(const Call& c, KeyValue& r) {
    r.bytes = padded(c, 50);
}

// STR() without decimals takes those of its number; with a width only, none.
int strDecimals(const Call& c) {
    // The bounds apply to computed decimals too, since the third argument need not be constant.
    // STR(x, 8, 2) takes 2, STR(x, 8) none, and STR(x) those that the argument's node carries from
    // its field or literal.
    if (c.args.size() > 2)
        return static_cast<int>(std::clamp(c.count(2), 0LL, 15LL));
    return c.args.size() > 1 ? 0 : c.node.args[0]->strDecimals;
}
void evalStr(const Call& c, KeyValue& r) {
    r.bytes = strNumber(c.args[0].number, c.node.size, strDecimals(c), ' ');
}
void evalStrzero(const Call& c, KeyValue& r) {
    r.bytes = strNumber(c.args[0].number, c.node.size, strDecimals(c), '0');
}
void evalVal(const Call& c, KeyValue& r) {
    r.number = valueOf(c.text(0));
}
void evalDtos(const Call& c, KeyValue& r) {
    r.bytes = dtos(c.args[0].julianDay);
}
void evalDtoc(const Call& c, KeyValue& r) {
    r.bytes = dtoc(c.args[0].julianDay);
}
void evalCtod(const Call& c, KeyValue& r) {
    r.julianDay = ctod(c.text(0));
}
void evalYear(const Call& c, KeyValue& r) {
    r.number = calendarDate(c.args[0].julianDay).year;
}
void evalMonth(const Call& c, KeyValue& r) {
    r.number = calendarDate(c.args[0].julianDay).month;
}
void evalDay(const Call& c, KeyValue& r) {
    r.number = calendarDate(c.args[0].julianDay).day;
}
// The lazy function: call() has left `args` empty, so it works on the node's arguments itself and
// evaluates the condition and then the chosen branch. The branch writes straight into `r`, type
// included.
void evalIif(const Call& c, KeyValue& r) {
    KeyValue condition;
    c.impl.eval(*c.node.args[0], c.row, condition);
    c.impl.eval(*c.node.args[condition.logical ? 1 : 2], c.row, r);
}
void evalBintoc(const Call& c, KeyValue& r) {
    r.bytes = bintoc(c.args[0].number, c.node.size);
}
void evalSpace(const Call& c, KeyValue& r) {
    r.bytes.assign(c.size(), ' ');
}
// Empty means blanks, tabs and line ends only for text, zero for a number, no day for a date and
// false for a logical value.
void evalEmpty(const Call& c, KeyValue& r) {
    const KeyValue& v = c.args[0];
    switch (v.type) {
    case KeyType::Character:
        r.logical = v.bytes.find_first_not_of(" \t\r\n") == std::string::npos;
        break;
    case KeyType::Numeric:
        r.logical = v.number == 0;
        break;
    case KeyType::Date:
        r.logical = v.julianDay == 0;
        break;
    case KeyType::Logical:
        r.logical = !v.logical;
        break;
    }
}
void evalRecno(const Call& c, KeyValue& r) {
    r.number = c.row.number;
}
// A record without bytes counts as not deleted; the flag is the record's first byte.
void evalDeleted(const Call& c, KeyValue& r) {
    r.logical = !c.row.record.empty() && c.row.record[0] == format::DeletedFlag;
}

// A descending key: text byte by byte, numbers negated, a date as 5231808 less its day number
// (Clipper's constant), a logical value reversed.
void evalDescend(const Call& c, KeyValue& r) {
    const KeyValue& v = c.args[0];
    switch (v.type) {
    case KeyType::Character:
        r.bytes = descended(v.bytes);
        break;
    case KeyType::Numeric:
        // Zero is set apart because negating it would give -0.0, whose bits differ from those of
        // 0.
        r.number = v.number == 0 ? 0 : -v.number;
        break;
    case KeyType::Date:
        // The result is a number and no date, as checkDescend() declares it: day 2451545 gives
        // 2780263, and later days give smaller numbers.
        r.number = 5231808 - v.julianDay;
        break;
    case KeyType::Logical:
        r.logical = !v.logical;
        break;
    }
}
void evalSoundex(const Call& c, KeyValue& r) {
    r.bytes = soundex(c.text(0));
}
void evalChr(const Call& c, KeyValue& r) {
    // Masking takes any number to one byte: 256 gives 0 and -1 gives 255.
    r.bytes.assign(1, static_cast<char>(c.count(0) & 0xFF));
}
void evalAsc(const Call& c, KeyValue& r) {
    // The cast keeps bytes from 0x80 on positive; an empty text gives 0.
    r.number = c.text(0).empty() ? 0 : static_cast<unsigned char>(c.text(0)[0]);
}
void evalReplicate(const Call& c, KeyValue& r) {
    // Appends to a result that call() has cleared. The size is bounded by checkReplicate().
    for (size_t i = 0; i < c.size(); ++i)
        r.bytes += c.text(0);
}

// A character template: each place takes one byte of the text, in capitals where it says '!';
// the result ends with the shorter of the two.
void evalTemplate(const Call& c, KeyValue& r) {
    // The picture holds only 'X' and '!' by now, as checkTextPicture() has rewritten it: "!!XX" on
    // "abcdef" gives "ABcd".
    const std::string& s = c.text(0);
    const std::string& picture = c.node.picture;
    r.bytes = s.substr(0, std::min(s.size(), picture.size()));
    for (size_t i = 0; i < r.bytes.size(); ++i)
        if (picture[i] == '!')
            r.bytes[i] = (*c.impl.upper)[static_cast<unsigned char>(r.bytes[i])];
}

// A number template "999.99": STR() of its width and decimals, and the point kept where the
// template has it even when stars fill the rest.
void evalNumberTemplate(const Call& c, KeyValue& r) {
    const auto decimals = static_cast<int>(c.count(2));
    r.bytes = strNumber(c.args[0].number, c.node.size, decimals, ' ');
    // In "999.99" the width is 6 and the decimals 2, so the point stands at index 6 - 2 - 1 = 3. A
    // number too wide for it thus shows as ***.** and not as six stars.
    if (decimals > 0)
        r.bytes[r.bytes.size() - static_cast<size_t>(decimals) - 1] = '.';
}
void evalTtos(const Call& c, KeyValue& r) {
    r.bytes = dateTimeDigits(c.args[0].julianDay, static_cast<int32_t>(c.args[0].number));
}
// TTOC(t, 1): "YYYYMMDDHHMMSS"; a fraction of a second, which only other programs store, is
// dropped; an empty DateTime gives blanks.
void evalTtoc(const Call& c, KeyValue& r) {
    // Both parts must be 0: a time without a day is not empty and is written with a zero date. The
    // 14 blanks match the width that checkTtoc() gives.
    if (c.args[0].julianDay == 0 && c.args[0].number == 0)
        r.bytes.assign(14, ' ');
    else
        r.bytes = dateTimeDigits(c.args[0].julianDay, static_cast<int32_t>(c.args[0].number))
                      .substr(0, 14);
}

} // namespace

void Expression::Impl::call(const Node& n, const Row& row, KeyValue& out) const {
    Call c{*this, n, row, {}};
    // A lazy function gets an empty `args` and must read the node's arguments. For all others each
    // argument has its slot before evaluation starts, so functions can index the vector freely.
    if (!(n.function->flags & kLazy)) {
        c.args.resize(n.args.size());
        for (size_t i = 0; i < n.args.size(); ++i)
            eval(*n.args[i], row, c.args[i]);
    }
    // The arguments are apart from `out`, which the result is written into afresh.
    cleared(out);
    out.type = keyTypeOf(n.type);
    n.function->evaluate(c, out);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Functions, compiled

Status unsupported(std::string detail) {
    return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, {}, std::move(detail));
}

// A name that is no field of this table: the expression belongs to another table.
Status foreign(std::string detail) {
    return Status::error(ErrorKind::NotSupported, code::ForeignName, {}, std::move(detail));
}

// Declared here because checkTextPicture() looks up UPPER in the table that is defined after it.
const FunctionRule* functionNamed(const std::string& upper);

// Names the program for messages; an unknown writer gives an empty name, which is passed on as it
// is.
std::string writerName(IndexWriter writer) {
    switch (writer) {
    case IndexWriter::FoxPro:
        return "FoxPro";
    case IndexWriter::Harbour:
        return "Harbour";
    case IndexWriter::Clipper:
        return "Clipper";
    case IndexWriter::DBase:
        return "dBASE";
    case IndexWriter::Unknown:
        break;
    }
    return {};
}

// What a check function works on: it reads the compiled arguments and fills in the call's node.
// The arguments still belong to functionCall() and are moved into the node after the check, so a
// check may remove or add some.
struct CallSite {
    Expression::Impl& impl;
    const FunctionRule& rule;
    std::vector<std::unique_ptr<Node>>& args;
    Node& node;

    bool is(size_t i, Type t) const { return i < args.size() && args[i]->type == t; }
    bool given(size_t i) const { return i < args.size(); }
    // False for a missing argument as well as for a constant one; arguments such as 2+1 count as
    // constant because folded() has computed them.
    bool computed(size_t i) const { return given(i) && args[i]->op != Op::Constant; }
    // The value of an argument known while compiling. Nothing comes back for a missing, computed
    // or non-numeric argument alike, so a check that must tell these apart also asks given() or
    // is().
    std::optional<long long> fixed(size_t i) const {
        if (computed(i) || !is(i, Type::Numeric))
            return std::nullopt;
        return wholeNumber(args[i]->constant.number);
    }
    // A fixed width in 0..kMaxWidth (`least` and up).
    std::optional<int> fixedWidth(size_t i, long long least = 0) const {
        const auto v = fixed(i);
        // The upper bound keeps a width read from an index file from asking for huge keys, and
        // makes the cast to int exact.
        if (!v || *v < least || *v > kMaxWidth)
            return std::nullopt;
        return static_cast<int>(*v);
    }
    // The widest the first argument can be; 0 for a call without arguments and for values that are
    // no text.
    size_t width() const { return args.empty() ? 0 : args[0]->width; }
    Status bad() const { return unsupported(msg::expressionArguments(rule.name)); }
    Status refusedIn(Dialect d) const {
        return unsupported(msg::expressionDialect(rule.name, dialectName(d)));
    }
    // Refuses the call once the whole text is read; compiling goes on as if it were evaluated.
    void refuseLater(Status refusal) {
        // Only the first refusal is kept, so the message names the earliest function at fault.
        if (impl.refusal.ok())
            impl.refusal = std::move(refusal);
    }
    void refuseLaterFor(IndexWriter writer) {
        refuseLater(unsupported(msg::expressionWriter(rule.name, writerName(writer))));
    }
    // Settles the result and reports success, so that a check can end with it. Only text can vary
    // in width, whatever the caller passes.
    Status gives(Type type, size_t width = 0, bool varies = false) {
        node.type = type;
        node.width = width;
        node.varies = type == Type::Character && varies;
        return {};
    }
    Status givesSized(int size) {
        // The size that the evaluation pads to and the width that the key is given are set
        // together, so they can't drift apart.
        node.size = size;
        return gives(Type::Character, static_cast<size_t>(size));
    }
    // The call becomes one of `function` (TRANSFORM() of a plain picture).
    Status becomes(const FunctionRule& function) {
        // `rule` stays the one the text named, so messages still say TRANSFORM. The new rule's
        // argument count is not tested again; the caller must have brought the arguments into its
        // form.
        node.function = &function;
        return function.check(*this);
    }
    // Adds a constant argument that the expression's text does not hold, for a rule whose
    // evaluation reads it like a written one.
    void addNumber(double value) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = value;
        args.push_back(constantNode(v));
    }
};

std::array<char, 256> unchangedBytes() {
    std::array<char, 256> map;
    for (size_t b = 0; b < map.size(); ++b)
        map[b] = static_cast<char>(b);
    return map;
}

// `page`'s case mapping kept only for A-Z, a-z and the letters of `national` (UTF-8): every
// other byte stays as it is.
std::optional<std::array<char, 256>> caseOfLetters(const CodePage& page, LetterCase to,
                                                   std::string_view national) {
    // Nothing is returned when the page has no byte-by-byte mapping or can't hold one of the
    // letters; checkCase() then refuses the function.
    const auto full = page.caseMapping(to);
    const auto letters = page.fromUtf8(national);
    if (!full || !letters)
        return std::nullopt;
    std::array<char, 256> map = unchangedBytes();
    // Copies one letter's entry from the page's full mapping, so its partner is the one the code
    // page gives.
    const auto keep = [&](char c) {
        map[static_cast<unsigned char>(c)] = (*full)[static_cast<unsigned char>(c)];
    };
    for (char c = 'A'; c <= 'Z'; ++c) {
        keep(c);
        keep(static_cast<char>(c - 'A' + 'a'));
    }
    for (char c : *letters)
        keep(c);
    return map;
}

// UPPER() and LOWER() as the index's program computes them. FoxPro and dBASE change every
// letter that has a partner in the table's code page. Harbour's German code pages and
// Clipper's German nation module (the order .ntx files in code page 850 are taken in) change
// only A-Z and the umlauts; .ntx files of other code pages are taken in Clipper's plain order,
// whose UPPER() changes A-Z alone.
Status checkCase(CallSite& s, LetterCase to) {
    if (!s.is(0, Type::Character))
        return s.bad();
    const ExpressionScope& scope = s.impl.scope;
    const std::string& page = scope.codePage.name();
    constexpr std::string_view kUmlauts = "ÄÖÜäöü";
    std::optional<std::array<char, 256>> map;
    // Each writer's rule gives a map or leaves it unset. A refusal noted here does not end the
    // check, because names later in the text must still be looked up.
    switch (scope.writer) {
    case IndexWriter::FoxPro:
    case IndexWriter::DBase:
        map = scope.codePage.caseMapping(to);
        break;
    case IndexWriter::Harbour:
        if (!Collation::germanFor(page))
            s.refuseLater(unsupported(msg::expressionHarbourCase(s.rule.name, page)));
        map = caseOfLetters(scope.codePage, to, kUmlauts);
        break;
    case IndexWriter::Clipper:
        map = caseOfLetters(scope.codePage, to, page == "CP850" ? kUmlauts : "");
        break;
    case IndexWriter::Unknown:
        s.refuseLaterFor(scope.writer);
        break;
    }
    // Also without a mapping some map is set below, since a call with constant arguments is
    // evaluated while compiling and would otherwise read an empty optional. Its results are never
    // used: the refusal stops compile() at the end.
    if (!map)
        s.refuseLater(unsupported(msg::expressionCaseMapping(s.rule.name, page)));
    (to == LetterCase::Upper ? s.impl.upper : s.impl.lower) = map ? *map : unchangedBytes();
    // The mapping goes byte for byte, so width and `varies` are those of the argument.
    return s.gives(Type::Character, s.width(), s.args[0]->varies);
}
Status checkUpper(CallSite& s) {
    return checkCase(s, LetterCase::Upper);
}
Status checkLower(CallSite& s) {
    return checkCase(s, LetterCase::Lower);
}
Status checkLeftRight(CallSite& s) {
    if (!s.is(0, Type::Character) || !s.is(1, Type::Numeric))
        return s.bad();
    // A constant count fixes the width: LEFT() of a 20-byte field with 3 gives 3, and with 50
    // gives 20. A computed count can be anything up to the argument's width, so that stays the
    // widest and the result varies.
    const auto k = s.fixed(1);
    const size_t width =
        k ? static_cast<size_t>(std::clamp<long long>(*k, 0, s.width())) : s.width();
    return s.gives(Type::Character, width, s.args[0]->varies || s.computed(1));
}
Status checkSubstr(CallSite& s) {
    if (!s.is(0, Type::Character) || !s.is(1, Type::Numeric) ||
        (s.given(2) && !s.is(2, Type::Numeric)))
        return s.bad();
    // Works out the widest result from the widest argument, in the way evalSubstr() cuts. For a
    // 10-byte field, start 4 leaves 10 - 3 = 7 and a count of 3 brings it down to 3. A computed
    // start or count leaves its limit out and makes the width vary.
    const auto len = static_cast<long long>(s.width());
    long long width = len;
    if (const auto start = s.fixed(1)) {
        const long long pos = *start > 0   ? *start - 1
                              : *start < 0 ? std::max(0LL, len + *start)
                                           : 0;
        width = std::max(0LL, len - pos);
    }
    if (const auto count = s.fixed(2))
        width = std::min(width, std::max(0LL, *count));
    return s.gives(Type::Character, static_cast<size_t>(width),
                   s.args[0]->varies || s.computed(1) || s.computed(2));
}
Status checkTrim(CallSite& s) {
    if (!s.is(0, Type::Character))
        return s.bad();
    // The result varies even for a fixed field, because its blanks differ from record to record;
    // compile() then takes the width from a blank record.
    return s.gives(Type::Character, s.width(), true);
}
Status checkPad(CallSite& s) {
    const auto width = s.fixedWidth(1);
    if (!s.is(0, Type::Character) || !width || (s.given(2) && !s.is(2, Type::Character)))
        return s.bad();
    // The result has this width whatever the argument does, so padding is what turns a varying
    // text into a fixed one.
    return s.givesSized(*width);
}
Status checkStr(CallSite& s) {
    // Without a width the argument's own STR() width is used: a numeric field's length, or 10
    // where a node sets nothing else. It is 0 for DESCEND(), which the test below then refuses.
    const auto width = s.given(1) ? s.fixedWidth(1, 1) : std::optional(s.args[0]->strWidth);
    if (!s.is(0, Type::Numeric) || !width || *width < 1 || (s.given(2) && !s.is(2, Type::Numeric)))
        return s.bad();
    return s.givesSized(*width);
}
Status checkVal(CallSite& s) {
    return s.is(0, Type::Character) ? s.gives(Type::Numeric) : s.bad();
}
Status checkDateText(CallSite& s) {
    return s.is(0, Type::Date) ? s.gives(Type::Character, 8) : s.bad();
}
Status checkCtod(CallSite& s) {
    return s.is(0, Type::Character) ? s.gives(Type::Date) : s.bad();
}
Status checkDatePart(CallSite& s) {
    return s.is(0, Type::Date) ? s.gives(Type::Numeric) : s.bad();
}
Status checkIif(CallSite& s) {
    // Both branches must have one type, as the key's type can't depend on the record. Reading a[1]
    // and a[2] relies on functionCall() having tested the argument count.
    const auto& a = s.args;
    if (!s.is(0, Type::Logical) || a[1]->type != a[2]->type)
        return s.bad();
    s.node.strWidth = a[1]->strWidth;
    s.node.strDecimals = a[1]->strDecimals;
    // Branches of different widths make the result vary even when each is fixed: "A" and "BB" give
    // a widest of 2 and a varying width.
    return s.gives(a[1]->type, std::max(a[1]->width, a[2]->width),
                   a[1]->varies || a[2]->varies || a[1]->width != a[2]->width);
}
Status checkBintoc(CallSite& s) {
    // Four bytes are the default. A second argument that is given but not constant leaves `size`
    // empty and is refused, as the key's width would not be known.
    const auto size = s.given(1) ? s.fixed(1) : std::optional<long long>(4);
    if (!s.is(0, Type::Numeric) || !size || (*size != 1 && *size != 2 && *size != 4))
        return s.bad();
    return s.givesSized(static_cast<int>(*size));
}
Status checkSpace(CallSite& s) {
    const auto width = s.fixedWidth(0);
    return width ? s.givesSized(*width) : s.bad();
}
Status checkEmpty(CallSite& s) {
    return s.gives(Type::Logical);
}
Status checkRecno(CallSite& s) {
    return s.gives(Type::Numeric);
}
Status checkDeleted(CallSite& s) {
    // Noted for the whole expression, so that users of the index can ask whether a key depends on
    // the deletion flag.
    s.impl.usesDeleted = true;
    return s.gives(Type::Logical);
}

// DESCEND() is Clipper's; a dBASE program may have one of its own.
Status checkDescend(CallSite& s) {
    // The dialect is the table's and is refused at once, unlike a writer, which is refused only
    // after the whole text is read.
    const Dialect d = s.impl.scope.dialect;
    if (d == Dialect::DBase4 || d == Dialect::DBase7)
        return s.refusedIn(d);
    switch (s.args[0]->type) {
    case Type::Character:
        return s.gives(Type::Character, s.width(), s.args[0]->varies);
    case Type::Logical:
        return s.gives(Type::Logical);
    // Numbers and dates both end here, since evalDescend() gives a number for either. A DateTime
    // can't arrive, as functionCall() refuses it.
    default:
        s.node.strWidth = 0; // Clipper's STR() of it takes SET DECIMALS: a width must be given
        return s.gives(Type::Numeric);
    }
}
// SOUNDEX() as Clipper and Harbour compute it; dBASE and FoxPro spell it differently for bytes
// that are no letters.
Status checkSoundex(CallSite& s) {
    const IndexWriter writer = s.impl.scope.writer;
    if (writer != IndexWriter::Clipper && writer != IndexWriter::Harbour)
        s.refuseLaterFor(writer);
    return s.is(0, Type::Character) ? s.gives(Type::Character, 4) : s.bad();
}
Status checkChr(CallSite& s) {
    return s.is(0, Type::Numeric) ? s.gives(Type::Character, 1) : s.bad();
}
Status checkAsc(CallSite& s) {
    return s.is(0, Type::Character) ? s.gives(Type::Numeric) : s.bad();
}
Status checkReplicate(CallSite& s) {
    const auto times = s.fixedWidth(1);
    // The product is limited and not just the count, because the key is as long as both together:
    // a 10-byte text may be repeated 6553 times.
    if (!s.is(0, Type::Character) || !times ||
        s.width() * static_cast<size_t>(*times) > static_cast<size_t>(kMaxWidth))
        return s.bad();
    s.node.size = *times;
    return s.gives(Type::Character, s.width() * static_cast<size_t>(*times), s.args[0]->varies);
}
Status checkTtos(CallSite& s) {
    return s.is(0, Type::DateTime) ? s.gives(Type::Character, 17) : s.bad();
}
// Only TTOC(t, 1) is the same wherever it is set; the other forms follow SET DATE and SET HOURS.
// Harbour's TTOC() is another function altogether, also in its indexes of FoxPro tables.
Status checkTtoc(CallSite& s) {
    if (s.impl.scope.dialect != Dialect::VisualFoxPro)
        return s.refusedIn(s.impl.scope.dialect);
    if (s.impl.scope.writer != IndexWriter::FoxPro)
        s.refuseLaterFor(s.impl.scope.writer);
    // An argument that is not constant gives an empty optional, which is unequal to 1 and so is
    // refused as well.
    if (!s.is(0, Type::DateTime) || s.fixed(1) != 1)
        return s.bad();
    return s.gives(Type::Character, 14);
}

// Template places are bytes: in a code page without a case mapping (a multi-byte one) they are
// not the characters Harbour counts.
Status checkTemplate(CallSite& s) {
    // Run for every template, with or without '!', because evalTemplate() uses the upper-case map
    // that checkUpper() sets. The width it gives is replaced by the shorter of text and picture.
    DBF_TRY(checkUpper(s));
    return s.gives(Type::Character, std::min(s.width(), s.node.picture.size()), s.args[0]->varies);
}
Status checkNumberTemplate(CallSite& s) {
    // Reads the width without a test: this rule is not in the table of names and is reached only
    // from checkNumberPicture(), which has just added it as a constant.
    return s.givesSized(static_cast<int>(*s.fixed(1)));
}

const FunctionRule kTemplate{"TRANSFORM", 1, 1, checkTemplate, evalTemplate};
const FunctionRule kNumberTemplate{"TRANSFORM", 3, 3, checkNumberTemplate, evalNumberTemplate};

// A character picture: "@!" alone, or a template of 9, X and ! after an optional "@! ".
Status checkTextPicture(CallSite& s, std::string_view picture) {
    bool capitals = false;
    // "@!" must stand alone or be followed by a blank; otherwise it stays in the picture and is
    // refused below. Up to three bytes are removed, so "@! XX" leaves "XX" and "@!" leaves
    // nothing.
    if (picture.substr(0, 2) == "@!" && (picture.size() == 2 || picture[2] == ' ')) {
        capitals = true;
        picture.remove_prefix(std::min<size_t>(picture.size(), 3));
    }
    if (capitals && picture.empty()) {
        // UPPER takes one argument, so the picture goes first. Its text lives on in node.picture,
        // which `picture` views.
        s.args.pop_back();
        return s.becomes(*functionNamed("UPPER"));
    }
    if (picture.empty() || picture.find_first_not_of("9Xx!") != std::string_view::npos)
        return unsupported(msg::expressionPicture(s.impl.scope.codePage.toUtf8(s.node.picture)));
    s.args.pop_back();
    // Copied before node.picture is assigned, since `picture` is a view into that very string. 9,
    // X and x all let the byte through; after "@!" every place makes capitals, so "@! X9" becomes
    // "!!".
    std::string places(picture);
    for (char& c : places)
        c = capitals || c == '!' ? '!' : 'X';
    s.node.picture = places;
    return s.becomes(kTemplate);
}

// A number picture: nines, and a point followed by nines.
Status checkNumberPicture(CallSite& s, std::string_view picture) {
    const size_t point = picture.find('.');
    const std::string_view whole = picture.substr(0, point);
    const std::string_view decimals =
        point == std::string_view::npos ? std::string_view() : picture.substr(point + 1);
    const auto nines = [](std::string_view p) {
        return p.find_first_not_of('9') == std::string_view::npos;
    };
    // Refuses ".99", "999." and anything but nines and one point, such as grouping commas. The
    // limit of 15 decimals is the one that strDecimals() applies.
    if (whole.empty() || !nines(whole) || !nines(decimals) ||
        (point != std::string_view::npos && decimals.empty()) || decimals.size() > 15 ||
        picture.size() > 64)
        return unsupported(msg::expressionPicture(s.impl.scope.codePage.toUtf8(s.node.picture)));
    // The picture argument gives way to two numbers: "999.99" leaves the value, 6 for the width
    // and 2 for the decimals, in the order evalNumberTemplate() reads them.
    s.args.pop_back();
    s.addNumber(static_cast<double>(picture.size()));
    s.addNumber(static_cast<double>(decimals.size()));
    return s.becomes(kNumberTemplate);
}

Status checkTransform(CallSite& s) {
    if (!s.is(1, Type::Character) || s.computed(1))
        return s.bad();
    // The text is copied into the node because the argument that holds it is dropped while the
    // picture is still being read.
    s.node.picture = s.args[1]->constant.bytes;
    if (s.is(0, Type::Character))
        return checkTextPicture(s, s.node.picture);
    if (s.is(0, Type::Numeric))
        return checkNumberPicture(s, s.node.picture);
    return s.bad();
}
// The functions the language knows. TRANSFORM has no evaluation of its own: its check either fails
// or makes the call one of another rule. No two names of four or more letters share their first
// four; a new one that did would lose that abbreviation to the earlier entry.
const FunctionRule kFunctions[] = {
    {"UPPER", 1, 1, checkUpper, evalUpper},
    {"LOWER", 1, 1, checkLower, evalLower},
    {"LEFT", 2, 2, checkLeftRight, evalLeft},
    {"RIGHT", 2, 2, checkLeftRight, evalRight},
    {"SUBSTR", 2, 3, checkSubstr, evalSubstr},
    {"TRIM", 1, 1, checkTrim, evalRtrim},
    {"RTRIM", 1, 1, checkTrim, evalRtrim},
    {"LTRIM", 1, 1, checkTrim, evalLtrim},
    {"ALLTRIM", 1, 1, checkTrim, evalAlltrim},
    {"PADL", 2, 3, checkPad, evalPadl},
    {"PADR", 2, 3, checkPad, evalPadr},
    {"PADC", 2, 3, checkPad, evalPadc},
    {"STR", 1, 3, checkStr, evalStr},
    {"STRZERO", 1, 3, checkStr, evalStrzero},
    {"VAL", 1, 1, checkVal, evalVal},
    {"DTOS", 1, 1, checkDateText, evalDtos},
    {"DTOC", 1, 1, checkDateText, evalDtoc},
    {"CTOD", 1, 1, checkCtod, evalCtod},
    {"YEAR", 1, 1, checkDatePart, evalYear},
    {"MONTH", 1, 1, checkDatePart, evalMonth},
    {"DAY", 1, 1, checkDatePart, evalDay},
    {"IIF", 3, 3, checkIif, evalIif, kLazy},
    {"IF", 3, 3, checkIif, evalIif, kLazy},
    {"BINTOC", 1, 2, checkBintoc, evalBintoc},
    {"SPACE", 1, 1, checkSpace, evalSpace},
    {"EMPTY", 1, 1, checkEmpty, evalEmpty},
    {"RECNO", 0, 0, checkRecno, evalRecno, kPerRecord},
    {"DELETED", 0, 0, checkDeleted, evalDeleted, kPerRecord},
    {"DESCEND", 1, 1, checkDescend, evalDescend},
    {"SOUNDEX", 1, 1, checkSoundex, evalSoundex},
    {"CHR", 1, 1, checkChr, evalChr},
    {"ASC", 1, 1, checkAsc, evalAsc},
    {"REPLICATE", 2, 2, checkReplicate, evalReplicate},
    {"TRANSFORM", 2, 2, checkTransform, nullptr},
    {"TTOS", 1, 1, checkTtos, evalTtos, kTakesDateTime},
    {"HB_TTOS", 1, 1, checkTtos, evalTtos, kTakesDateTime},
    {"TTOC", 2, 2, checkTtoc, evalTtoc, kTakesDateTime},
};

// A function by name; as in FoxPro and dBASE, the first four letters of a longer name do.
const FunctionRule* functionNamed(const std::string& upper) {
    const FunctionRule* abbreviated = nullptr;
    for (const FunctionRule& f : kFunctions) {
        const std::string_view name = f.name;
        // A full name wins at once, wherever it stands in the table, over an abbreviation met
        // before it.
        if (name == upper)
            return &f;
        // "REPL" and "REPLI" both find REPLICATE, while "REP" is too short and finds nothing. Of
        // several candidates the first in the table is kept.
        if (upper.size() >= 4 && name.size() > upper.size() &&
            name.substr(0, upper.size()) == upper)
            abbreviated = abbreviated ? abbreviated : &f;
    }
    return abbreviated;
}

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { End, Name, Number, String, Date, Logical, DotOp, Symbol };

// One piece of the expression's text. `kind` says which of the values are set; a Number keeps its
// text as well, because the digits after the point decide what STR() makes of it.
struct Token {
    Tok kind = Tok::End;
    std::string text; // Name, DotOp (upper case, no dots), Symbol, String contents
    double number = 0;
    int32_t day = 0;
    bool logical = false;
    size_t position = 0; // 1-based, for messages
};

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// {^YYYY-MM-DD}, the one date literal that does not depend on SET DATE; 0 for any other.
int32_t strictDate(std::string_view s) {
    // Tests the fixed layout, such as ^2024-02-29, before any part is converted; a day that the
    // month does not have then fails in validDay().
    if (s.size() != 11 || s[0] != '^' || s[5] != '-' || s[8] != '-' || !allDigits(s.substr(1, 4)) ||
        !allDigits(s.substr(6, 2)) || !allDigits(s.substr(9, 2)))
        return 0;
    return validDay(digitsValue(s.substr(1, 4)), digitsValue(s.substr(6, 2)),
                    digitsValue(s.substr(9, 2)));
}

// Turns the text into a tree by recursive descent, one method for each level of binding: .OR.
// loosest, then .AND., .NOT., comparisons, + and -, * and /, signs, and single values. Each level
// reads its operands from the next, checks their types and folds constants on the way back, so
// that every node handed up has its type, width and value settled.
class Parser {
public:
    Parser(std::string_view text, Expression::Impl& impl) : text_(text), impl_(impl) {}

    Result<std::unique_ptr<Node>> parse() {
        DBF_TRY(tokenize());
        auto node = orExpr();
        if (!node)
            return node.status();
        // Whatever is left after a complete expression is an error; a second comparison, as in A =
        // B = C, ends here too.
        if (peek().kind != Tok::End)
            return unreadable(peek());
        return node;
    }

private:
    using NodeResult = Result<std::unique_ptr<Node>>;

    Status tokenize() {
        size_t i = 0;
        while (true) {
            while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i])))
                ++i;
            Token t;
            t.position = i + 1;
            // The list always ends with an End token, which peek() and take() rely on to stay
            // inside it. Its position lies just after the text, so a message about an early end
            // points there.
            if (i >= text_.size()) {
                tokens_.push_back(t);
                return {};
            }
            DBF_TRY(scan(i, t));
            tokens_.push_back(std::move(t));
        }
    }

    // One token from text_[i], moving `i` past it.
    Status scan(size_t& i, Token& t) const {
        const char c = text_[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
            return scanName(i, t);
        // Tested before the lone point, so that .5 is a number while .T. and .AND. go on to
        // scanDotWord().
        if (isDigit(c) || (c == '.' && i + 1 < text_.size() && isDigit(text_[i + 1])))
            return scanNumber(i, t);
        if (c == '.')
            return scanDotWord(i, t);
        if (c == '"' || c == '\'' || c == '[')
            return scanString(i, t);
        if (c == '{')
            return scanDate(i, t);
        return scanSymbol(i, t);
    }

    // Names are made upper case here once, so functions, fields and aliases match in any case.
    Status scanName(size_t& i, Token& t) const {
        const size_t start = i;
        while (i < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[i])) || text_[i] == '_'))
            ++i;
        t.kind = Tok::Name;
        t.text = upperAscii(text_.substr(start, i - start));
        return {};
    }

    Status scanNumber(size_t& i, Token& t) const {
        const size_t start = i;
        while (i < text_.size() && (isDigit(text_[i]) || text_[i] == '.'))
            ++i;
        t.text = text_.substr(start, i - start);
        // The loop takes digits and points alike, and a second point shows only now: 1.5.2 is
        // refused as a whole instead of being split in two.
        if (std::count(t.text.begin(), t.text.end(), '.') > 1)
            return unreadable(t);
        t.kind = Tok::Number;
        t.number = std::strtod(t.text.c_str(), nullptr);
        return {};
    }

    // .T. .F. .Y. .N. and .AND. .OR. .NOT.
    Status scanDotWord(size_t& i, Token& t) const {
        const size_t close = text_.find('.', i + 1);
        if (close == std::string_view::npos)
            return unreadable(t);
        const std::string word = upperAscii(text_.substr(i + 1, close - i - 1));
        // The index moves past the closing point before the word is judged, which does no harm: an
        // unknown word ends the parse.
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
        return {};
    }

    Status scanString(size_t& i, Token& t) const {
        // Either quote or a pair of square brackets encloses a string. There is no escape: the
        // first closing mark ends it, and the other kinds may stand inside.
        const char closing = text_[i] == '[' ? ']' : text_[i];
        const size_t close = text_.find(closing, i + 1);
        if (close == std::string_view::npos)
            return unreadable(t);
        t.kind = Tok::String;
        t.text = text_.substr(i + 1, close - i - 1);
        i = close + 1;
        return {};
    }

    Status scanDate(size_t& i, Token& t) const {
        const size_t close = text_.find('}', i + 1);
        if (close == std::string_view::npos)
            return unreadable(t);
        const std::string_view inside = trimLeft(trimRight(text_.substr(i + 1, close - i - 1)));
        t.kind = Tok::Date;
        // Empty braces are the empty date, day 0. With anything inside, 0 means that it was no
        // strict date, so {02/03/99}, which depends on SET DATE, is refused.
        if (!inside.empty() && (t.day = strictDate(inside)) == 0)
            return unreadable(t);
        i = close + 1;
        return {};
    }

    Status scanSymbol(size_t& i, Token& t) const {
        static constexpr std::string_view kTwo[] = {"==", "<>", "!=", "<=", ">=", "->"};
        const std::string_view two = text_.substr(i, 2);
        t.kind = Tok::Symbol;
        // Pairs are tried before single characters, or <= would be read as < and then =. At the
        // end of the text only one character is left and no pair matches.
        if (std::find(std::begin(kTwo), std::end(kTwo), two) != std::end(kTwo)) {
            t.text = two;
            i += 2;
        } else if (std::strchr("+-*/()=<>#$!,", text_[i])) {
            t.text = std::string(1, text_[i]);
            ++i;
        } else {
            return unreadable(t);
        }
        return {};
    }

    const Token& peek() const { return tokens_[next_]; }
    // Never steps beyond the End token, so an expression that breaks off gives End again and again
    // until some level refuses it.
    const Token& take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }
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

    // Sets what all operators share. A text varies when any operand does; its width stays 0 here
    // and is for the caller to set.
    static std::unique_ptr<Node> make(Op op, Type type, std::vector<std::unique_ptr<Node>> args) {
        auto n = std::make_unique<Node>();
        n->op = op;
        n->type = type;
        n->args = std::move(args);
        n->varies = type == Type::Character && std::any_of(n->args.begin(), n->args.end(),
                                                           [](const auto& a) { return a->varies; });
        return n;
    }
    static std::vector<std::unique_ptr<Node>> pair(std::unique_ptr<Node> a,
                                                   std::unique_ptr<Node> b) {
        std::vector<std::unique_ptr<Node>> v;
        v.push_back(std::move(a));
        // An operator with one operand passes null for the second, so its node has a single
        // argument and eval() evaluates no other.
        if (b)
            v.push_back(std::move(b));
        return v;
    }

    // A node without fields, RECNO() or DELETED() below it is computed once, here.
    std::unique_ptr<Node> folded(std::unique_ptr<Node> n) const {
        // Fields, RECNO() and DELETED() have no arguments and would pass the test below as
        // constant, so they are sorted out by name first.
        if (n->op == Op::Field || (n->op == Op::Call && (n->function->flags & kPerRecord)))
            return n;
        // One argument that is not constant stops folding, even where it could not matter, as in
        // .T. .OR. X.
        for (const auto& a : n->args)
            if (a->op != Op::Constant)
                return n;
        KeyValue value;
        // The empty row is never read. Folding does more than save time: checks such as fixed()
        // see a written 2+1 as the constant 3.
        impl_.eval(*n, Row{}, value);
        n->constant = std::move(value);
        n->op = Op::Constant;
        n->args.clear();
        return n;
    }

    // Runs a step of the descent that can nest; the text comes from an index file, so how
    // deep it nests is bounded before the stack is.
    template <class Step> NodeResult nested(Step step) {
        // Every way back into the descent passes here: orExpr() for brackets and arguments,
        // notExpr() and unary() for themselves. The outermost expression takes one of the 100
        // levels, so 99 nested brackets are read and one more is refused.
        if (depth_ >= kMaxDepth)
            return unsupported(msg::expressionTooDeep());
        ++depth_;
        auto result = (this->*step)();
        // Steps return their errors as values, so the count comes down on failure as well.
        --depth_;
        return result;
    }

    NodeResult orExpr() { return nested(&Parser::disjunction); }

    NodeResult disjunction() {
        auto left = andExpr();
        // The loop makes the operator group from the left. An error on the left ends it and is
        // returned as it is; types are tested only after both sides have been read.
        while (left && takeDotOp("OR")) {
            auto right = andExpr();
            if (!right)
                return right;
            if ((*left)->type != Type::Logical || (*right)->type != Type::Logical)
                return wrongTypes(".OR.");
            left = folded(make(Op::Or, Type::Logical, pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    // Works as disjunction() does, one level tighter, so A .OR. B .AND. C takes B and C together.
    NodeResult andExpr() {
        auto left = notExpr();
        while (left && takeDotOp("AND")) {
            auto right = notExpr();
            if (!right)
                return right;
            if ((*left)->type != Type::Logical || (*right)->type != Type::Logical)
                return wrongTypes(".AND.");
            left = folded(make(Op::And, Type::Logical, pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    NodeResult notExpr() {
        if (takeDotOp("NOT") || takeSymbol("!")) {
            // The operand may itself begin with .NOT. and reaches down to a whole comparison, so
            // .NOT. A = B negates the result of A = B.
            auto operand = nested(&Parser::notExpr);
            if (!operand)
                return operand;
            if ((*operand)->type != Type::Logical)
                return wrongTypes(".NOT.");
            return folded(make(Op::Not, Type::Logical, pair(std::move(*operand), nullptr)));
        }
        return relation();
    }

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
        // A symbol that is no comparison, such as a closing bracket or a comma, belongs to a level
        // above and is left in place.
        if (rel == std::end(kRelations) && op != "$")
            return left;
        take();
        auto right = sum();
        if (!right)
            return right;
        const Type a = (*left)->type, b = (*right)->type;
        // `$` is handled and returned first, because `rel` points past the table for it and is
        // read below.
        if (op == "$") {
            if (a != Type::Character || b != Type::Character)
                return wrongTypes(op);
            return folded(
                make(Op::Contains, Type::Logical, pair(std::move(*left), std::move(*right))));
        }
        const bool ordered =
            rel->second != Cmp::Equal && rel->second != Cmp::Exact && rel->second != Cmp::NotEqual;
        // Operands must have one type, with no conversion. Logical values can be compared for
        // equality only, and a DateTime not at all.
        if (a != b || a == Type::DateTime || (a == Type::Logical && ordered))
            return wrongTypes(op);
        auto n = make(Op::Compare, Type::Logical, pair(std::move(*left), std::move(*right)));
        n->cmp = rel->second;
        return folded(std::move(n));
    }

    // The node of `left` + or - `right`, or nothing when their types do not go together.
    static std::unique_ptr<Node> sumOf(bool plus, std::unique_ptr<Node>& left,
                                       std::unique_ptr<Node>& right) {
        const Type a = left->type, b = right->type;
        if (a == Type::Character && b == Type::Character) {
            // Taken before the operands are moved into the new node and can no longer be read.
            const size_t width = left->width + right->width;
            auto n = make(plus ? Op::Concat : Op::ConcatTrimmed, Type::Character,
                          pair(std::move(left), std::move(right)));
            n->width = width;
            return n;
        }
        if (a == Type::Numeric && b == Type::Numeric)
            return make(plus ? Op::Add : Op::Subtract, Type::Numeric,
                        pair(std::move(left), std::move(right)));
        // A date takes a number of days with + or -; two dates can only be subtracted, and that
        // gives a number. A number less a date matches no case and is refused.
        if (a == Type::Date && (b == Type::Numeric || (!plus && b == Type::Date)))
            return make(plus ? Op::Add : Op::Subtract, b == Type::Date ? Type::Numeric : Type::Date,
                        pair(std::move(left), std::move(right)));
        if (plus && a == Type::Numeric && b == Type::Date)
            return make(Op::Add, Type::Date, pair(std::move(left), std::move(right)));
        return nullptr;
    }

    NodeResult sum() {
        auto left = product();
        while (left && peek().kind == Tok::Symbol && (peek().text == "+" || peek().text == "-")) {
            const bool plus = take().text == "+";
            auto right = product();
            if (!right)
                return right;
            // The operands are passed by reference and moved out only when their types fit.
            auto n = sumOf(plus, *left, *right);
            if (!n)
                return wrongTypes(plus ? "+" : "-");
            left = folded(std::move(n));
        }
        return left;
    }

    NodeResult product() {
        auto left = unary();
        while (left && peek().kind == Tok::Symbol && (peek().text == "*" || peek().text == "/")) {
            const std::string op = take().text;
            auto right = unary();
            if (!right)
                return right;
            if ((*left)->type != Type::Numeric || (*right)->type != Type::Numeric)
                return wrongTypes(op);
            left = folded(make(op == "*" ? Op::Multiply : Op::Divide, Type::Numeric,
                               pair(std::move(*left), std::move(*right))));
        }
        return left;
    }

    NodeResult unary() {
        if (takeSymbol("+"))
            return nested(&Parser::unary);
        // Folding makes -3 a constant like 3, so SUBSTR(NAME, -3) has a start that is known while
        // compiling and thus a fixed width.
        if (takeSymbol("-")) {
            auto operand = nested(&Parser::unary);
            if (!operand)
                return operand;
            if ((*operand)->type != Type::Numeric)
                return wrongTypes("-");
            return folded(make(Op::Negate, Type::Numeric, pair(std::move(*operand), nullptr)));
        }
        return primary();
    }

    // Called for the four literal kinds only, with dates as the remaining case. The decimals come
    // from how the number was written: 12.50 has two, so STR() without decimals shows both.
    static std::unique_ptr<Node> literal(const Token& t) {
        KeyValue v;
        switch (t.kind) {
        case Tok::Number: {
            v.type = KeyType::Numeric;
            v.number = t.number;
            auto n = constantNode(v);
            const size_t point = t.text.find('.');
            n->strDecimals =
                point == std::string::npos ? 0 : static_cast<int>(t.text.size() - point - 1);
            return n;
        }
        case Tok::String:
            v.type = KeyType::Character;
            v.bytes = t.text;
            return constantNode(v, t.text.size());
        case Tok::Logical:
            v.type = KeyType::Logical;
            v.logical = t.logical;
            return constantNode(v);
        default:
            v.type = KeyType::Date;
            v.julianDay = t.day;
            return constantNode(v);
        }
    }

    NodeResult primary() {
        // A copy, since more tokens are taken while this one is still needed for its text and
        // position.
        const Token t = take();
        switch (t.kind) {
        case Tok::Number:
        case Tok::String:
        case Tok::Logical:
        case Tok::Date:
            return literal(t);
        case Tok::Symbol:
            if (t.text == "(") {
                auto inner = orExpr();
                // The error names the token found in place of the bracket. An error inside the
                // brackets is returned unchanged.
                if (inner && !takeSymbol(")"))
                    return unreadable(peek());
                return inner;
            }
            return unreadable(t);
        case Tok::Name:
            return named(t);
        default:
            return unreadable(t);
        }
    }

    // A call, ALIAS->FIELD or a field.
    NodeResult named(const Token& t) {
        // A bracket decides: a name before it is always a function, even when a field is called
        // the same.
        if (takeSymbol("("))
            return functionCall(t);
        if (!takeSymbol("->"))
            return fieldNamed(t);
        const Token name = take();
        if (name.kind != Tok::Name)
            return unreadable(name);
        // Only the table's own alias, FIELD and _FIELD refer to this table; any other prefix marks
        // the expression as belonging to another one.
        if (t.text != "FIELD" && t.text != "_FIELD" && t.text != upperAscii(impl_.scope.alias))
            return foreign(msg::expressionOtherTable(impl_.scope.codePage.toUtf8(t.text)));
        return fieldNamed(name);
    }

    // The types a key can be built from; a field of any other kind has none and is refused by
    // fieldNamed().
    static std::optional<Type> typeOfField(FieldKind kind) {
        switch (kind) {
        case FieldKind::Character:
            return Type::Character;
        case FieldKind::Date:
            return Type::Date;
        case FieldKind::DateTime:
            return Type::DateTime;
        case FieldKind::Logical:
            return Type::Logical;
        case FieldKind::Numeric:
        case FieldKind::Integer:
        case FieldKind::Double:
        case FieldKind::Currency:
            return Type::Numeric;
        default:
            return std::nullopt;
        }
    }

    // The field `name` (upper case) names: by its name in the header, else by its long name.
    const Field* fieldCalled(const std::string& name) const {
        const std::vector<Field>& fields = impl_.scope.fields;
        // All header names are tried before any long name, so a long name that equals another
        // field's header name does not hide it.
        for (const Field& f : fields)
            if (upperAscii(f.name) == name)
                return &f;
        if (!impl_.scope.longNames)
            return nullptr;
        const std::vector<std::string>& longNames = impl_.scope.longNames();
        // The two lists go by position, and the shorter one ends the search, so a list of long
        // names that is too short or too long does no harm.
        for (size_t i = 0; i < longNames.size() && i < fields.size(); ++i)
            if (upperAscii(longNames[i]) == name)
                return &fields[i];
        return nullptr;
    }

    NodeResult fieldNamed(const Token& t) {
        const Field* named = fieldCalled(t.text);
        if (!named)
            return foreign(msg::expressionNameUnknown(impl_.scope.codePage.toUtf8(t.text)));
        const Field& f = *named;
        const auto type = typeOfField(f.kind);
        if (!type)
            return unsupported(msg::expressionFieldType(f.name, f.type));
        // Refused because readField() reads the field's bytes alone and would take a null for a
        // value.
        if (f.nullable)
            return unsupported(msg::expressionNullableField(f.name));
        auto n = std::make_unique<Node>();
        n->op = Op::Field;
        n->field = &f;
        n->type = *type;
        // Numeric fields give STR() their own length; the other number kinds keep the default
        // width of 10. The node is not folded, as its value changes with each record.
        n->width = f.kind == FieldKind::Character ? f.length : 0;
        if (f.kind == FieldKind::Numeric)
            n->strWidth = static_cast<int>(f.length);
        n->strDecimals = f.decimals;
        return n;
    }

    Result<std::vector<std::unique_ptr<Node>>> arguments() {
        std::vector<std::unique_ptr<Node>> args;
        // Empty brackets are valid here; whether the function allows them is for functionCall() to
        // judge.
        if (takeSymbol(")"))
            return args;
        do {
            auto arg = orExpr();
            if (!arg)
                return arg.status();
            args.push_back(std::move(*arg));
        } while (takeSymbol(","));
        if (!takeSymbol(")"))
            return unreadable(peek());
        return args;
    }

    NodeResult functionCall(const Token& name) {
        // The arguments are read before the function's name is looked up, so a field of another
        // table inside an unknown function is reported as that.
        auto args = arguments();
        if (!args)
            return args.status();
        const FunctionRule* rule = functionNamed(name.text);
        if (!rule)
            return unsupported(
                msg::expressionFunctionUnknown(impl_.scope.codePage.toUtf8(name.text)));
        auto n = std::make_unique<Node>();
        n->op = Op::Call;
        n->function = rule;
        CallSite site{impl_, *rule, *args, *n};
        const bool dateTime = std::any_of(args->begin(), args->end(),
                                          [](const auto& a) { return a->type == Type::DateTime; });
        // The count is tested before the rule's check runs, as the checks read their required
        // arguments without asking whether they are there.
        if (args->size() < rule->minArgs || args->size() > rule->maxArgs ||
            (dateTime && !(rule->flags & kTakesDateTime)))
            return site.bad();
        DBF_TRY(rule->check(site));
        // Moved only after the check, which works on the list through CallSite and may have
        // changed it. The node's function may be another by now as well, and folding goes by the
        // new one.
        n->args = std::move(*args);
        return folded(std::move(n));
    }

    std::string_view text_;
    Expression::Impl& impl_;
    std::vector<Token> tokens_;
    size_t next_ = 0;
    static constexpr int kMaxDepth = 100;
    int depth_ = 0;
};

} // namespace

Result<Expression> Expression::compile(std::string_view text, const ExpressionScope& scope) {
    auto impl = std::make_shared<Impl>();
    // The scope is copied before parsing because the nodes point into its field list. They stay
    // valid as long as Impl does.
    impl->scope = scope;
    Parser parser(text, *impl);
    auto root = parser.parse();
    if (!root)
        return root.status();
    // Looked at only after parsing succeeded, so an unreadable text or a foreign name is reported
    // in preference to a function that is computed differently.
    if (!impl->refusal.ok())
        return impl->refusal;
    impl->root = std::move(*root);
    // Such a root is always a bare field: no operator or function gives a DateTime, and brackets
    // or a plus sign return the field's node itself. That is why `field` can be read for the
    // message.
    if (impl->root->type == Type::DateTime) // how a DateTime key is stored is not certain
        return unsupported(
            msg::expressionFieldType(impl->root->field->name, impl->root->field->type));
    impl->width = impl->root->width;
    if (impl->root->varies) {
        // xBase fixes such a key's width by evaluating it on the blank record past the end.
        size_t length = 1;
        // The blank record reaches to the end of the furthest field, so every field reads as
        // blanks. It starts at 1 for the byte of the deletion flag, which precedes the fields.
        for (const Field& f : impl->scope.fields)
            length = std::max<size_t>(length, f.offset + f.length);
        const std::string blankRecord(length, ' ');
        KeyValue blank;
        impl->eval(*impl->root, Row{blankRecord, 0}, blank);
        // For TRIM(NAME)+"X" the blank record gives "X", so the key is 1 byte wide and evaluate()
        // cuts every longer result to that.
        impl->width = blank.bytes.size();
    }
    return Expression(std::move(impl));
}

KeyType Expression::type() const {
    return keyTypeOf(impl_->root->type);
}

// In bytes; 0 for keys that are no text. For a varying expression it is the width found on the
// blank record, not the widest possible one.
size_t Expression::width() const {
    return impl_->width;
}

// Tells that the tree can give texts of other lengths than width(); evaluate() still hides this by
// cutting and padding.
bool Expression::widthVaries() const {
    return impl_->root->varies;
}

bool Expression::usesDeleted() const {
    return impl_->usesDeleted;
}

// For single keys; a walk over many records does better with the form below, which reuses one
// value's buffer.
KeyValue Expression::evaluate(std::string_view record, uint32_t number) const {
    KeyValue out;
    evaluate(record, number, out);
    return out;
}

void Expression::evaluate(std::string_view record, uint32_t number, KeyValue& out) const {
    // Clearing comes first because reading a field sets only the members of its own type, and the
    // rest would keep what the previous record left.
    cleared(out);
    impl_->eval(*impl_->root, Row{record, number}, out);
    // Every text key leaves with exactly the compiled width, cut or filled with blanks on the
    // right.
    if (out.type == KeyType::Character)
        out.bytes.resize(impl_->width, ' ');
}

} // namespace dbf::index
