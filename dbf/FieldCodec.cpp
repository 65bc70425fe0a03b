// SPDX-License-Identifier: MIT
#include "FieldCodec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Bytes.h"
#include "ErrorCodes.h"
#include "Format.h"
#include "Messages.h"

namespace dbf {
namespace {

constexpr int64_t MsPerDay = 86400000;
constexpr int64_t JdnFirstDay = 1721426; // 0001-01-01
constexpr int64_t JdnLastDay = 5373484;  // 9999-12-31

bool isBlankByte(char c) {
    return c == ' ' || c == '\0';
}

// Fields are padded, often by more than they hold: blanks (spaces and zeros) are found eight
// bytes at a time. The bytes of the word at `p` that are not blank, each nonzero; the others
// zero.
constexpr uint64_t kSpaces = 0x2020202020202020u;
uint64_t nonBlankBytes(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word | kSpaces) ^ kSpaces;
}

// How many of the first (or last) bytes in memory of a word of nonBlankBytes are zero.
constexpr bool kLittle = std::endian::native == std::endian::little;
int zerosFirst(uint64_t bytes) {
    return (kLittle ? std::countr_zero(bytes) : std::countl_zero(bytes)) / 8;
}
int zerosLast(uint64_t bytes) {
    return (kLittle ? std::countl_zero(bytes) : std::countr_zero(bytes)) / 8;
}

// Whole words first, then the blanks of the first word with any text found at once: numbers
// are padded on the left.
std::string_view trimmedLeft(std::string_view s) {
    while (s.size() >= sizeof(uint64_t)) {
        const uint64_t text = nonBlankBytes(s.data());
        if (text != 0) {
            s.remove_prefix(zerosFirst(text));
            return s;
        }
        s.remove_prefix(sizeof(uint64_t));
    }
    while (!s.empty() && isBlankByte(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trimmed(std::string_view s) {
    return trimmedRight(trimmedLeft(s));
}

bool allOf(std::string_view s, char c) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool validDate(int y, int m, int d) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    // Without a branch for each test: which years are leap years is not to be guessed.
    const bool leap = (y % 4 == 0) & ((y % 100 != 0) | (y % 400 == 0));
    return d <= days[m - 1] + ((m == 2) & leap);
}

int64_t jdnOf(const Date& date) {
    int64_t a = (14 - date.month) / 12;
    int64_t y = date.year + 4800 - a;
    int64_t m = date.month + 12 * a - 3;
    return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

Date dateOfJdn(int64_t j) {
    int64_t f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
    int64_t e = 4 * f + 3;
    int64_t g = (e % 1461) / 4;
    int64_t h = 5 * g + 2;
    Date d;
    d.day = static_cast<int>((h % 153) / 5 + 1);
    d.month = static_cast<int>((h / 153 + 2) % 12 + 1);
    d.year = static_cast<int>(e / 1461 - 4716 + (12 + 2 - d.month) / 12);
    return d;
}

std::optional<DateTime> dateTimeOf(int64_t jdn, int64_t ms) {
    if (jdn < JdnFirstDay || jdn > JdnLastDay || ms < 0 || ms >= MsPerDay)
        return std::nullopt;
    DateTime t;
    t.date = dateOfJdn(jdn);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

// dBASE 7 stores numbers so that their bytes sort in numeric order: big-endian with the
// sign bit flipped (integers), or with every bit flipped for negative doubles. Visual FoxPro
// stores its O doubles the same way (only its B doubles are little-endian).
constexpr uint64_t kSignBit = 1ull << 63;
int32_t dbase7Int(const char* p) {
    return static_cast<int32_t>(bytes::be32(p) ^ 0x80000000u);
}
void putDbase7Int(char* p, int32_t v) {
    bytes::putBe32(p, static_cast<uint32_t>(v) ^ 0x80000000u);
}
double dbase7Double(const char* p) {
    uint64_t bits = bytes::be64(p);
    bits = (bits & kSignBit) ? bits & ~kSignBit : ~bits;
    return bytes::doubleFromBits(bits);
}
void putDbase7Double(char* p, double d) {
    const uint64_t bits = bytes::bitsOfDouble(d);
    bytes::putBe64(p, (bits & kSignBit) ? ~bits : bits | kSignBit);
}

// Binary cells that hold no valid value are shown as their bytes in hex.
Value rawHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return Raw{hex};
}

Value rawText(std::string_view bytes, const CodePage& cp) {
    return Raw{cp.toUtf8(trimmedRight(bytes))};
}

// Whether `s` is already canonical: an optional '-', digits without a needless leading zero,
// and an optional fraction. Most stored numbers are, and need no rebuilding.
bool isCanonicalDecimal(std::string_view s) {
    size_t i = s.empty() || s[0] != '-' ? 0 : 1;
    const size_t wholeStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    const size_t whole = i - wholeStart;
    if (whole == 0 || (whole > 1 && s[wholeStart] == '0'))
        return false;
    if (i == s.size())
        return true;
    if (s[i] != '.' || i + 1 == s.size())
        return false;
    for (++i; i < s.size(); ++i)
        if (!isDigit(s[i]))
            return false;
    return true;
}

// `padded`: 16 bytes may be read past the field's end.
CellBytes textShape(std::string_view bytes, bool padded) {
#if defined(__SSE2__)
    if (padded)
        return {CellShape::Text, trimmedRightPadded(bytes)};
#endif
    (void)padded;
    return {CellShape::Text, trimmedRight(bytes)};
}

// The canonical decimal between the blanks of `bytes`, if that is what they hold: one pass,
// for the common case of numbers as most programs store them. Else a view without data: an
// optional here went through the stack and stalled on reading it back.
std::string_view canonicalBetweenBlanks(std::string_view bytes) {
    const std::string_view left = trimmedLeft(bytes);
    const char* p = left.data();
    const char* const end = p + left.size();
    const char* const start = p;
    if (p < end && *p == '-')
        ++p;
    const char* const whole = p;
    while (p < end && isDigit(*p))
        ++p;
    if (p == whole || (p - whole > 1 && *whole == '0'))
        return {};
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        while (p < end && isDigit(*p))
            ++p;
        if (p == fraction)
            return {};
    }
    const char* const textEnd = p;
    while (p < end && isBlankByte(*p))
        ++p;
    if (p != end)
        return {};
    return std::string_view(start, size_t(textEnd - start));
}

// Whether the eight bytes at `p` are all digits, at once.
bool eightDigits(const char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (((w - kOnes * '0') | (w + kOnes * 0x46) | w) & (kOnes * 0x80)) == 0;
}

// A whole number right-aligned in a field of eight bytes, as most numbers of that width are
// stored: blanks, then digits to the end, the first not a zero unless alone, found in one
// look at the word. Else a view without data.
std::string_view wholeInOneWord(std::string_view bytes) {
    if (!kLittle || bytes.size() != sizeof(uint64_t))
        return {};
    const uint64_t text = nonBlankBytes(bytes.data());
    if (text == 0)
        return {};
    const int start = zerosFirst(text);
    uint64_t word;
    std::memcpy(&word, bytes.data(), sizeof word);
    constexpr uint64_t kZeros = 0x3030303030303030u;
    const uint64_t blanks = start == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * start);
    const uint64_t digits = (word & ~blanks) | (kZeros & blanks);
    char asDigits[sizeof digits];
    std::memcpy(asDigits, &digits, sizeof digits);
    if (!eightDigits(asDigits) || (start < 7 && bytes[size_t(start)] == '0'))
        return {};
    return bytes.substr(size_t(start));
}

// The quick shapes first; `padded`: as textShape.
CellBytes numericShape(std::string_view bytes, bool padded) {
#if defined(__SSE2__)
    if (padded && bytes.size() <= 16) {
        if (const std::string_view canonical = canonicalIn16(bytes.data(), bytes.size());
            canonical.data())
            return {CellShape::Number, canonical};
    } else
#endif
    {
        (void)padded;
        if (const std::string_view whole = wholeInOneWord(bytes); whole.data())
            return {CellShape::Number, whole};
        if (const std::string_view canonical = canonicalBetweenBlanks(bytes); canonical.data())
            return {CellShape::Number, canonical};
    }
    const std::string_view t = trimmed(bytes);
    // Some writers store an empty number as its decimal point alone ("   .  ", "  0.  ").
    if (t.empty() || (t.front() == '*' && allOf(t, '*')) || t == "." || t == "0.")
        return {CellShape::Null, t};
    if (isCanonicalDecimal(t))
        return {CellShape::Number, t};
    return {CellShape::Other, bytes};
}

CellBytes logicalShape(std::string_view bytes) {
    switch (bytes.empty() ? ' ' : bytes[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return {CellShape::True, bytes};
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return {CellShape::False, bytes};
    case '?':
    case ' ':
    case '\0':
        return {CellShape::Null, bytes};
    default:
        return {CellShape::Other, bytes};
    }
}

// The date of eight digits YYYYMMDD.
Date dateOfDigits(std::string_view digits) {
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i)
            v = v * 10 + (digits[i] - '0');
        return v;
    };
    return Date{num(0, 4), num(4, 2), num(6, 2)};
}

} // namespace

