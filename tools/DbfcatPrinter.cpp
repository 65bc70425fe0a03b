// SPDX-License-Identifier: MIT
#include "DbfcatPrinter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "dbf/CodePage.h"

#include "dbf/FieldCodec.h"

namespace dbfcat {
namespace {

// As printf's "%0*d", without printf, into a buffer the caller writes whole (at most 11
// characters for any int): formatting dates took an eighth of a CSV dump.
char* padded(char* p, int value, int width) {
    static constexpr int kLimit[] = {1, 10, 100, 1000, 10000};
    if (value >= 0 && width <= 4 && value < kLimit[width]) {
        // The parts of every valid date and time: exactly `width` digits.
        for (int i = width; i-- > 0; value /= 10)
            p[i] = char('0' + value % 10);
        return p + width;
    }
    if (value < 0) {
        *p++ = '-';
        --width;
    }
    const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude);
    const int n = int(r.ptr - digits);
    for (int i = n; i < width; ++i)
        *p++ = '0';
    std::memcpy(p, digits, n);
    return p + n;
}

char* formatDate(char* p, const dbf::Date& d) {
    p = padded(p, d.year, 4);
    *p++ = '-';
    p = padded(p, d.month, 2);
    *p++ = '-';
    return padded(p, d.day, 2);
}

void putDate(Out& out, const dbf::Date& d) {
    char buf[48];
    out.put(std::string_view(buf, formatDate(buf, d) - buf));
}

void putDateTime(Out& out, const dbf::DateTime& t) {
    char buf[96];
    char* p = formatDate(buf, t.date);
    *p++ = 'T';
    p = padded(p, t.hour, 2);
    *p++ = ':';
    p = padded(p, t.minute, 2);
    *p++ = ':';
    p = padded(p, t.second, 2);
    if (t.millisecond != 0) {
        *p++ = '.';
        p = padded(p, t.millisecond, 3);
    }
    out.put(std::string_view(buf, p - buf));
}

void putHex(Out& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        out.put(digits[c >> 4]);
        out.put(digits[c & 15]);
    }
}

// The high bit of each byte of `word` that is `c` (exact, no false alarms), others zero.
uint64_t bytesOf(uint64_t word, char c) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & (kOnes << 7);
}

// Whether any of the 8 bytes at `p` is one that makes CSV quote a text: all four at once,
// without a branch for each.
bool csvSpecialWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (bytesOf(w, ',') | bytesOf(w, '"') | bytesOf(w, '\r') | bytesOf(w, '\n')) != 0;
}

// Eight bytes at a time, the last eight overlapping those before: texts are mostly long and
// mostly need no quotes.
bool needsCsvQuotes(std::string_view s) {
    if (s.size() < 8)
        return std::any_of(s.begin(), s.end(),
                           [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    for (size_t i = 0; i + 8 <= s.size(); i += 8)
        if (csvSpecialWord(s.data() + i))
            return true;
    return csvSpecialWord(s.data() + s.size() - 8);
}

// Text inside CSV quotes: each quote doubled.
void putCsvQuoted(Out& out, std::string_view s) {
    // Whole runs between quotes: many texts need quotes only for a comma or a line break.
    for (size_t quote; (quote = s.find('"')) != std::string_view::npos;
         s.remove_prefix(quote + 1)) {
        out.put(s.substr(0, quote + 1));
        out.put('"');
    }
    out.put(s);
}

void putCsvText(Out& out, std::string_view s) {
    if (!needsCsvQuotes(s)) {
        out.put(s);
        return;
    }
    out.put('"');
    putCsvQuoted(out, s);
    out.put('"');
}

// The CSV text of the `n` bytes of UTF-8 at `p`, quoted where it needs quotes, in place: room
// for as much again and two more. Returns its end.
char* quoteCsvInPlace(char* p, size_t n) {
    const std::string_view s(p, n);
    if (!needsCsvQuotes(s))
        return p + n;
    const size_t quotes = size_t(std::count(s.begin(), s.end(), '"'));
    char* end = p + n + quotes + 2;
    if (quotes == 0) { // a comma or a line break: the text moves by one
        std::memmove(p + 1, p, n);
        *p = end[-1] = '"';
        return end;
    }
    // From the back, so that each byte moves before it is overwritten.
    char* to = end;
    *--to = '"';
    for (const char* from = p + n; from != p;) {
        *--to = *--from;
        if (*from == '"')
            *--to = '"';
    }
    *p = '"';
    return end;
}

// Text inside JSON quotes, escaped.
void putJsonEscaped(Out& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '"':
            out.put("\\\"");
            break;
        case '\\':
            out.put("\\\\");
            break;
        case '\n':
            out.put("\\n");
            break;
        case '\r':
            out.put("\\r");
            break;
        case '\t':
            out.put("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out.put(buf);
            } else {
                out.put(c);
            }
        }
    }
}

