// SPDX-License-Identifier: MIT
// What keeping indexes costs: a post that changes a key, and opening the table, on the
// generated table with five Clipper indexes, or with the same five keys as tags of one
// structural FoxPro .cdx, against the same table without them. The indexes are built once into
// the benchmark cache by the engine's own inserts (on files in memory, written out at the
// end), as every post after them keeps them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "dbf/Bytes.h"
#include "dbf/File.h"
#include "dbf/Table.h"
#include "dbf/index/CdxFile.h"
#include "dbf/index/NtxFile.h"
#include "dbf/index/TableIndexes.h"

namespace {

namespace fs = std::filesystem;
using namespace dbf;

// `keySize`: Clipper's and FoxPro's alike (FoxPro keeps a number as an 8-byte double).
struct Tag {
    const char* file;
    const char* name; // the tag's in the .cdx
    const char* expression;
    uint16_t keySize;
};
constexpr Tag kTags[] = {{"name.ntx", "NAME", "UPPER(NAME)", 40},
                         {"ort.ntx", "ORT", "ORT", 25},
                         {"kundnr.ntx", "KUNDNR", "KUNDNR", 8},
                         {"gebdat.ntx", "GEBDAT", "DTOS(GEBDAT)", 8},
                         {"ortname.ntx", "ORTNAME", "ORT+NAME", 65}};

enum class Indexes { None, Ntx, Cdx };

void putLe16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// A Clipper index without keys: the header page and an empty root page.
std::string emptyNtx(const Tag& tag) {
    constexpr size_t page = 1024;
    std::string f(2 * page, '\0');
    const uint16_t item = tag.keySize + 8;
    auto most = static_cast<uint16_t>((page - 2) / (2 + item) - 1);
    most -= most % 2;
    putLe16(f, 0, 0x0006);
    putLe16(f, 2, 1);
    bytes::putLe32(f.data() + 4, page);
    putLe16(f, 12, item);
    putLe16(f, 14, tag.keySize);
    putLe16(f, 18, most);
    putLe16(f, 20, most / 2);
    f.replace(22, std::char_traits<char>::length(tag.expression), tag.expression);
    const size_t firstSlot = 2 + (size_t{most} + 1) * 2;
    for (size_t i = 0; i <= most; ++i)
        putLe16(f, page + 2 + 2 * i, static_cast<uint16_t>(firstSlot + i * item));
    return f;
}

namespace cdx {

constexpr size_t kPage = 512;
constexpr size_t kHeader = 1024;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint16_t kNameSize = 10;

// A compact leaf of `entries` (keys padded to `keySize` with blanks, in order), each key
// stored whole but for its trailing blanks.
std::string leaf(size_t keySize, const std::vector<std::pair<std::string, uint32_t>>& entries,
                 bool root) {
    std::string p(kPage, '\0');
    const auto countBits = static_cast<unsigned>(std::bit_width(keySize));
    uint32_t most = 1;
    for (const auto& e : entries)
        most = std::max(most, e.second);
    const unsigned bytes = (static_cast<unsigned>(std::bit_width(most)) + 2 * countBits + 7) / 8;
    const unsigned recordBits = bytes * 8 - 2 * countBits;
    putLe16(p, 0, root ? 3 : 2);
    putLe16(p, 2, static_cast<uint16_t>(entries.size()));
    bytes::putLe32(p.data() + 4, kNone);
    bytes::putLe32(p.data() + 8, kNone);
    bytes::putLe32(p.data() + 14, static_cast<uint32_t>((uint64_t{1} << recordBits) - 1));
    p[18] = p[19] = static_cast<char>((1u << countBits) - 1);
    p[20] = static_cast<char>(recordBits);
    p[21] = p[22] = static_cast<char>(countBits);
    p[23] = static_cast<char>(bytes);
    size_t keyEnd = kPage;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = entries[i].first;
        const size_t own = key.find_last_not_of(' ') + 1;
        keyEnd -= own;
        p.replace(keyEnd, own, key, 0, own);
        const uint64_t v =
            entries[i].second | (uint64_t{keySize - own} << (recordBits + countBits));
        for (unsigned b = 0; b < bytes; ++b)
            p[24 + i * bytes + b] = static_cast<char>(v >> (8 * b));
    }
    putLe16(p, 12, static_cast<uint16_t>(keyEnd - 24 - entries.size() * bytes));
    return p;
}

// A tag header of a compact compound file: its root, key size, options, and the key
// expression with an empty FOR expression in the pool from 512.
std::string header(uint32_t root, uint16_t keySize, uint8_t options, const std::string& key) {
    std::string h(kHeader, '\0');
    bytes::putLe32(h.data(), root);
    putLe16(h, 12, keySize);
    h[14] = static_cast<char>(options);
    h[15] = 1;
    const auto keyLength = static_cast<uint16_t>(key.size() + 1);
    putLe16(h, 504, keyLength); // FOR: the NUL after the key
    putLe16(h, 506, 1);
    putLe16(h, 508, 0);
    putLe16(h, 510, keyLength);
    h.replace(kPage, key.size(), key);
    return h;
}

// The structural .cdx of the five tags without keys, as FoxPro makes it in machine order: the
// file header and the tag directory's leaf, the five tag headers, then an empty root leaf each.
std::string empty() {
    constexpr size_t tags = std::size(kTags);
    const auto headerAt = [](size_t i) {
        return static_cast<uint32_t>(kHeader + kPage + i * kHeader);
    };
    const auto rootAt = [&](size_t i) { return static_cast<uint32_t>(headerAt(tags) + i * kPage); };
    std::vector<std::pair<std::string, uint32_t>> names;
    for (size_t i = 0; i < tags; ++i) {
        std::string name = kTags[i].name;
        name.resize(kNameSize, ' ');
        names.emplace_back(name, headerAt(i));
    }
    std::sort(names.begin(), names.end());
    std::string f = header(kHeader, kNameSize, 0xE0, "") + leaf(kNameSize, names, true);
    for (size_t i = 0; i < tags; ++i)
        f += header(rootAt(i), kTags[i].keySize, 0x60, kTags[i].expression);
    for (const Tag& tag : kTags)
        f += leaf(tag.keySize, {}, true);
    return f;
}

} // namespace cdx