bool validDateDigits(const char* p) {
    if (!eightDigits(p))
        return false;
    const Date d = dateOfDigits(std::string_view(p, 8));
    return validDate(d.year, d.month, d.day);
}

namespace {

CellBytes dateShape(std::string_view bytes) {
    // The common case first; all else, no date (zeros, blanks) among it, told below.
    if (bytes.size() == 8 && validDateDigits(bytes.data()))
        return {CellShape::Date, bytes};
    const std::string_view t = trimmed(bytes);
    if (t.empty() || allOf(t, '0'))
        return {CellShape::Null, t};
    return {CellShape::Other, bytes};
}

// `padded`: as textShape.
CellBytes cellShape(const Field& f, std::string_view bytes, bool padded) {
    switch (f.kind) {
    case FieldKind::Character:
        return textShape(bytes, padded);
    case FieldKind::Numeric:
        return numericShape(bytes, padded);
    case FieldKind::Logical:
        return logicalShape(bytes);
    case FieldKind::Date:
        return dateShape(bytes);
    default:
        return {CellShape::Other, bytes};
    }
}

// Text of a C field, or the text of a memo, without its trailing blanks.
void assignText(Value& out, const CellBytes& text, const CodePage& cp) {
    auto* value = std::get_if<Text>(&out);
    if (!value)
        value = &out.emplace<Text>();
    cp.toUtf8(text.bytes, value->utf8);
}

void decodeNumeric(std::string_view bytes, const CodePage& cp, Value& out) {
    const CellBytes cell = numericShape(bytes, false);
    if (cell.shape == CellShape::Null) {
        out = Null{};
    } else if (cell.shape == CellShape::Number) {
        // The common case: the stored text goes into the value's string as it is.
        if (auto* d = std::get_if<Decimal>(&out))
            d->text.assign(cell.bytes);
        else
            out = Decimal{std::string(cell.bytes)};
    } else if (auto dec = canonicalDecimal(bytes)) {
        out = Decimal{std::move(*dec)};
    } else {
        out = rawText(bytes, cp);
    }
}

Value decodeLogical(std::string_view bytes, const CodePage& cp) {
    switch (logicalShape(bytes).shape) {
    case CellShape::True:
        return true;
    case CellShape::False:
        return false;
    case CellShape::Null:
        return Null{};
    default:
        return rawText(bytes, cp);
    }
}

Value decodeDate(std::string_view bytes, const CodePage& cp) {
    switch (dateShape(bytes).shape) {
    case CellShape::Null:
        return Null{};
    case CellShape::Date:
        return dateOfDigits(bytes);
    default:
        return rawText(bytes, cp);
    }
}

Value decodeCurrency(std::string_view bytes) {
    int64_t v = static_cast<int64_t>(bytes::le64(bytes.data()));
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(mag / 10000),
                  static_cast<unsigned long long>(mag % 10000));
    return Decimal{buf};
}

