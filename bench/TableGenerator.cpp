// SPDX-License-Identifier: MIT
#include "TableGenerator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

// Writes dBASE III tables and their memo files byte by byte and keeps finished ones in a cache
// folder for reuse. writeTable makes both files in one pass: it converts the word lists to the
// table's code page once, assembles each record in a fixed buffer from the draws of one seeded
// Random, and sends memos to the memo file in whole blocks whose starting number the record
// stores. cachedTable shares its tables between runs, while scratchTable's belong to one process.
// The field widths in kFields, putFields and kRecordLength must agree, and changed output needs a
// new version in cacheName.
constexpr uint32_t kMemoBlock = 512;

// splitmix64: tiny, fast and the same on every platform, unlike std::distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state only steps by an odd constant and the shifts and multiplications mix a copy of it,
    // so it runs through all 2^64 values before repeating and a seed of 0 works like any other.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so callers add their own lower bound; `n` must not be 0. The remainder
    // favours small results slightly, which is negligible for a 64-bit draw and a 32-bit `n`.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

private:
    uint64_t state_;
};

// A name may have at most 10 characters: header() copies it without its terminator into 11
// zero-filled bytes. `length` is the whole width, so 14 with 2 decimals leaves 11 places for the
// sign and the digits before the point.
struct FieldDef {
    const char* name;
    char type;
    uint8_t length;
    uint8_t decimals;
};

// Lengths add up to kRecordLength - 1.
constexpr std::array<FieldDef, 9> kFields{{
    {"KUNDNR", 'N', 8, 0},
    {"NAME", 'C', 40, 0},
    {"STRASSE", 'C', 36, 0},
    {"ORT", 'C', 25, 0},
    {"UMSATZ", 'N', 14, 2},
    {"MENGE", 'N', 8, 0},
    {"GEBDAT", 'D', 8, 0},
    {"AKTIV", 'L', 1, 0},
    {"NOTIZ", 'M', 10, 0},
}};

// Each non-ASCII letter in these lists needs an entry in kLetters, or encode() throws when the
// first table is written. Adding, removing or reordering words changes the generated bytes,
// because records pick words by index.
constexpr std::array<std::string_view, 12> kSurnames{"Müller",   "Schäfer", "Größmann", "Köhler",
                                                     "Weiß",     "Bäcker",  "Schröder", "Krüger",
                                                     "Hoffmann", "Jäger",   "Vogt",     "Lößner"};
constexpr std::array<std::string_view, 10> kFirstNames{
    "Jürgen", "Käthe", "Jörg", "Björn", "Günther", "Renée", "Anna", "Peter", "Sören", "Ulla"};
constexpr std::array<std::string_view, 8> kStreets{"Hauptstraße",   "Schloßallee",  "Mühlenweg",
                                                   "Am Bärenhügel", "Lindenstraße", "Königsplatz",
                                                   "Gartenstraße",  "Fährgasse"};
constexpr std::array<std::string_view, 8> kTowns{"München", "Köln",     "Düsseldorf", "Nürnberg",
                                                 "Lübeck",  "Würzburg", "Görlitz",    "Fürth"};
constexpr std::array<std::string_view, 6> kSentences{
    "Kunde wünscht Rückruf am Vormittag.",
    "Lieferung über die Hintertür, bitte läuten.",
    "Zahlungsziel 30 Tage, Skonto 2 % bei Zahlung binnen 10 Tagen.",
    "Größere Bestellung für das Frühjahr angekündigt.",
    "Ansprechpartnerin ist Frau Schäfer aus der Buchhaltung.",
    "Mahnung vom März ist erledigt; Konto ausgeglichen."};