void copyTable(const std::string& from, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(from, folder / "t.dbf", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(from).replace_extension(".dbt"), folder / "t.dbt",
                  fs::copy_options::overwrite_existing);
}

// The real files, counting the writes made to the table and to its indexes and the reads of the
// indexes, and keeping the calls that change the files while `log` is set.
class CountingFileSystem final : public FileSystem {
public:
    struct Counts {
        uint64_t table = 0, index = 0, bytes = 0, indexReads = 0;
    };
    // A write of `len` bytes at `offset`, the disk told to start on the file, or its flush.
    struct Call {
        enum Kind { Write, Start, Flush } kind;
        std::string path;
        uint64_t offset = 0;
        size_t len = 0;
    };
    Counts counts;
    std::vector<Call>* log = nullptr;

    Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
        auto file = PosixFileSystem::instance().open(path, mode);
        if (!file)
            return file.status();
        return std::unique_ptr<File>(std::make_unique<CountingFile>(std::move(*file), *this));
    }
    Result<std::vector<std::string>> list(const std::string& folder) override {
        return PosixFileSystem::instance().list(folder);
    }

private:
    class CountingFile final : public ForwardingFile {
    public:
        CountingFile(std::unique_ptr<File> file, CountingFileSystem& files)
            : ForwardingFile(std::move(file)), files_(files),
              isIndex_(fs::path(path()).extension() != ".dbf"),
              calls_(isIndex_ ? files.counts.index : files.counts.table) {}
        Result<size_t> readAt(uint64_t offset, void* buffer, size_t len) override {
            files_.counts.indexReads += isIndex_;
            return file_->readAt(offset, buffer, len);
        }
        Status writeAt(uint64_t offset, const void* data, size_t len) override {
            ++calls_;
            files_.counts.bytes += len;
            note(Call::Write, offset, len);
            return file_->writeAt(offset, data, len);
        }
        void startSync() override {
            note(Call::Start);
            file_->startSync();
        }
        Status sync() override {
            note(Call::Flush);
            return file_->sync();
        }

    private:
        void note(Call::Kind kind, uint64_t offset = 0, size_t len = 0) {
            if (files_.log)
                files_.log->push_back({kind, path(), offset, len});
        }
        CountingFileSystem& files_;
        bool isIndex_;
        uint64_t& calls_;
    };
};