Value decodeDateTime(std::string_view bytes) {
    uint32_t day = bytes::le32(bytes.data());
    uint32_t ms = bytes::le32(bytes.data() + 4);
    if (day == 0 && ms == 0)
        return Null{};
    auto t = dateTimeOf(day, ms);
    if (!t)
        return rawHex(bytes);
    return *t;
}

// dBASE 7 @: milliseconds since 0001-01-01 taken as day 1, a big-endian double as it is (real
// dBASE 7 tables do not flip its sign bit as they do for O).
Value decodeTimestamp(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; }))
        return Null{};
    double ms = bytes::doubleFromBits(bytes::be64(bytes.data()));
    if (!std::isfinite(ms) || ms < 0 || ms > 4.0e14)
        return rawHex(bytes);
    auto total = static_cast<int64_t>(std::llround(ms));
    auto t = dateTimeOf(JdnFirstDay - 1 + total / MsPerDay, total % MsPerDay);
    if (!t)
        return rawHex(bytes);
    return *t;
}

bool allZero(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// dBASE 7 stores an empty integer or double as zeros, which no number is in its encoding.
Value decodeInteger(std::string_view bytes, Dialect dialect) {
    if (dialect == Dialect::DBase7)
        return allZero(bytes) ? Value(Null{}) : Value(int64_t{dbase7Int(bytes.data())});
    return int64_t{static_cast<int32_t>(bytes::le32(bytes.data()))};
}

Value decodeDouble(const Field& f, std::string_view bytes) {
    if (f.type == 'O')
        return allZero(bytes) ? Value(Null{}) : Value(dbase7Double(bytes.data()));
    return bytes::doubleFromBits(bytes::le64(bytes.data()));
}

// Visual FoxPro V and Q fields: a shorter value has its length in the last byte.
void decodeVarlength(const Field& f, std::string_view bytes, const CodePage& cp, bool shorter,
                     Value& out) {
    std::string_view data = bytes;
    if (shorter) {
        size_t n = static_cast<unsigned char>(bytes.back());
        if (n >= bytes.size()) {
            out = rawText(bytes, cp);
            return;
        }
        data = bytes.substr(0, n);
    }
    if (f.binary)
        out = Binary{std::string(data)};
    else
        setText(out, data, cp);
}

Status invalid(int code, std::string detail) {
    return Status::error(ErrorKind::InvalidValue, code, "", std::move(detail));
}

// A number as canonical decimal text, whatever form the caller holds it in.
Result<std::string> decimalTextOf(const Field& f, const Value& v, int decimalsForDouble) {
    if (auto* d = std::get_if<Decimal>(&v)) {
        auto c = canonicalDecimal(d->text);
        if (!c || c->empty())
            return invalid(code::BadNumber, msg::notANumber(f.name));
        return *c;
    }
    if (auto* t = std::get_if<Text>(&v)) {
        std::string s = t->utf8;
        std::replace(s.begin(), s.end(), ',', '.');
        auto c = canonicalDecimal(s);
        if (!c || c->empty())
            return invalid(code::BadNumber, msg::notANumber(f.name));
        return *c;
    }
    if (auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d))
            return invalid(code::BadNumber, msg::notANumber(f.name));
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimalsForDouble, *d);
        return *canonicalDecimal(buf);
    }
    return invalid(code::BadValue, msg::wrongValueKind(f.name));
}