void putJsonText(Out& out, std::string_view s) {
    out.put('"');
    putJsonEscaped(out, s);
    out.put('"');
}

// Writes one value; `text` quotes strings for the chosen format.
template <class PutText> void putValue(Out& out, const dbf::Value& v, Format format, PutText text) {
    const bool json = format == Format::Jsonl;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, dbf::Null>) {
                if (json)
                    out.put("null");
            } else if constexpr (std::is_same_v<T, dbf::Text>) {
                text(x.utf8);
            } else if constexpr (std::is_same_v<T, dbf::Raw>) {
                text(x.utf8);
            } else if constexpr (std::is_same_v<T, dbf::Decimal>) {
                out.put(x.text);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                out.put(std::string_view(buf, r.ptr - buf));
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(x)) {
                    if (json)
                        out.put("null");
                    return;
                }
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                out.put(std::string_view(buf, r.ptr - buf));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.put(x ? "true" : "false");
            } else {
                // Dates, times and hex bytes need no escaping, only JSON's quotes.
                if (json)
                    out.put('"');
                if constexpr (std::is_same_v<T, dbf::Date>)
                    putDate(out, x);
                else if constexpr (std::is_same_v<T, dbf::DateTime>)
                    putDateTime(out, x);
                else
                    putHex(out, x.bytes);
                if (json)
                    out.put('"');
            }
        },
        v);
}

} // namespace

RecordPrinter::Way RecordPrinter::wayOf(const dbf::Field& f) {
    if (f.nullBit >= 0)
        return Way::Decoded; // null or not by the record's null flags
    if (dbf::isMemoKind(f.kind))
        return Way::Memo;
    switch (f.kind) {
    case dbf::FieldKind::Character:
    case dbf::FieldKind::Numeric:
    case dbf::FieldKind::Date:
    case dbf::FieldKind::Logical:
        return Way::Cell;
    default:
        return Way::Decoded;
    }
}

RecordPrinter::RecordPrinter(const dbf::Table& table, Format format, bool deleted)
    : table_(table), fields_(table.fields()), page_(table.codePage()), format_(format),
      deleted_(deleted) {
    std::set<std::string> unique;
    for (const auto& f : table.fields())
        unique.insert(f.name);
    keyed_ = unique.size() == table.fields().size();
    for (const auto& f : table.fields())
        ways_.push_back(wayOf(f));
    if (format_ == Format::Jsonl && keyed_) {
        for (const auto& f : table.fields()) {
            Out key;
            putJsonText(key, f.name);
            key.put(':');
            keys_.emplace_back(key.text());
        }
    }
}

void RecordPrinter::header(Out& out) const {
    const auto& fields = table_.fields();
    if (format_ == Format::Csv) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putCsvText(out, fields[i].name);
        }
        if (deleted_)
            out.put(fields.empty() ? "_deleted" : ",_deleted");
        out.put("\r\n");
    } else if (!keyed_) {
        out.put("{\"fields\":[");
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putJsonText(out, fields[i].name);
        }
        out.put("]}\n");
    }
}

dbf::Status RecordPrinter::record(uint32_t number, std::string_view bytes, Scratch& scratch,
                                  Out& out, const HandOver& handOver) const {
    const bool deleted = !bytes.empty() && bytes[0] == dbf::format::DeletedFlag;
    if (deleted && !deleted_)
        return {};
    const size_t mark = out.size();
    const uint64_t handedOver = out.handedOver();
    scratch.record.number = 0; // not copied yet
    const bool csv = format_ == Format::Csv;
    const size_t fields = table_.fields().size();
    if (!csv)
        out.put(keyed_ ? "{" : "{\"values\":[");
    for (size_t i = 0; i < fields; ++i) {
        if (i)
            out.put(',');
        if (!keys_.empty())
            out.put(keys_[i]);
        if (ways_[i] != Way::Decoded && putStraight(bytes, i, scratch, out))
            continue;
        if (dbf::Status s = putField(number, bytes, i, scratch, out, handOver); !s.ok()) {
            if (out.handedOver() == handedOver)
                out.truncate(mark);
            return s;
        }
    }
    if (csv) {
        if (deleted_)
            out.put(fields == 0 ? (deleted ? "true" : "false") : (deleted ? ",true" : ",false"));
        out.put("\r\n");
    } else {
        if (!keyed_)
            out.put(']');
        if (deleted_) {
            out.put(keyed_ ? (fields == 0 ? "\"_deleted\":" : ",\"_deleted\":") : ",\"deleted\":");
            out.put(deleted ? "true" : "false");
        }
        out.put("}\n");
    }
    return {};
}