// UTF-8 to the table's code page for the few non-ASCII letters the word lists use.
std::string encode(std::string_view utf8, TableCodePage cp) {
    struct Letter {
        const char* utf8;
        char cp1252, cp850;
    };
    static constexpr Letter kLetters[] = {
        {"ä", '\xE4', '\x84'}, {"ö", '\xF6', '\x94'}, {"ü", '\xFC', '\x81'}, {"Ä", '\xC4', '\x8E'},
        {"Ö", '\xD6', '\x99'}, {"Ü", '\xDC', '\x9A'}, {"ß", '\xDF', '\xE1'}, {"é", '\xE9', '\x82'}};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        bool known = false;
        for (const Letter& l : kLetters) {
            size_t n = std::strlen(l.utf8);
            // substr stops at the end of the text, so a letter cut short there compares unequal
            // instead of being read past the end.
            if (utf8.substr(i, n) == l.utf8) {
                out += cp == TableCodePage::Cp1252 ? l.cp1252 : l.cp850;
                i += n;
                known = true;
                break;
            }
        }
        if (!known)
            throw std::logic_error("word list letter without a code page mapping");
    }
    return out;
}

template <size_t N>
std::vector<std::string> encodeAll(const std::array<std::string_view, N>& words, TableCodePage cp) {
    std::vector<std::string> out;
    for (std::string_view w : words)
        out.push_back(encode(w, cp));
    return out;
}

void putLE16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}
void putLE32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Left-aligned text, blank padded, cut at the field's width.
void putText(char* field, uint32_t width, std::string_view text) {
    // The text is already in a code page with one byte per letter, so the cut cannot split a
    // letter.
    size_t n = std::min<size_t>(text.size(), width);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', width - n);
}

// `value` scaled by 10^decimals, right-aligned in `width` as dBASE numbers are.
void putNumber(char* field, uint32_t width, int64_t value, unsigned decimals) {
    // Digits are collected from the last to the first and then laid down from the field's right
    // edge. For -5 with 2 decimals that is '5', '0', '.', '0', '-', which reads -0.05; the do loop
    // runs at least once and so supplies the 0 before the point. Characters that do not fit are
    // lost at the left end.
    char digits[32];
    bool negative = value < 0;
    uint64_t v = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    int n = 0;
    for (unsigned d = 0; d < decimals; ++d, v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    if (decimals > 0)
        digits[n++] = '.';
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative)
        digits[n++] = '-';
    std::memset(field, ' ', width);
    for (int i = 0; i < n && i < static_cast<int>(width); ++i)
        field[width - 1 - i] = digits[i];
}

// `value` with leading zeros in exactly `width` digits (the parts of a date).
void putDigits(char* p, unsigned width, unsigned value) {
    // Fills from the right, so 7 in two digits becomes 07; higher digits that do not fit are
    // dropped.
    for (unsigned i = width; i-- > 0; value /= 10)
        p[i] = static_cast<char>('0' + value % 10);
}

