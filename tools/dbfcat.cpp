// dbfcat: prints a dBASE table through the engine, as CSV (RFC 4180) or JSON lines, UTF-8.
//
//   dbfcat [--format=csv|jsonl] [--deleted] [--info] [--threads=N] [--codepage=NAME] TABLE
//
// --codepage reads the table in that code page (an iconv name), whatever it declares.
// Blocks of records are formatted on all cores (or N threads) and written in table order.
//
// JSON lines: one object per record keyed by field name. Keys must be unique, so a table
// whose field names repeat is written as a {"fields": [...]} line followed by one
// {"values": [...]} object per record.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbf/Table.h"

namespace {

enum class Format { Csv, Jsonl };

struct Options {
    Format format = Format::Csv;
    bool deleted = false;
    bool info = false;
    bool version = false;
    unsigned threads = 0;  // 0: one per core
    std::string codePage;  // "" for the table's own
    std::string path;
};

// The text of a block of records, built in memory and written whole.
class Out {
public:
    void put(std::string_view s) { buf_.append(s); }
    void put(char c) { buf_.push_back(c); }
    void clear() { buf_.clear(); }
    bool write() const { return std::fwrite(buf_.data(), 1, buf_.size(), stdout) == buf_.size(); }

private:
    std::string buf_;
};

// As printf's "%0*d", without printf, into a buffer the caller writes whole (at most 11
// characters for any int): formatting dates took an eighth of a CSV dump.
char* padded(char* p, int value, int width) {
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
    // Whole runs between quotes: many texts need quotes only for a comma or a line break.
    for (size_t quote; (quote = s.find('"')) != std::string_view::npos; s.remove_prefix(quote + 1)) {
        out.put(s.substr(0, quote + 1));
        out.put('"');
    }
    out.put(s);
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

// The name the program was started by, for its messages.
std::string programName = "veldrin-dbfcat";

int fail(const dbf::Status& s) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), s.message().c_str());
    return 1;
}

void printInfo(const dbf::Table& t) {
    std::printf("Dialekt: %s (Kennbyte 0x%02X)\n", dbf::dialectName(t.dialect()), t.versionByte());
    const dbf::CodePage& page = t.codePage();
    if (page.declared()) {
        std::printf("Code-Page: %s\n", page.name().c_str());
    } else {
        const dbf::CodePageGuess& guess = page.guess();
        const std::string detected =
            guess.detected.empty() ? "" : ", Erkennung: " + guess.detected;
        std::printf("Code-Page: %s (nicht angegeben, angenommen%s, Sicherheit %d %%)\n",
                    page.name().c_str(), detected.c_str(), guess.confidence);
    }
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
        if (a == "--format=csv") {
            o.format = Format::Csv;
        } else if (a == "--format=jsonl") {
            o.format = Format::Jsonl;
        } else if (a == "--deleted") {
            o.deleted = true;
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a.rfind("--threads=", 0) == 0) {
            const char* first = a.data() + 10;
            const char* last = a.data() + a.size();
            const auto r = std::from_chars(first, last, o.threads);
            if (r.ec != std::errc() || r.ptr != last || o.threads == 0 || o.threads > 256)
                return false;
        } else if (a.rfind("--codepage=", 0) == 0 && a.size() > 11) {
            o.codePage = a.substr(11);
        } else if (a.rfind("--", 0) == 0 || !o.path.empty()) {
            return false;
        } else {
            o.path = a;
        }
    }
    return o.version || !o.path.empty();
}

// What formatting a block needs besides its output, kept by each thread from block to block
// so that its strings are reused.
struct Scratch {
    std::string bytes;  // the block's records
    dbf::Record record;
    std::vector<dbf::Value> values;
};

// Writes the records of one block, as read by Table::readBlock, in the chosen format.
class RecordPrinter {
public:
    RecordPrinter(const dbf::Table& table, const Options& options)
        : table_(table), options_(options) {
        std::set<std::string> unique;
        for (const auto& f : table.fields())
            unique.insert(f.name);
        keyed_ = unique.size() == table.fields().size();
    }

    void header(Out& out) const {
        const auto& fields = table_.fields();
        if (options_.format == Format::Csv) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i)
                    out.put(',');
                putCsvText(out, fields[i].name);
            }
            if (options_.deleted)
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

    dbf::Status block(uint32_t first, Scratch& scratch, Out& out) const {
        const std::string_view bytes = scratch.bytes;
        dbf::Record& record = scratch.record;
        const auto& fields = table_.fields();
        const bool csv = options_.format == Format::Csv;
        const uint32_t length = table_.recordLength();
        auto csvText = [&](std::string_view s) { putCsvText(out, s); };
        auto jsonText = [&](std::string_view s) { putJsonText(out, s); };
        for (uint32_t r = 0; r < bytes.size() / length; ++r) {
            record.number = first + r;
            record.bytes.assign(bytes.substr(uint64_t(r) * length, length));
            const bool deleted = record.deleted();
            if (deleted && !options_.deleted)
                continue;
            if (!csv)
                out.put(keyed_ ? "{" : "{\"values\":[");
            DBF_TRY(table_.values(record, scratch.values));
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i)
                    out.put(',');
                if (csv) {
                    putValue(out, scratch.values[i], options_.format, csvText);
                } else {
                    if (keyed_) {
                        putJsonText(out, fields[i].name);
                        out.put(':');
                    }
                    putValue(out, scratch.values[i], options_.format, jsonText);
                }
            }
            if (csv) {
                if (options_.deleted)
                    out.put(fields.empty() ? (deleted ? "true" : "false")
                                           : (deleted ? ",true" : ",false"));
                out.put("\r\n");
            } else {
                if (!keyed_)
                    out.put(']');
                if (options_.deleted) {
                    out.put(keyed_ ? (fields.empty() ? "\"_deleted\":" : ",\"_deleted\":")
                                   : ",\"deleted\":");
                    out.put(deleted ? "true" : "false");
                }
                out.put("}\n");
            }
        }
        return {};
    }