dbf::Status RecordPrinter::putField(uint32_t number, std::string_view bytes, size_t field,
                                    Scratch& scratch, Out& out, const HandOver& handOver) const {
    dbf::Record& record = scratch.record;
    if (record.number != number) {
        record.number = number;
        record.bytes.assign(bytes);
    }
    auto value = table_.value(record, field);
    if (!value)
        return value.status();
    if (!putDecoded(*value, out))
        return putLongMemo(record, field, out, handOver);
    return {};
}

bool RecordPrinter::putStraight(std::string_view bytes, size_t field, Scratch& scratch,
                                Out& out) const {
    if (ways_[field] == Way::Decoded)
        return false;
    const dbf::Field& f = fields_[field];
    const std::string_view stored = bytes.substr(f.offset, f.length);
    const bool json = format_ == Format::Jsonl;
    if (ways_[field] == Way::Memo) {
        if (dbf::memoBlockOf(f, stored))
            return false;
        if (json)
            out.put("null");
        return true;
    }
    const dbf::CellBytes cell = dbf::classifyCell(f, stored);
    switch (cell.shape) {
    case dbf::CellShape::Null:
        if (json)
            out.put("null");
        return true;
    case dbf::CellShape::Text:
        putStoredText(cell.bytes, scratch, out);
        return true;
    case dbf::CellShape::Number:
        out.put(cell.bytes);
        return true;
    case dbf::CellShape::Date:
        putStoredDate(cell.bytes, out);
        return true;
    case dbf::CellShape::True:
    case dbf::CellShape::False:
        out.put(cell.shape == dbf::CellShape::True ? "true" : "false");
        return true;
    case dbf::CellShape::Other:
        break;
    }
    return false;
}

// Text from the record as the chosen format writes it; CSV converts it straight into the
// output and quotes it there.
void RecordPrinter::putStoredText(std::string_view text, Scratch& scratch, Out& out) const {
    const dbf::CodePage& page = page_;
    if (format_ == Format::Jsonl) {
        page.toUtf8(text, scratch.text);
        putJsonText(out, scratch.text);
        return;
    }
    char* p = out.room(2 * dbf::CodePage::MostUtf8PerByte * text.size() + 2);
    out.grown(quoteCsvInPlace(p, size_t(page.toUtf8(text, p) - p)));
}

// Eight digits YYYYMMDD as YYYY-MM-DD, quoted in JSON.
void RecordPrinter::putStoredDate(std::string_view digits, Out& out) const {
    const bool json = format_ == Format::Jsonl;
    char* p = out.room(12);
    if (json)
        *p++ = '"';
    p = std::copy_n(digits.data(), 4, p);
    *p++ = '-';
    p = std::copy_n(digits.data() + 4, 2, p);
    *p++ = '-';
    p = std::copy_n(digits.data() + 6, 2, p);
    if (json)
        *p++ = '"';
    out.grown(p);
}

bool RecordPrinter::putDecoded(const dbf::Value& value, Out& out) const {
    if (const auto* raw = std::get_if<dbf::Raw>(&value); raw && raw->longerMemo)
        return false;
    if (format_ == Format::Csv)
        putValue(out, value, format_, [&](std::string_view s) { putCsvText(out, s); });
    else
        putValue(out, value, format_, [&](std::string_view s) { putJsonText(out, s); });
    return true;
}

// A memo longer than a value brings, read whole piece by piece: as a short memo would be
// written, except that CSV quotes its text whatever it holds (the start is out before the
// rest is known).
dbf::Status RecordPrinter::putLongMemo(const dbf::Record& record, size_t field, Out& out,
                                       const HandOver& handOver) const {
    const bool json = format_ == Format::Jsonl;
    const bool binary = table_.fields()[field].kind == dbf::FieldKind::BinaryMemo;
    const bool quoted = json || !binary;
    if (quoted)
        out.put('"');
    DBF_TRY(table_.readMemo(record, field, [&](std::string_view piece) {
        if (binary)
            putHex(out, piece);
        else if (json)
            putJsonEscaped(out, piece);
        else
            putCsvQuoted(out, piece);
        handOver(out);
        return dbf::Status();
    }));
    if (quoted)
        out.put('"');
    return {};
}

} // namespace dbfcat