struct SplitDecimal {
    bool negative;
    std::string whole, fraction;
};

SplitDecimal split(const std::string& canonical) {
    SplitDecimal s{!canonical.empty() && canonical[0] == '-', {}, {}};
    std::string body = canonical.substr(s.negative ? 1 : 0);
    size_t dot = body.find('.');
    s.whole = body.substr(0, dot);
    if (dot != std::string::npos)
        s.fraction = body.substr(dot + 1);
    return s;
}

// Fits a decimal to `decimals` places; extra places may only be zeros (never rounds).
Result<SplitDecimal> toPlaces(const Field& f, const std::string& canonical, int decimals) {
    SplitDecimal s = split(canonical);
    if (s.fraction.size() > static_cast<size_t>(decimals)) {
        std::string_view extra(s.fraction);
        extra.remove_prefix(decimals);
        if (!std::all_of(extra.begin(), extra.end(), [](char c) { return c == '0'; }))
            return invalid(code::BadNumber, msg::tooManyDecimals(f.name, decimals));
        s.fraction.resize(decimals);
    }
    s.fraction.append(decimals - s.fraction.size(), '0');
    bool zero = std::all_of(s.whole.begin(), s.whole.end(), [](char c) { return c == '0'; }) &&
                std::all_of(s.fraction.begin(), s.fraction.end(), [](char c) { return c == '0'; });
    if (zero)
        s.negative = false;
    return s;
}

// A number given in any form, fitted to `decimals` places.
Result<SplitDecimal> placesOf(const Field& f, const Value& v, int decimals) {
    auto text = decimalTextOf(f, v, decimals);
    if (!text)
        return text.status();
    return toPlaces(f, *text, decimals);
}

Result<int64_t> integerOf(const Field& f, const Value& v, int64_t lo, int64_t hi) {
    auto s = placesOf(f, v, 0);
    if (!s)
        return s.status();
    if (s->whole.size() > 18)
        return invalid(code::BadNumber, msg::numberOutOfRange(f.name));
    int64_t n = std::stoll(s->whole);
    if (s->negative)
        n = -n;
    if (n < lo || n > hi)
        return invalid(code::BadNumber, msg::numberOutOfRange(f.name));
    return n;
}