std::unique_ptr<Table> openTable(const std::string& path, bool readOnly = false,
                                 FileSystem& files = PosixFileSystem::instance()) {
    auto table = Table::open(files, path, {.readOnly = readOnly});
    if (!table)
        throw std::runtime_error(table.status().message());
    return std::move(table).value();
}

// The empty index files of `kind`, by name.
std::vector<std::pair<std::string, std::string>> emptyIndexes(Indexes kind) {
    if (kind == Indexes::Cdx)
        return {{"t.cdx", cdx::empty()}};
    std::vector<std::pair<std::string, std::string>> files;
    for (const Tag& tag : kTags)
        files.emplace_back(tag.file, emptyNtx(tag));
    return files;
}

Result<std::unique_ptr<index::IndexFile>> openIndex(MemoryFileSystem& memory,
                                                    const std::string& name, Indexes kind,
                                                    const index::KeyTypeOf& keyTypeOf) {
    if (kind == Indexes::Cdx)
        return index::openCdx(memory, name, OpenMode::ReadWrite, keyTypeOf);
    return index::openNtx(memory, name, OpenMode::ReadWrite, index::Collation::german850(),
                          keyTypeOf);
}

void buildIndexes(const fs::path& folder, Indexes kind) {
    auto table = openTable((folder / "t.dbf").string(), true);
    const index::ExpressionScope scope{.fields = table->fields(),
                                       .codePage = table->codePage(),
                                       .dialect = table->dialect(),
                                       .alias = "t",
                                       .writer = kind == Indexes::Cdx ? index::IndexWriter::FoxPro
                                                                      : index::IndexWriter::Clipper,
                                       .longNames = {}};
    const index::KeyTypeOf keyTypeOf = [&](const index::TagInfo& info) -> Result<index::KeyType> {
        auto key = index::Expression::compile(info.keyExpression, scope);
        if (!key)
            return key.status();
        return key->type();
    };
    MemoryFileSystem memory;
    std::vector<std::unique_ptr<index::IndexFile>> files;
    std::vector<index::IndexFile*> raw;
    const auto empty = emptyIndexes(kind);
    for (const auto& [name, bytes] : empty) {
        memory.put(name, bytes);
        auto file = openIndex(memory, name, kind, keyTypeOf);
        if (!file)
            throw std::runtime_error(file.status().message());
        raw.push_back(file->get());
        files.push_back(std::move(file).value());
    }
    index::TableIndexes indexes(scope, raw);
    if (!indexes.readOnlyReason().empty())
        throw std::runtime_error(indexes.readOnlyReason());
    // The records in a shuffled order, the same on every build: inserts in record order put
    // each key after its equal ones, and the middle splits then leave nearly every page half
    // full, where an index Harbour built holds 73-80 % on average.
    std::vector<uint32_t> order(table->recordCount());
    std::iota(order.begin(), order.end(), 1u);
    std::shuffle(order.begin(), order.end(), std::mt19937(20270102));
    for (uint32_t number : order) {
        auto record = table->read(number);
        if (!record)
            throw std::runtime_error(record.status().message());
        auto changes = indexes.changesForAppend(number, record->bytes);
        size_t applied = 0;
        if (!changes || !indexes.apply(*changes, applied))
            throw std::runtime_error("building the indexes failed");
    }
    for (const auto& [name, bytes] : empty)
        std::ofstream(folder / name, std::ios::binary) << memory.bytes(name);
}