std::string header(const TableShape& shape) {
    std::string h(kHeaderLength, '\0');
    h[0] = '\x83'; // dBASE III with memo
    h[1] = 126;    // 2026-01-15, fixed so that the bytes depend on the shape alone
    h[2] = 1;
    h[3] = 15;
    putLE32(&h[4], shape.records);
    putLE16(&h[8], kHeaderLength);
    putLE16(&h[10], kRecordLength);
    // The language driver byte, which tells readers the code page of the text: 3 for Windows 1252,
    // 2 for DOS 850.
    h[29] = shape.codePage == TableCodePage::Cp1252 ? '\x03' : '\x02';
    // Nine descriptors of 32 bytes starting at 32 end at 320, which is where the closing 0x0D
    // goes: the last of the 321 header bytes.
    char* d = &h[32];
    std::array<FieldDef, kFields.size()> fields = kFields;
    // Moves the last descriptor to the front and shifts the others back by one. writeTable must
    // rotate the record bytes the same way, or the descriptors would no longer match the data.
    if (shape.memoFirst) // the memo is the last field
        std::rotate(fields.begin(), fields.end() - 1, fields.end());
    for (const FieldDef& f : fields) {
        std::memcpy(d, f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        d += 32;
    }
    *d = '\x0D';
    return h;
}

class Output {
public:
    explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {}
    ~Output() {
        if (file_)
            std::fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }
    // A failure is only remembered here, so writeTable can write without checking each call and
    // learns of it from close().
    void write(std::string_view bytes) {
        if (file_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            failed_ = true;
    }
    void writeAt(long offset, std::string_view bytes) {
        if (file_ && std::fseek(file_, offset, SEEK_SET) != 0)
            failed_ = true;
        write(bytes);
    }
    // Empty on success, else the reason.
    std::string close() {
        bool ok = file_ && !failed_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok ? std::string() : "cannot write " + path_;
    }

private:
    std::string path_;
    std::FILE* file_;
    bool failed_ = false;
};

std::string memoPath(const std::string& dbfPath) {
    return std::filesystem::path(dbfPath).replace_extension(".dbt").string();
}

// Reads a file once so that it is in the page cache.
void warm(const std::string& path) {
    std::vector<char> block(1 << 20);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // A full block means there may be more; a short one is the end of the file or an error,
        // and either ends the loop.
        while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
}

// $TMPDIR/veldrin-bench, else /tmp/veldrin-bench; made when missing.
std::filesystem::path cacheFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be relative to the working
    // directory.
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "veldrin-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// The file name of a table of `shape` in the cache folder: every setting that is not the
// default is in it.
std::string cacheName(const TableShape& shape) {
    // A field added to TableShape must be added to the name as well, or two different shapes would
    // share one file. The record count is always present: 10,000 records with memoBytes 500 and
    // defaults elsewhere give kunden-10000-m10x500-v1.dbf.
    const TableShape plain;
    std::string name = "kunden-" + std::to_string(shape.records);
    if (shape.seed != plain.seed)
        name += "-s" + std::to_string(shape.seed);
    if (shape.codePage != plain.codePage)
        name += "-cp850";
    if (shape.deletedPerMille != plain.deletedPerMille)
        name += "-d" + std::to_string(shape.deletedPerMille);
    if (shape.memoPercent != plain.memoPercent || shape.memoBytes != plain.memoBytes)
        name += "-m" + std::to_string(shape.memoPercent) + "x" + std::to_string(shape.memoBytes);
    if (shape.memoFirst)
        name += "-mf";
    // The version changes whenever the generator's output changes.
    return name + "-v1.dbf";
}

// The table of `shape` in the cache folder, written there when missing.
std::string findOrWriteTable(const TableShape& shape) {
    const std::filesystem::path dir = cacheFolder();
    std::string path = (dir / cacheName(shape)).string();
    std::error_code ec;
    // Header, records and the closing 0x1A: 10,000 records make 321 + 1,510,000 + 1 = 1,510,322
    // bytes. The count is widened first because the product passes 32 bits at about 28 million
    // records.
    uint64_t expected = kHeaderLength + uint64_t{shape.records} * kRecordLength + 1;
    // For a missing file file_size sets `ec` and returns the largest uintmax_t, which no expected
    // size reaches, so the table is written. The memo file is only checked for existence.
    if (std::filesystem::file_size(path, ec) == expected &&
        std::filesystem::exists(memoPath(path))) {
        warm(path);
        warm(memoPath(path));
        return path;
    }

    // Written under another name and renamed, so an interrupted run leaves nothing to reuse.
    std::string part =
        (dir / ("part-" + std::to_string(shape.records) + "-" + std::to_string(getpid()) + ".dbf"))
            .string();
    std::string error = writeTable(part, shape);
    if (!error.empty())
        throw std::runtime_error(error);
    // The memo file is renamed first, so a newly cached table never appears without it. A run that
    // stops between the two renames leaves a memo file alone, and the next run writes both again.
    std::filesystem::rename(memoPath(part), memoPath(path));
    std::filesystem::rename(part, path);
    return path; // just written, so in the page cache
}

// The words records are made of, in the table's code page.
struct Words {
    explicit Words(const TableShape& shape)
        : surnames(encodeAll(kSurnames, shape.codePage)),
          firstNames(encodeAll(kFirstNames, shape.codePage)),
          streets(encodeAll(kStreets, shape.codePage)), towns(encodeAll(kTowns, shape.codePage)),
          sentences(encodeAll(kSentences, shape.codePage)) {
        // One-line memos: the sentences in turn, as long as a memo may be.
        for (size_t s = 0; shape.memoBytes > 0 && line.size() < shape.memoBytes; ++s)
            line += sentences[s % sentences.size()] + " ";
    }
    std::vector<std::string> surnames, firstNames, streets, towns, sentences;
    // Empty when memoBytes is 0, otherwise at least memoBytes long, so memoText can take whatever
    // length it needs from it.
    std::string line;
};

// Record `i`'s fields from number to logical into `f`; returns where its memo pointer goes.
char* putFields(char* f, uint32_t i, const Words& words, Random& rnd) {
    // The widths here are those of kFields without the memo and add up to 140, which leaves the
    // last 10 bytes of the record for the pointer. The draws come from the generator shared by the
    // whole table, so one more or one fewer changes everything after it.
    putNumber(f, 8, i, 0);
    f += 8;
    putText(f, 40,
            words.surnames[rnd.below(words.surnames.size())] + ", " +
                words.firstNames[rnd.below(words.firstNames.size())]);
    f += 40;
    putText(f, 36,
            words.streets[rnd.below(words.streets.size())] + " " +
                std::to_string(1 + rnd.below(180)));
    f += 36;
    putText(f, 25, words.towns[rnd.below(words.towns.size())]);
    f += 25;
    // In hundredths: -2,000,000 to 17,999,999 is written as -20000.00 to 179999.99, so negative
    // amounts occur too.
    putNumber(f, 14, static_cast<int64_t>(rnd.below(20'000'000)) - 2'000'000, 2);
    f += 14;
    putNumber(f, 8, rnd.below(100'000), 0);
    f += 8;
    // Years run from 1930 to 2005, and days stop at 28 so that every month has them.
    putDigits(f, 4, 1930 + rnd.below(76));
    putDigits(f + 4, 2, 1 + rnd.below(12));
    putDigits(f + 6, 2, 1 + rnd.below(28));
    f += 8;
    *f++ = rnd.below(2) ? 'T' : 'F';
    return f;
}

// Record `i`'s memo: the one line cut to the memo size the shape asks for, or a few sentences.
std::string memoText(uint32_t i, const TableShape& shape, const Words& words, Random& rnd) {
    std::string memo;
    if (shape.memoBytes > 0) {
        memo = std::to_string(i) + ": ";
        // The subtraction cannot wrap below zero, because the prefix counts for at most memoBytes.
        // With record 123 and memoBytes 4, the prefix "123: " already has 5 characters, nothing is
        // appended, and resize cuts it to "123:".
        memo.append(words.line, 0,
                    shape.memoBytes - std::min<size_t>(memo.size(), shape.memoBytes));
        memo.resize(shape.memoBytes);
        return memo;
    }
    // One to twelve sentences, each on its own line. Unlike the fixed-size memos, these take draws
    // from the generator.
    for (uint32_t s = 1 + rnd.below(12); s > 0; --s)
        memo += words.sentences[rnd.below(words.sentences.size())] + "\r\n";
    return memo;
}

// A table written for one process to change, removed with its memo file when destroyed.
class ScratchTable {
public:
    explicit ScratchTable(uint32_t records) {
        // The process id keeps processes that run at the same time from changing each other's
        // table.
        path_ = (cacheFolder() /
                 ("scratch-" + std::to_string(records) + "-" + std::to_string(getpid()) + ".dbf"))
                    .string();
        TableShape shape;
        shape.records = records;
        if (std::string error = writeTable(path_, shape); !error.empty())
            throw std::runtime_error(error);
        for (const std::string& file : {path_, memoPath(path_)}) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0)
                throw std::runtime_error("cannot flush " + file);
        }
    }
    ~ScratchTable() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        std::filesystem::remove(memoPath(path_), ignored);
    }
    // A copy would delete files that the other object still names.
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

std::string writeTable(const std::string& dbfPath, const TableShape& shape) {
    Output dbf(dbfPath);
    Output dbt(memoPath(dbfPath));
    if (!dbf.opened() || !dbt.opened())
        return "cannot create " + dbfPath + " or its memo file";

    const Words words(shape);
    Random rnd(shape.seed);
    dbf.write(header(shape));
    dbt.write(std::string(kMemoBlock, '\0')); // header block; next free block filled in last
    // Block 0 is the header, so the first memo starts at block 1.
    uint32_t nextBlock = 1;

    std::string records;
    constexpr size_t kChunk = 4 << 20;
    // One record of slack: the buffer is below kChunk before each append, so it passes that mark
    // by less than a record and never has to grow.
    records.reserve(kChunk + kRecordLength);
    char rec[kRecordLength];
    for (uint32_t i = 1; i <= shape.records; ++i) {
        // With the default of 30, draws 0 to 29 out of 1000 mark a record deleted; 0 marks none
        // and 1000 marks all.
        rec[0] = rnd.below(1000) < shape.deletedPerMille ? '*' : ' ';
        char* f = putFields(rec + 1, i, words, rnd);
        if (rnd.below(100) < shape.memoPercent) {
            std::string memo = memoText(i, shape, words, rnd) + "\x1A\x1A";
            // Rounds up to whole blocks, with the two 0x1A end marks counted: 510 bytes of text
            // fill one block exactly, 511 need two. The zero padding makes the next memo start on
            // a block boundary, as its number requires.
            uint32_t blocks = static_cast<uint32_t>((memo.size() + kMemoBlock - 1) / kMemoBlock);
            memo.resize(size_t{blocks} * kMemoBlock, '\0');
            dbt.write(memo);
            putNumber(f, 10, nextBlock, 0);
            nextBlock += blocks;
        } else {
            // A blank pointer means the record has no memo.
            std::memset(f, ' ', 10);
        }
        if (shape.memoFirst) // its pointer, the record's last 10 bytes, right after the flag
            std::rotate(rec + 1, rec + kRecordLength - 10, rec + kRecordLength);
        records.append(rec, kRecordLength);
        if (records.size() >= kChunk) {
            dbf.write(records);
            records.clear();
        }
    }
    // The end-of-file mark, written even when there are no records; it is the extra byte in
    // findOrWriteTable's expected size.
    records += '\x1A';
    dbf.write(records);

    char next[4];
    // Only now is the number of blocks used known, so the first four bytes of the memo header are
    // overwritten at the end.
    putLE32(next, nextBlock);
    dbt.writeAt(0, std::string_view(next, 4));
    std::string error = dbt.close();
    std::string dbfError = dbf.close();
    // When both files fail, the memo file's error is the one reported.
    return error.empty() ? dbfError : error;
}

std::string cachedTable(const TableShape& shape) {
    // Benchmarks ask again for every iteration; the answer stays the same in one process.
    static std::map<std::string, std::string> known;
    const std::string name = cacheName(shape);
    if (auto it = known.find(name); it != known.end())
        return it->second;
    // The right side is evaluated first, so a throw leaves no empty path in the map and the next
    // call tries again.
    return known[name] = findOrWriteTable(shape);
}

std::string cachedTable(uint32_t records) {
    TableShape shape;
    shape.records = records;
    return cachedTable(shape);
}

const std::string& scratchTable(uint32_t records) {
    static std::map<uint32_t, std::unique_ptr<ScratchTable>> made;
    // Adds a null entry for a new size. If making the table throws, the entry stays null and the
    // next call tries again. The returned reference stays valid because the entry is never
    // replaced.
    auto& table = made[records];
    if (!table)
        table = std::make_unique<ScratchTable>(records);
    return table->path();
}

} // namespace bench