Result<EncodedCell> encodeNumeric(const Field& f, const Value& v, char* out) {
    auto s = placesOf(f, v, f.decimals);
    if (!s)
        return s.status();
    std::string body = (s->negative ? "-" : "") + s->whole;
    if (f.decimals > 0)
        body += "." + s->fraction;
    if (body.size() > f.length)
        return invalid(code::BadNumber, msg::tooManyDigits(f.name, f.length));
    std::memset(out, ' ', f.length - body.size());
    std::memcpy(out + f.length - body.size(), body.data(), body.size());
    return EncodedCell{};
}

Result<EncodedCell> encodeCurrency(const Field& f, const Value& v, char* out) {
    auto s = placesOf(f, v, 4);
    if (!s)
        return s.status();
    // Stored as value × 10000 in an int64: at most 922337203685477.5807.
    if (s->whole.size() > 15)
        return invalid(code::BadNumber, msg::numberOutOfRange(f.name));
    uint64_t n = std::stoull(s->whole) * 10000 + std::stoull(s->fraction);
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return invalid(code::BadNumber, msg::numberOutOfRange(f.name));
    auto signedValue = static_cast<int64_t>(n);
    bytes::putLe64(out, static_cast<uint64_t>(s->negative ? -signedValue : signedValue));
    return EncodedCell{};
}

Result<std::string> textBytes(const Field& f, const Value& v, const CodePage& cp) {
    if (f.binary) {
        if (auto* b = std::get_if<Binary>(&v))
            return b->bytes;
        return invalid(code::BadValue, msg::wrongValueKind(f.name));
    }
    auto* t = std::get_if<Text>(&v);
    if (!t)
        return invalid(code::BadValue, msg::wrongValueKind(f.name));
    auto converted = cp.fromUtf8(t->utf8);
    if (!converted)
        return invalid(code::BadCharacter,
                       msg::characterNotInCodePage(f.name, converted.status().detail()));
    return std::move(converted).value();
}

std::string textTooLong(const Field& f, size_t bytes, const CodePage& cp) {
    const bool inBytes = f.binary || multiByte(cp);
    return msg::textTooLong(f.name, bytes, f.length,
                            inBytes ? msg::TextUnit::Bytes : msg::TextUnit::Characters);
}

// The bytes of a text value, failing where they do not fit the field.
Result<std::string> fittedTextBytes(const Field& f, const Value& v, const CodePage& cp) {
    auto b = textBytes(f, v, cp);
    if (b.ok() && b->size() > f.length)
        return invalid(code::ValueTooLong, textTooLong(f, b->size(), cp));
    return b;
}

Result<EncodedCell> encodeCharacter(const Field& f, const Value& v, const CodePage& cp, char* out) {
    auto b = fittedTextBytes(f, v, cp);
    if (!b)
        return b.status();
    std::memset(out, ' ', f.length);
    std::memcpy(out, b->data(), b->size());
    return EncodedCell{};
}

// Visual FoxPro V and Q fields: a shorter value keeps its length in the last byte.
Result<EncodedCell> encodeVarlength(const Field& f, const Value& v, const CodePage& cp, char* out) {
    auto b = fittedTextBytes(f, v, cp);
    if (!b)
        return b.status();
    // Visual FoxPro pads text with blanks and bytes with zeros (its own files show it).
    std::memset(out, f.kind == FieldKind::Varchar ? ' ' : 0, f.length);
    std::memcpy(out, b->data(), b->size());
    bool shorter = b->size() < f.length;
    if (shorter)
        out[f.length - 1] = static_cast<char>(b->size());
    return EncodedCell{false, shorter};
}

Result<EncodedCell> encodeLogical(const Field& f, const Value& v, char* out) {
    auto* b = std::get_if<bool>(&v);
    if (!b)
        return invalid(code::BadValue, msg::wrongValueKind(f.name));
    out[0] = *b ? 'T' : 'F';
    return EncodedCell{};
}

Result<EncodedCell> encodeDate(const Field& f, const Value& v, char* out) {
    auto* d = std::get_if<Date>(&v);
    if (!d || !validDate(d->year, d->month, d->day))
        return invalid(code::BadDate, msg::notADate(f.name));
    char buf[36]; // room for any int, so the compiler sees nothing cut
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year, d->month, d->day);
    std::memcpy(out, buf, 8);
    return EncodedCell{};
}