// The table's header flags its structural .cdx, as FoxPro's and Harbour's tables with one do.
void flagStructuralIndex(const fs::path& table) {
    std::fstream f(table, std::ios::binary | std::ios::in | std::ios::out);
    char flags = 0;
    f.seekg(28);
    f.get(flags);
    f.seekp(28);
    f.put(static_cast<char>(flags | 1));
}

// The table without indexes (`indexed:0`), with its five .ntx files (1) and with its .cdx (2),
// in the benchmark cache. The same records in each.
struct Tables {
    std::string plain, ntx, cdx;
};

// The table of `source` with indexes of `kind` in `folder`, built once for each build of this
// program: another build may compute keys by other rules.
void indexedCopy(const std::string& source, const fs::path& folder, Indexes kind) {
    const std::string builder =
        std::to_string(fs::last_write_time("/proc/self/exe").time_since_epoch().count());
    std::string builtBy;
    std::ifstream(folder / "built") >> builtBy;
    if (builtBy == builder)
        return;
    copyTable(source, folder);
    if (kind == Indexes::Cdx)
        flagStructuralIndex(folder / "t.dbf");
    buildIndexes(folder, kind);
    std::ofstream(folder / "built") << builder;
}

const Tables& tables(uint32_t records) {
    static std::map<uint32_t, Tables> made;
    if (auto it = made.find(records); it != made.end())
        return it->second;
    // Code page 850, as a Clipper program keeps its tables: its .ntx keys with umlauts then
    // sort in the German order the engine knows.
    const std::string source =
        bench::cachedTable({.records = records, .codePage = bench::TableCodePage::Cp850});
    const fs::path base = fs::path(source).parent_path();
    const std::string n = std::to_string(records);
    const fs::path plain = base / ("plain-" + n), ntx = base / ("indexed-" + n),
                   cdx = base / ("indexed-cdx-" + n);
    copyTable(source, plain);
    indexedCopy(source, ntx, Indexes::Ntx);
    indexedCopy(source, cdx, Indexes::Cdx);
    return made[records] = {(plain / "t.dbf").string(), (ntx / "t.dbf").string(),
                            (cdx / "t.dbf").string()};
}

Indexes indexesOf(benchmark::State& state) {
    return static_cast<Indexes>(state.range(1));
}

const std::string& pathFor(benchmark::State& state) {
    const Tables& t = tables(static_cast<uint32_t>(state.range(0)));
    switch (indexesOf(state)) {
    case Indexes::Ntx:
        return t.ntx;
    case Indexes::Cdx:
        return t.cdx;
    default:
        return t.plain;
    }
}

void BM_Open(benchmark::State& state) {
    const std::string& path = pathFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(openTable(path));
}

// Opening and asking whether the table can be written, as the window does before its first
// paint: the question reads the indexes' headers.
void BM_OpenAndDecideWritable(benchmark::State& state) {
    const std::string& path = pathFor(state);
    for (auto _ : state)
        if (!openTable(path)->canModify())
            state.SkipWithError("the table opened read-only");
}

// Records spread over the table get a new name, then their own back, one post each call: the
// cache keeps the table and its indexes as they were built, whatever runs before.
class KeyChangePosts {
public:
    explicit KeyChangePosts(Table& table)
        : table_(table), name_(static_cast<size_t>(table.fieldIndex("NAME"))),
          count_(table.recordCount()) {}

    void next() {
        if (original_) {
            if (Status s = table_.write(*original_); !s)
                throw std::runtime_error(s.message());
            original_.reset();
            number_ = static_cast<uint32_t>((uint64_t{number_} - 1 + 7919) % count_ + 1);
            return;
        }
        auto record = table_.read(number_);
        if (!record)
            throw std::runtime_error(record.status().message());
        original_ = *record;
        if (!table_.setValue(*record, name_, Text{"Zwanziger"}))
            throw std::runtime_error("cannot set the name");
        if (Status s = table_.write(*record); !s)
            throw std::runtime_error(s.message());
    }
    // The last record changed gets its own name back.
    void finish() {
        if (original_)
            next();
    }

private:
    Table& table_;
    size_t name_;
    uint32_t count_;
    uint32_t number_ = 1;
    std::optional<Record> original_;
};

