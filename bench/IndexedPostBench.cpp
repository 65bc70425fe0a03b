// SPDX-License-Identifier: MIT
// What keeping indexes costs: a post that changes a key, and opening the table, on the
// generated table with five Clipper indexes against the same table without them. The indexes
// are built once into the benchmark cache by the engine's own inserts (on files in memory,
// written out at the end), as every post after them keeps them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "dbf/index/NtxFile.h"
#include "dbf/index/TableIndexes.h"

namespace {

namespace fs = std::filesystem;
using namespace dbf;

struct Tag {
    const char* file;
    const char* expression;
    uint16_t keySize;
};
constexpr Tag kTags[] = {{"name.ntx", "UPPER(NAME)", 40},
                         {"ort.ntx", "ORT", 25},
                         {"kundnr.ntx", "KUNDNR", 8},
                         {"gebdat.ntx", "DTOS(GEBDAT)", 8},
                         {"ortname.ntx", "ORT+NAME", 65}};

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

void copyTable(const std::string& from, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(from, folder / "t.dbf", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(from).replace_extension(".dbt"), folder / "t.dbt",
                  fs::copy_options::overwrite_existing);
}

// The real files, counting the writes made to the table and to its indexes.
class CountingFileSystem final : public FileSystem {
public:
    struct Writes {
        uint64_t table = 0, index = 0, bytes = 0;
    };
    Writes writes;

    Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
        auto file = PosixFileSystem::instance().open(path, mode);
        if (!file)
            return file.status();
        const bool isIndex = fs::path(path).extension() != ".dbf";
        return std::unique_ptr<File>(std::make_unique<CountingFile>(
            std::move(*file), isIndex ? writes.index : writes.table, writes.bytes));
    }
    Result<std::vector<std::string>> list(const std::string& folder) override {
        return PosixFileSystem::instance().list(folder);
    }

private:
    class CountingFile final : public ForwardingFile {
    public:
        CountingFile(std::unique_ptr<File> file, uint64_t& calls, uint64_t& bytes)
            : ForwardingFile(std::move(file)), calls_(calls), bytes_(bytes) {}
        Status writeAt(uint64_t offset, const void* data, size_t len) override {
            ++calls_;
            bytes_ += len;
            return file_->writeAt(offset, data, len);
        }

    private:
        uint64_t& calls_;
        uint64_t& bytes_;
    };
};

std::unique_ptr<Table> openTable(const std::string& path, bool readOnly = false,
                                 FileSystem& files = PosixFileSystem::instance()) {
    auto table = Table::open(files, path, {.readOnly = readOnly});
    if (!table)
        throw std::runtime_error(table.status().message());
    return std::move(table).value();
}