Result<EncodedCell> encodeInteger(const Field& f, const Value& v, Dialect dialect, char* out) {
    auto n =
        integerOf(f, v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!n)
        return n.status();
    if (dialect == Dialect::DBase7)
        putDbase7Int(out, static_cast<int32_t>(*n));
    else
        bytes::putLe32(out, static_cast<uint32_t>(static_cast<int32_t>(*n)));
    return EncodedCell{};
}

// A number given in any form as a finite double.
Result<double> doubleOf(const Field& f, const Value& v) {
    double d;
    if (auto* x = std::get_if<double>(&v))
        d = *x;
    else if (auto* i = std::get_if<int64_t>(&v))
        d = static_cast<double>(*i);
    else {
        auto text = decimalTextOf(f, v, 0);
        if (!text)
            return text.status();
        // Not strtod: it reads the C library locale's decimal point, in German a comma.
        const char* end = text->data() + text->size();
        if (std::from_chars(text->data(), end, d).ec != std::errc())
            return invalid(code::BadNumber, msg::notANumber(f.name));
    }
    if (!std::isfinite(d))
        return invalid(code::BadNumber, msg::notANumber(f.name));
    return d;
}

Result<EncodedCell> encodeDouble(const Field& f, const Value& v, char* out) {
    auto d = doubleOf(f, v);
    if (!d)
        return d.status();
    if (f.type == 'O')
        putDbase7Double(out, *d);
    else
        bytes::putLe64(out, bytes::bitsOfDouble(*d));
    return EncodedCell{};
}

bool validTime(const DateTime& t) {
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

Result<EncodedCell> encodeDateTime(const Field& f, const Value& v, char* out) {
    auto* t = std::get_if<DateTime>(&v);
    if (!t || !validDate(t->date.year, t->date.month, t->date.day) || !validTime(*t))
        return invalid(code::BadDate, msg::notADate(f.name));
    int64_t ms = ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->millisecond;
    if (f.kind == FieldKind::Timestamp) {
        const int64_t day = jdnOf(t->date) - JdnFirstDay + 1;
        bytes::putBe64(out, bytes::bitsOfDouble(static_cast<double>(day * MsPerDay + ms)));
        return EncodedCell{};
    }
    bytes::putLe32(out, static_cast<uint32_t>(jdnOf(t->date)));
    bytes::putLe32(out + 4, static_cast<uint32_t>(ms));
    return EncodedCell{};
}

// F fields of some writers hold "1.5E+03": reads the exponent from `s` at `i` (after the E)
// and shifts the point by it instead of rounding. False for a missing or absurd exponent.
bool shiftByExponent(std::string_view s, size_t& i, std::string& whole, std::string& fraction) {
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    int exp = 0;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i]) && exp < 1000) {
        exp = exp * 10 + (s[i++] - '0');
        ++digits;
    }
    if (digits == 0 || exp > 400)
        return false;
    if (negative) {
        size_t moved = std::min<size_t>(exp, whole.size());
        fraction = std::string(exp - moved, '0') + whole.substr(whole.size() - moved) + fraction;
        whole.resize(whole.size() - moved);
    } else {
        size_t moved = std::min<size_t>(exp, fraction.size());
        whole += fraction.substr(0, moved) + std::string(exp - moved, '0');
        fraction.erase(0, moved);
    }
    return true;
}

} // namespace