// The first post, which checks each index it touches once, comes before the timing.
void BM_PostKeyChange(benchmark::State& state) {
    CountingFileSystem files;
    auto table = openTable(pathFor(state), false, files);
    KeyChangePosts posts(*table);
    posts.next();
    const CountingFileSystem::Counts before = files.counts;
    for (auto _ : state)
        posts.next();
    // The writes of one post: pwrite calls to the table and to the index files, bytes in all;
    // and its pread calls to the index files.
    const auto perPost = [&](uint64_t now, uint64_t then) {
        return benchmark::Counter(double(now - then), benchmark::Counter::kAvgIterations);
    };
    state.counters["table_writes"] = perPost(files.counts.table, before.table);
    state.counters["index_writes"] = perPost(files.counts.index, before.index);
    state.counters["bytes"] = perPost(files.counts.bytes, before.bytes);
    state.counters["index_reads"] = perPost(files.counts.indexReads, before.indexReads);
    posts.finish();
    if (!table->canModify())
        state.SkipWithError(table->readOnlyReason().c_str());
}

// The first post after opening, which checks the two index files it changes against the
// table before it writes: opened afresh each time on one copy of the table and its indexes
// (made once, removed at the end), the post timed alone, the record's own name then put
// back untimed.
void BM_FirstPost(benchmark::State& state) {
    const fs::path built = fs::path(pathFor(state)).parent_path();
    const fs::path copy = built.parent_path() / (built.filename().string() + "-first-post");
    fs::remove_all(copy);
    fs::copy(built, copy);
    const std::string path = (copy / "t.dbf").string();
    uint32_t number = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = openTable(path);
        const size_t name = static_cast<size_t>(table->fieldIndex("NAME"));
        auto record = table->read(number);
        if (!record)
            throw std::runtime_error(record.status().message());
        Record original = *record;
        if (!table->setValue(*record, name, Text{"Zwanziger"}))
            throw std::runtime_error("cannot set the name");
        state.ResumeTiming();
        if (Status s = table->write(*record); !s)
            throw std::runtime_error(s.message());
        state.PauseTiming();
        if (Status s = table->write(original); !s)
            throw std::runtime_error(s.message());
        number = static_cast<uint32_t>((uint64_t{number} - 1 + 7919) % table->recordCount() + 1);
        table.reset();
        state.ResumeTiming();
    }
    fs::remove_all(copy);
}