private:
    const dbf::Table& table_;
    const Options& options_;
    bool keyed_ = true;
};

// Formats the table's records in blocks on several threads and writes the blocks in table
// order. A few blocks per thread may wait to be written, so memory stays small whatever the
// table's size. The first failure, in table order, ends the output after the blocks before it.
class ParallelPrinter {
public:
    ParallelPrinter(const dbf::Table& table, const RecordPrinter& printer, unsigned threads)
        : table_(table), printer_(printer),
          perBlock_(std::max<uint32_t>(1, kBlockBytes / table.recordLength())),
          blocks_((uint64_t(table.recordCount()) + perBlock_ - 1) / perBlock_),
          threads_(unsigned(std::min<uint64_t>(threads, std::max<uint64_t>(blocks_, 1)))),
          slots_(threads_ * 4) {}

    // Returns the first failure, or an empty status when all was written (`written` false
    // when stdout refused).
    dbf::Status run(bool& written) {
        std::vector<std::thread> workers;
        for (unsigned i = 0; threads_ > 1 && i < threads_; ++i)
            workers.emplace_back([this] { work(); });
        dbf::Status result = writeInOrder(written);
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers)
            w.join();
        return result;
    }

private:
    static constexpr uint32_t kBlockBytes = 256 * 1024;

    struct Slot {
        uint64_t block = UINT64_MAX;  // which block the slot holds, once ready
        bool ready = false;
        Out out;
        std::optional<dbf::Status> failure;
    };

    // Reads block number `block` (from 0) and formats its records into `out`.
    dbf::Status format(uint64_t block, Scratch& scratch, Out& out) const {
        const uint32_t first = uint32_t(block * perBlock_ + 1);
        const uint32_t n = std::min<uint32_t>(perBlock_, table_.recordCount() - first + 1);
        out.clear();
        DBF_TRY(table_.readBlock(first, n, scratch.bytes));
        return printer_.block(first, scratch, out);
    }

    // Formats block after block until none is left or the run is stopped.
    void work() {
        Scratch scratch;
        for (;;) {
            uint64_t block;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= blocks_ ||
                                                 next_ < written_ + slots_.size(); });
                if (stop_ || next_ >= blocks_)
                    return;
                block = next_++;
            }
            Slot& slot = slots_[block % slots_.size()];
            slot.failure.reset();
            if (dbf::Status s = format(block, scratch, slot.out); !s.ok())
                slot.failure = s;
            {
                std::lock_guard lock(mutex_);
                slot.block = block;
                slot.ready = true;
            }
            changed_.notify_all();
        }
    }

    // On the calling thread: writes the blocks in order as the workers finish them, or,
    // with one thread, formats each block itself.
    dbf::Status writeInOrder(bool& written) {
        written = true;
        Scratch scratch;
        for (uint64_t block = 0; block < blocks_; ++block) {
            Slot& slot = slots_[block % slots_.size()];
            if (threads_ == 1) {
                DBF_TRY(format(block, scratch, slot.out));
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.ready && slot.block == block; });
            }
            if (slot.failure)
                return *slot.failure;
            if (!slot.out.write()) {
                written = false;
                return {};
            }
            {
                std::lock_guard lock(mutex_);
                slot.ready = false;
                ++written_;
            }
            changed_.notify_all();
        }
        return {};
    }

    const dbf::Table& table_;
    const RecordPrinter& printer_;
    const uint32_t perBlock_;
    const uint64_t blocks_;
    const unsigned threads_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t next_ = 0;     // the next block a worker takes
    uint64_t written_ = 0;  // blocks written so far
    bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0][0] != '\0') {
        const std::string_view called = argv[0];
        programName = called.substr(called.rfind('/') + 1);
    }
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr, "Aufruf: %s [--format=csv|jsonl] [--deleted] [--info] "
                             "[--threads=N] [--codepage=NAME] TABELLE\n       %s --version\n",
                     programName.c_str(), programName.c_str());
        return 2;
    }
    if (o.version) {
        std::printf("%s %s\n", programName.c_str(), VELDRIN_VERSION);
        return 0;
    }
    // --info asks for write access only to report whether the table could be changed.
    dbf::OpenOptions openOptions;
    openOptions.readOnly = !o.info;
    openOptions.codePage = o.codePage;
    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), o.path, openOptions);
    if (!opened)
        return fail(opened.status());
    const dbf::Table& table = **opened;
    if (o.info) {
        printInfo(table);
        return 0;
    }

    const RecordPrinter printer(table, o);
    Out header;
    printer.header(header);
    if (!header.write())
        return 1;
    const unsigned threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    bool written = true;
    if (auto s = ParallelPrinter(table, printer, threads).run(written); !s.ok())
        return fail(s);
    if (!written || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