std::string_view trimmedRight(std::string_view s) {
    while (s.size() >= sizeof(uint64_t)) {
        const uint64_t text = nonBlankBytes(s.data() + s.size() - sizeof(uint64_t));
        if (text != 0) {
            s.remove_suffix(zerosLast(text));
            return s;
        }
        s.remove_suffix(sizeof(uint64_t));
    }
    while (!s.empty() && isBlankByte(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trimmedRightPadded(std::string_view s) {
#if defined(__SSE2__)
    // Up to 64 bytes, every 16 looked at: as many looks for each content of the field.
    if (s.size() <= 64) {
        uint64_t text = 0;
        for (size_t at = 0; at < s.size(); at += 16)
            text |= uint64_t(nonBlankBytes16(load16(s.data() + at), s.size() - at)) << at;
        return s.substr(0, size_t(64 - std::countl_zero(text)));
    }
    for (size_t n = s.size(); n > 0; n -= std::min<size_t>(n, 16)) {
        const size_t at = n >= 16 ? n - 16 : 0;
        if (const unsigned text = nonBlankBytes16(load16(s.data() + at), n - at); text != 0)
            return s.substr(0, at + 32 - size_t(std::countl_zero(text)));
    }
    return s.substr(0, 0);
#else
    return trimmedRight(s);
#endif
}

bool multiByte(const CodePage& codePage) {
    return codePage.fromUtf8("\xE6\x97\xA5").ok(); // U+65E5, an ideograph
}

std::optional<std::string> canonicalDecimal(std::string_view stored) {
    std::string_view s = trimmed(stored);
    if (s.empty())
        return std::string();
    if (isCanonicalDecimal(s))
        return std::string(s);
    size_t i = 0;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+')
        negative = s[i++] == '-';
    std::string whole, fraction;
    while (i < s.size() && isDigit(s[i]))
        whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            fraction += s[i++];
    }
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && !shiftByExponent(s, ++i, whole, fraction))
        return std::nullopt;
    if (i != s.size())
        return std::nullopt;
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    std::string out = negative ? "-" : "";
    out += whole;
    if (!fraction.empty())
        out += "." + fraction;
    return out;
}

FieldKind fieldKindOf(char type, Dialect dialect, uint32_t length, uint8_t vfpFlags) {
    const bool fox = dialect == Dialect::VisualFoxPro || dialect == Dialect::FoxPro2;
    // Fixed-width kinds of another width are not what their letter says: shown raw, not written.
    const bool memoPointer =
        length == format::MemoPointerText || length == format::MemoPointerBinary;
    switch (type) {
    case 'C':
        return FieldKind::Character;
    case 'N':
    case 'F':
        return FieldKind::Numeric;
    case 'L':
        return length == 1 ? FieldKind::Logical : FieldKind::Unknown;
    case 'D':
        return length == 8 ? FieldKind::Date : FieldKind::Unknown;
    case 'M':
        if (!memoPointer)
            return FieldKind::Unknown;
        return (vfpFlags & format::VfpFlagBinary) ? FieldKind::BinaryMemo : FieldKind::Memo;
    case 'G':
    case 'P':
    case 'W':
        return memoPointer ? FieldKind::BinaryMemo : FieldKind::Unknown;
    case 'B':
        if (fox && length == 8)
            return FieldKind::Double;
        return memoPointer ? FieldKind::BinaryMemo : FieldKind::Unknown;
    case 'I':
        return length == 4 ? FieldKind::Integer : FieldKind::Unknown;
    case '+':
        return length == 4 ? FieldKind::AutoIncrement : FieldKind::Unknown;
    case 'O':
        return length == 8 ? FieldKind::Double : FieldKind::Unknown;
    case 'Y':
        return length == 8 ? FieldKind::Currency : FieldKind::Unknown;
    case 'T':
        return length == 8 ? FieldKind::DateTime : FieldKind::Unknown;
    case '@':
        return length == 8 ? FieldKind::Timestamp : FieldKind::Unknown;
    case 'V':
        return length > 0 ? FieldKind::Varchar : FieldKind::Unknown;
    case 'Q':
        return length > 0 ? FieldKind::Varbinary : FieldKind::Unknown;
    default:
        return FieldKind::Unknown;
    }
}

bool isMemoKind(FieldKind kind) {
    return kind == FieldKind::Memo || kind == FieldKind::BinaryMemo;
}

void setText(Value& out, std::string_view bytes, const CodePage& cp) {
    assignText(out, textShape(bytes, false), cp);
}

CellBytes classifyCell(const Field& f, std::string_view bytes) {
    return cellShape(f, bytes, false);
}

// One function for the shapes of every kind, with nothing called for the common ones: scans
// classify several fields of each record.
[[gnu::flatten]] CellBytes classifyPaddedCell(const Field& f, std::string_view bytes) {
    return cellShape(f, bytes, true);
}

void decodeCell(const Field& f, std::string_view bytes, const CodePage& cp, Dialect dialect,
                bool shorter, Value& out) {
    switch (f.kind) {
    case FieldKind::Character:
        setText(out, bytes, cp);
        return;
    case FieldKind::Numeric:
        decodeNumeric(bytes, cp, out);
        return;
    case FieldKind::Logical:
        out = decodeLogical(bytes, cp);
        return;
    case FieldKind::Date:
        out = decodeDate(bytes, cp);
        return;
    case FieldKind::Integer:
    case FieldKind::AutoIncrement:
        out = decodeInteger(bytes, dialect);
        return;
    case FieldKind::Double:
        out = decodeDouble(f, bytes);
        return;
    case FieldKind::Currency:
        out = decodeCurrency(bytes);
        return;
    case FieldKind::DateTime:
        out = decodeDateTime(bytes);
        return;
    case FieldKind::Timestamp:
        out = decodeTimestamp(bytes);
        return;
    case FieldKind::Varchar:
    case FieldKind::Varbinary:
        decodeVarlength(f, bytes, cp, shorter, out);
        return;
    case FieldKind::Memo:
    case FieldKind::BinaryMemo:
    case FieldKind::Unknown:
        break;
    }
    out = rawText(bytes, cp);
}

Value decodeCell(const Field& f, std::string_view bytes, const CodePage& cp, Dialect dialect,
                 bool shorter) {
    Value out;
    decodeCell(f, bytes, cp, dialect, shorter, out);
    return out;
}

std::optional<uint32_t> memoBlockOf(const Field& f, std::string_view bytes) {
    if (f.length == format::MemoPointerBinary) {
        uint32_t block = bytes::le32(bytes.data());
        return block == 0 ? std::nullopt : std::optional<uint32_t>(block);
    }
    // Most records have no memo: a pointer of blanks is told by two looks at its words.
    if (bytes.size() >= 8 && bytes.size() <= 16 &&
        (nonBlankBytes(bytes.data()) | nonBlankBytes(bytes.data() + bytes.size() - 8)) == 0)
        return std::nullopt;
    // Pointers are space-padded by most writers and zero-padded by some (LibreOffice).
    std::string_view t = trimmed(bytes);
    uint64_t block = 0;
    for (char c : t) {
        if (!isDigit(c))
            return std::nullopt;
        block = block * 10 + (c - '0');
        if (block > UINT32_MAX)
            return std::nullopt;
    }
    return block == 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(block));
}

