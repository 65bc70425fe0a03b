// dbfcat: prints a dBASE table through the engine, as CSV (RFC 4180) or JSON lines, UTF-8.
//
//   dbfcat [--format=csv|jsonl] [--deleted] [--info] TABLE
//
// JSON lines: one object per record keyed by field name. Keys must be unique, so a table
// whose field names repeat is written as a {"fields": [...]} line followed by one
// {"values": [...]} object per record.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbf/Table.h"

namespace {

enum class Format { Csv, Jsonl };

struct Options {
    Format format = Format::Csv;
    bool deleted = false;
    bool info = false;
    std::string path;
};

// One output buffer, written in large pieces.
class Out {
public:
    ~Out() { flush(); }
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= (1u << 20))
            flush();
    }
    void put(char c) { buf_.push_back(c); }
    void flush() {
        if (!buf_.empty())
            std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        buf_.clear();
    }

private:
    std::string buf_;
};

// As printf's "%0*d", without printf: formatting dates took an eighth of a CSV dump.
void putPadded(Out& out, int value, int width) {
    if (value < 0) {
        out.put('-');
        --width;
    }
    const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    for (int n = int(r.ptr - buf); n < width; ++n)
        out.put('0');
    out.put(std::string_view(buf, r.ptr - buf));
}

void putDate(Out& out, const dbf::Date& d) {
    putPadded(out, d.year, 4);
    out.put('-');
    putPadded(out, d.month, 2);
    out.put('-');
    putPadded(out, d.day, 2);
}

void putDateTime(Out& out, const dbf::DateTime& t) {
    putDate(out, t.date);
    out.put('T');
    putPadded(out, t.hour, 2);
    out.put(':');
    putPadded(out, t.minute, 2);
    out.put(':');
    putPadded(out, t.second, 2);
    if (t.millisecond != 0) {
        out.put('.');
        putPadded(out, t.millisecond, 3);
    }
}

void putHex(Out& out, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        out.put(digits[c >> 4]);
        out.put(digits[c & 15]);
    }
}

bool needsCsvQuotes(std::string_view s) {
    for (char c : s)
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            return true;
    return false;
}

void putCsvText(Out& out, std::string_view s) {
    if (!needsCsvQuotes(s)) {
        out.put(s);
        return;
    }
    out.put('"');
    for (char c : s) {
        if (c == '"')
            out.put('"');
        out.put(c);
    }
    out.put('"');
}

void putJsonText(Out& out, std::string_view s) {
    out.put('"');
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
    out.put('"');
}

// Writes one value; `text` quotes strings for the chosen format.
template <class PutText>
void putValue(Out& out, const dbf::Value& v, Format format, PutText text) {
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

int fail(const dbf::Status& s) {
    std::fprintf(stderr, "dbfcat: %s\n", s.message().c_str());
    return 1;
}

void printInfo(const dbf::Table& t) {
    std::printf("Dialekt: %s (Kennbyte 0x%02X)\n", dbf::dialectName(t.dialect()), t.versionByte());
    std::printf("Code-Page: %s%s\n", t.codePage().name().c_str(),
                t.codePage().declared() ? "" : " (nicht angegeben, angenommen)");
    std::printf("Datensätze: %u", t.recordCount());
    if (t.headerRecordCount() != t.recordCount())
        std::printf(" (Tabellenkopf: %u)", t.headerRecordCount());
    std::printf("\nDatensatzlänge: %u\n", t.recordLength());
    if (!t.canModify())
        std::printf("Nur lesbar: %s\n", t.readOnlyReason().c_str());
    std::printf("Felder:\n");
    for (const auto& f : t.fields())
        std::printf("  %-32s %c %5u %3u\n", f.name.c_str(), f.type, f.length, f.decimals);
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--format=csv")
            o.format = Format::Csv;
        else if (a == "--format=jsonl")
            o.format = Format::Jsonl;
        else if (a == "--deleted")
            o.deleted = true;
        else if (a == "--info")
            o.info = true;
        else if (a.rfind("--", 0) == 0 || !o.path.empty())
            return false;
        else
            o.path = a;
    }
    return !o.path.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr, "Aufruf: dbfcat [--format=csv|jsonl] [--deleted] [--info] TABELLE\n");
        return 2;
    }
    // --info asks for write access only to report whether the table could be changed.
    dbf::OpenOptions openOptions;
    openOptions.readOnly = !o.info;
    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), o.path, openOptions);
    if (!opened)
        return fail(opened.status());
    const dbf::Table& table = **opened;
    if (o.info) {
        printInfo(table);
        return 0;
    }

    const auto& fields = table.fields();
    std::set<std::string> unique;
    for (const auto& f : fields)
        unique.insert(f.name);
    const bool keyed = unique.size() == fields.size();

    Out out;
    auto csvText = [&](std::string_view s) { putCsvText(out, s); };
    auto jsonText = [&](std::string_view s) { putJsonText(out, s); };
    if (o.format == Format::Csv) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putCsvText(out, fields[i].name);
        }
        if (o.deleted)
            out.put(fields.empty() ? "_deleted" : ",_deleted");
        out.put("\r\n");
    } else if (!keyed) {
        out.put("{\"fields\":[");
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putJsonText(out, fields[i].name);
        }
        out.put("]}\n");
    }

    const uint32_t count = table.recordCount();
    const uint32_t recordLength = table.recordLength();
    const uint32_t perBlock = std::max<uint32_t>(1, (1u << 20) / recordLength);
    std::string block;
    dbf::Record record;
    for (uint32_t first = 1; first <= count; first += perBlock) {
        uint32_t n = std::min(perBlock, count - first + 1);
        if (auto s = table.readBlock(first, n, block); !s.ok())
            return fail(s);
        for (uint32_t r = 0; r < n; ++r) {
            record.number = first + r;
            record.bytes.assign(block, uint64_t(r) * recordLength, recordLength);
            const bool deleted = record.deleted();
            if (deleted && !o.deleted)
                continue;
            if (o.format == Format::Jsonl)
                out.put(keyed ? "{" : "{\"values\":[");
            for (size_t i = 0; i < fields.size(); ++i) {
                auto v = table.value(record, i);
                if (!v)
                    return fail(v.status());
                if (i)
                    out.put(',');
                if (o.format == Format::Csv) {
                    putValue(out, *v, o.format, csvText);
                } else {
                    if (keyed) {
                        putJsonText(out, fields[i].name);
                        out.put(':');
                    }
                    putValue(out, *v, o.format, jsonText);
                }
            }
            if (o.format == Format::Csv) {
                if (o.deleted)
                    out.put(fields.empty() ? (deleted ? "true" : "false")
                                           : (deleted ? ",true" : ",false"));
                out.put("\r\n");
            } else {
                if (!keyed)
                    out.put(']');
                if (o.deleted)
                    out.put(keyed ? (fields.empty() ? "\"_deleted\":" : ",\"_deleted\":")
                                  : ",\"deleted\":");
                if (o.deleted)
                    out.put(deleted ? "true" : "false");
                out.put("}\n");
            }
        }
    }
    out.flush();
    if (std::fflush(stdout) != 0)
        return 1;
    return 0;
}