void buildIndexes(const fs::path& folder) {
    auto table = openTable((folder / "t.dbf").string(), true);
    const index::ExpressionScope scope{table->fields(), table->codePage(), table->dialect(), "t",
                                       index::IndexWriter::Clipper};
    const index::KeyTypeOf keyTypeOf = [&](const index::TagInfo& info) -> Result<index::KeyType> {
        auto key = index::Expression::compile(info.keyExpression, scope);
        if (!key)
            return key.status();
        return key->type();
    };
    MemoryFileSystem memory;
    std::vector<std::unique_ptr<index::IndexFile>> files;
    std::vector<index::IndexFile*> raw;
    for (const Tag& tag : kTags) {
        memory.put(tag.file, emptyNtx(tag));
        auto ntx = index::openNtx(memory, tag.file, OpenMode::ReadWrite,
                                  index::Collation::german850(), keyTypeOf);
        if (!ntx)
            throw std::runtime_error(ntx.status().message());
        raw.push_back(ntx->get());
        files.push_back(std::move(ntx).value());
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
    for (const Tag& tag : kTags)
        std::ofstream(folder / tag.file, std::ios::binary) << memory.bytes(tag.file);
}

// The table without indexes, and the same with its five indexes, in the benchmark cache.
struct Pair {
    std::string plain, indexed;
};
const Pair& tables(uint32_t records) {
    static std::map<uint32_t, Pair> made;
    if (auto it = made.find(records); it != made.end())
        return it->second;
    // Code page 850, as a Clipper program keeps its tables: its .ntx keys with umlauts then
    // sort in the German order the engine knows.
    const std::string source =
        bench::cachedTable({.records = records, .codePage = bench::TableCodePage::Cp850});
    const fs::path base = fs::path(source).parent_path();
    const fs::path plain = base / ("plain-" + std::to_string(records));
    const fs::path indexed = base / ("indexed-" + std::to_string(records));
    copyTable(source, plain);
    // Indexes built by another build of this program may hold keys computed by other rules.
    const std::string builder =
        std::to_string(fs::last_write_time("/proc/self/exe").time_since_epoch().count());
    std::string builtBy;
    std::ifstream(indexed / "built") >> builtBy;
    if (builtBy != builder) {
        copyTable(source, indexed);
        buildIndexes(indexed);
        std::ofstream(indexed / "built") << builder;
    }
    return made[records] = {(plain / "t.dbf").string(), (indexed / "t.dbf").string()};
}

const std::string& pathFor(benchmark::State& state) {
    const Pair& p = tables(static_cast<uint32_t>(state.range(0)));
    return state.range(1) ? p.indexed : p.plain;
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

// Records spread over the table get a new name, then their own back, one post each: the
// cache keeps the table and its indexes as they were built, whatever runs before. The first
// post, which checks each index it touches once, comes before the timing.
void BM_PostKeyChange(benchmark::State& state) {
    CountingFileSystem files;
    auto table = openTable(pathFor(state), false, files);
    const size_t name = static_cast<size_t>(table->fieldIndex("NAME"));
    const uint32_t count = table->recordCount();
    uint32_t number = 1;
    std::optional<Record> original;
    const auto post = [&] {
        if (original) {
            if (Status s = table->write(*original); !s)
                throw std::runtime_error(s.message());
            original.reset();
            number = static_cast<uint32_t>((uint64_t{number} - 1 + 7919) % count + 1);
            return;
        }
        auto record = table->read(number);
        if (!record)
            throw std::runtime_error(record.status().message());
        original = *record;
        if (!table->setValue(*record, name, Text{"Zwanziger"}))
            throw std::runtime_error("cannot set the name");
        if (Status s = table->write(*record); !s)
            throw std::runtime_error(s.message());
    };
    post();
    const CountingFileSystem::Writes before = files.writes;
    for (auto _ : state)
        post();
    // The writes of one post: pwrite calls to the table and to the index files, bytes in all.
    const auto perPost = [&](uint64_t now, uint64_t then) {
        return benchmark::Counter(double(now - then), benchmark::Counter::kAvgIterations);
    };
    state.counters["table_writes"] = perPost(files.writes.table, before.table);
    state.counters["index_writes"] = perPost(files.writes.index, before.index);
    state.counters["bytes"] = perPost(files.writes.bytes, before.bytes);
    if (original)
        post();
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

// The least such a post can cost with one flush per file, in the engine's order: the pages a
// key change writes written back as they are (a page of the table; in each index file the
// post changes, NAME being in name.ntx and ortname.ntx, its header and two leaves), the disk
// told to start on all of them, then each file flushed.
void BM_PostFloor(benchmark::State& state) {
    const fs::path folder = fs::path(pathFor(state)).parent_path();
    std::vector<fs::path> paths{folder / "t.dbf"};
    if (state.range(1))
        paths.insert(paths.begin(), {folder / "name.ntx", folder / "ortname.ntx"});
    std::vector<int> fds;
    std::vector<std::vector<off_t>> pages;
    for (const fs::path& p : paths) {
        fds.push_back(::open(p.c_str(), O_RDWR));
        // In an index file its header and two leaves in 4 KiB blocks of their own.
        const off_t third = off_t(fs::file_size(p) / 3) / 4096 * 4096;
        pages.push_back(p.extension() == ".ntx" ? std::vector<off_t>{0, third, 2 * third}
                                                : std::vector<off_t>{0});
    }
    for (auto _ : state) {
        writeBack(state, fds, pages);
        for (int fd : fds)
            if (::fdatasync(fd) != 0)
                state.SkipWithError("cannot flush the cached table");
    }
    for (int fd : fds)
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
    const fs::path folder = fs::path(tables(records).indexed).parent_path();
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
            for (int indexed : {0, 1})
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