void putMemoBlock(const Field& f, char* out, uint32_t block) {
    if (f.length == format::MemoPointerBinary) {
        bytes::putLe32(out, block);
        return;
    }
    std::memset(out, ' ', f.length);
    if (block == 0)
        return;
    std::string digits = std::to_string(block);
    size_t n = std::min<size_t>(digits.size(), f.length);
    std::memcpy(out + f.length - n, digits.data() + digits.size() - n, n);
}

void blankCell(const Field& f, char* out) {
    switch (f.kind) {
    case FieldKind::Integer:
    case FieldKind::AutoIncrement:
    case FieldKind::Double:
    case FieldKind::Currency:
    case FieldKind::DateTime:
    case FieldKind::Timestamp:
    case FieldKind::Varbinary:
        std::memset(out, 0, f.length);
        return;
    case FieldKind::Varchar: // empty: blanks, and the length 0 in the last byte
        std::memset(out, ' ', f.length);
        out[f.length - 1] = 0;
        return;
    case FieldKind::Memo:
    case FieldKind::BinaryMemo:
        putMemoBlock(f, out, 0);
        return;
    default:
        std::memset(out, ' ', f.length);
    }
}

Result<EncodedCell> encodeCell(const Field& f, const Value& v, const CodePage& cp, Dialect dialect,
                               char* out) {
    if (!f.writable || isMemoKind(f.kind))
        return invalid(code::UnsupportedFeature, msg::fieldNotWritable(f.name));
    if (std::holds_alternative<Raw>(v))
        return invalid(code::BadValue, msg::wrongValueKind(f.name));
    if (std::holds_alternative<Null>(v)) {
        blankCell(f, out);
        if (f.kind == FieldKind::Varchar || f.kind == FieldKind::Varbinary)
            return EncodedCell{f.nullable, true};
        return EncodedCell{f.nullable, false};
    }
    switch (f.kind) {
    case FieldKind::Character:
        return encodeCharacter(f, v, cp, out);
    case FieldKind::Varchar:
    case FieldKind::Varbinary:
        return encodeVarlength(f, v, cp, out);
    case FieldKind::Numeric:
        return encodeNumeric(f, v, out);
    case FieldKind::Logical:
        return encodeLogical(f, v, out);
    case FieldKind::Date:
        return encodeDate(f, v, out);
    case FieldKind::Integer:
        return encodeInteger(f, v, dialect, out);
    case FieldKind::Double:
        return encodeDouble(f, v, out);
    case FieldKind::Currency:
        return encodeCurrency(f, v, out);
    case FieldKind::DateTime:
    case FieldKind::Timestamp:
        return encodeDateTime(f, v, out);
    default:
        return invalid(code::UnsupportedFeature, msg::fieldNotWritable(f.name));
    }
}

} // namespace dbf