// Pages of each file written back as they are, the disk started on them: what a post writes,
// without its flushes. `pages[i]` are the offsets of file i's pages.
void writeBack(benchmark::State& state, const std::vector<int>& fds,
               const std::vector<std::vector<off_t>>& pages) {
    char page[1024];
    for (size_t i = 0; i < fds.size(); ++i) {
        for (off_t at : pages[i])
            if (fds[i] < 0 || ::pread(fds[i], page, sizeof page, at) != ssize_t(sizeof page) ||
                ::pwrite(fds[i], page, sizeof page, at) != ssize_t(sizeof page))
                state.SkipWithError("cannot write the cached table");
        if (fds[i] >= 0)
            (void)::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

// The calls to their files of `count` posts of BM_PostKeyChange after its first, one list a post.
std::vector<std::vector<CountingFileSystem::Call>> recordedPosts(const std::string& path,
                                                                 size_t count) {
    CountingFileSystem files;
    auto table = openTable(path, false, files);
    KeyChangePosts posts(*table);
    posts.next();
    std::vector<std::vector<CountingFileSystem::Call>> calls(count);
    for (auto& post : calls) {
        files.log = &post;
        posts.next();
    }
    files.log = nullptr;
    posts.finish();
    return calls;
}

// One call of a post made again on `fd`, a write with the bytes the file holds.
bool replay(const CountingFileSystem::Call& call, int fd, std::string& bytes) {
    switch (call.kind) {
    case CountingFileSystem::Call::Write:
        bytes.resize(call.len);
        return ::pread(fd, bytes.data(), call.len, off_t(call.offset)) == ssize_t(call.len) &&
               ::pwrite(fd, bytes.data(), call.len, off_t(call.offset)) == ssize_t(call.len);
    case CountingFileSystem::Call::Start:
        return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    case CountingFileSystem::Call::Flush:
        return ::fdatasync(fd) == 0;
    }
    return false;
}

// The least such a post can cost with one flush per file: the writes, starts and flushes that
// 256 posts of BM_PostKeyChange made (recorded before the timing), made again in their order,
// each write with the bytes the file holds, one post an iteration; no locks, reads or keys.
void BM_PostFloor(benchmark::State& state) {
    const auto posts = recordedPosts(pathFor(state), 256);
    std::map<std::string, int> fds;
    for (const auto& post : posts)
        for (const auto& call : post)
            if (!fds.count(call.path))
                fds[call.path] = ::open(call.path.c_str(), O_RDWR);
    std::string bytes;
    size_t next = 0;
    for (auto _ : state)
        for (const auto& call : posts[next++ % posts.size()])
            if (!replay(call, fds.at(call.path), bytes))
                state.SkipWithError("cannot write the cached table");
    for (const auto& [path, fd] : fds)
        if (fd >= 0)
            ::close(fd);
}

// Flushing several files one after another against all at once (one thread each): one page
// of each of the first `files` files of the largest table and its indexes written back as
// it is and the disk started on all, then each flushed. Shows whether flushing a post's files
// at once would pay.
void BM_FlushFloor(benchmark::State& state) {
    uint32_t records = 0;
    for (int64_t n : bench::tableSizes())
        if (n <= 1'000'000)
            records = std::max(records, static_cast<uint32_t>(n));
    const fs::path folder = fs::path(tables(records).ntx).parent_path();
    std::vector<int> fds;
    for (const char* name :
         {"t.dbf", "name.ntx", "ortname.ntx", "ort.ntx", "kundnr.ntx", "gebdat.ntx"})
        if (fds.size() < size_t(state.range(0)))
            fds.push_back(::open((folder / name).c_str(), O_RDWR));
    std::vector<int> failed(fds.size(), 0);
    for (auto _ : state) {
        writeBack(state, fds, std::vector<std::vector<off_t>>(fds.size(), {0}));
        std::vector<std::thread> others;
        for (size_t i = 0; i < fds.size(); ++i) {
            const auto flush = [&, i] { failed[i] = ::fdatasync(fds[i]); };
            if (state.range(1) && i > 0)
                others.emplace_back(flush);
            else
                flush();
        }
        for (std::thread& t : others)
            t.join();
        if (std::count(failed.begin(), failed.end(), 0) != ptrdiff_t(failed.size()))
            state.SkipWithError("cannot flush the cached table");
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

void sizesWithAndWithoutIndexes(benchmark::internal::Benchmark* b) {
    for (int64_t n : bench::tableSizes())
        if (n <= 1'000'000)
            for (int indexed : {0, 1, 2})
                b->Args({n, indexed});
    b->ArgNames({"records", "indexed"});
}

BENCHMARK(BM_Open)->Apply(sizesWithAndWithoutIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndDecideWritable)
    ->Apply(sizesWithAndWithoutIndexes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostKeyChange)->Apply(sizesWithAndWithoutIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPost)
    ->Apply(sizesWithAndWithoutIndexes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_PostFloor)->Apply(sizesWithAndWithoutIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlushFloor)
    ->ArgsProduct({{1, 3, 6}, {0, 1}})
    ->ArgNames({"files", "together"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
