// SPDX-License-Identifier: MIT
// dbfcat: prints a dBASE table through the engine, as CSV (RFC 4180) or JSON lines, UTF-8.
//
//   dbfcat [--format=csv|jsonl] [--deleted] [--info] [--threads=N] [--codepage=NAME] TABLE
//
// --codepage reads the table in that code page (an iconv name), whatever it declares.
// Blocks of records are formatted on the cores the process may use (or N threads) and written
// in table order.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DbfcatPrinter.h"
#include "UsableCores.h"
#include "dbf/Table.h"

namespace {

using dbfcat::Format;
using dbfcat::HandOver;
using dbfcat::Out;
using dbfcat::RecordPrinter;
using dbfcat::Scratch;

struct Options {
    Format format = Format::Csv;
    bool deleted = false;
    bool info = false;
    bool version = false;
    unsigned threads = 0; // 0: one per core the process may use
    std::string codePage; // "" for the table's own
    std::string path;
};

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
        const std::string detected = guess.detected.empty() ? "" : ", Erkennung: " + guess.detected;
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

// A pipe holds 64 KiB unless asked for more: its reader would wake for every sixteenth of a
// megabyte. Larger pipes are a wish the system may refuse.
void enlargePipe(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

// Keeps the workers' memory in the heap of their arena, made once: a large block from mmap,
// a heap grown by mprotect or trimmed by munmap takes the process's memory map lock for
// writing, and every thread that touches a fresh page meanwhile waits for it. With more than
// eight workers they spent more time waiting there than formatting.
void keepMemoryMapped() {
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TOP_PAD, 64 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Writes all of `pieces` to standard output, as few system calls as they allow; false when
// the output refused.
bool writeOut(const std::vector<Out>& pieces) {
    std::vector<iovec> parts;
    for (const Out& p : pieces)
        if (!p.empty())
            parts.push_back({const_cast<char*>(p.text().data()), p.size()});
    for (size_t first = 0; first < parts.size();) {
        const int count = int(std::min<size_t>(parts.size() - first, IOV_MAX));
        const ssize_t n = ::writev(STDOUT_FILENO, &parts[first], count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write (a pipe, a full disk): go on after the bytes written.
        for (size_t done = size_t(n); done > 0;) {
            iovec& part = parts[first];
            const size_t taken = std::min(done, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + taken;
            part.iov_len -= taken;
            done -= taken;
            if (part.iov_len == 0)
                ++first;
        }
        while (first < parts.size() && parts[first].iov_len == 0)
            ++first;
    }
    return true;
}

// Formats the table's records on worker threads and writes them in table order; the calling
// thread only waits: as a worker it made the workers' reads of the table object miss the cache
// (5 % of GBK's time on all cores on that one load, likely its buffers sharing the table's
// cache lines in its heap). Workers take blocks of records in turn, as many records as make
// about kBlockOutput bytes of output by what the records so far made (memos included), and put
// the output in pieces into the slot of its block. Whoever has just put output there writes
// all that the next blocks have ready, with one system call, unless another worker is writing
// (which then looks again before it stops): a writer thread of its own was woken for every
// piece, and on two cores its wake-ups and switches cost a tenth of the CPU time. No worker
// waits for another: only for its slot to be written out (a ring of four per worker, at least
// kLeastSlots) and, when too much output waits, for the blocks before its own to be written, so
// memory stays bounded by kQueuedBytes plus about one record per worker, whatever the memos. The
// first failure, in table order, ends the output after the records before it.
class ParallelPrinter {
public:
    ParallelPrinter(const dbf::Table& table, const RecordPrinter& printer, unsigned workers)
        : table_(table), printer_(printer),
          mostPerBlock_(std::max<uint32_t>(1, kBlockBytes / table.recordLength())),
          workers_(std::clamp<unsigned>(workers, 1,
                                        std::max<uint32_t>(1, table.recordCount() / kFirstBlock))),
          slots_(std::max<size_t>(workers_ * 4, kLeastSlots)) {
        for (size_t i = 0; i < slots_.size(); ++i)
            slots_[i].block = i;
    }

    // Returns the first failure, or an empty status when all was written (`written` false
    // when standard output refused).
    dbf::Status run(bool& written) {
        if (workers_ <= 1)
            return printAlone(written);
        // All workers start together: a thread's stack is mapped under the memory map lock,
        // which the first workers' page faults held, and starting 15 took 2-9 ms that way.
        cpu_set_t cores;
        const bool placed = ::sched_getaffinity(0, sizeof cores, &cores) == 0;
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < workers_; ++i) {
            workers.emplace_back([this, placed, &cores] {
                started_.wait(false);
                if (placed)
                    (void)::sched_setaffinity(0, sizeof cores, &cores);
                work();
            });
            if (placed)
                startOnCore(workers.back(), i, cores);
        }
        started_ = true;
        started_.notify_all();
        for (auto& w : workers)
            w.join();
        written = written_;
        return failure_ ? *failure_ : dbf::Status();
    }

private:
    // New threads wait on the core of the thread that made them until the scheduler moves
    // them, up to 5 ms of a run of 40 on two cores: worker `i` starts on the i-th of `cores`
    // (and is given all of them back once it runs).
    static void startOnCore(std::thread& thread, unsigned i, const cpu_set_t& cores) {
        const int count = CPU_COUNT(&cores);
        if (count < 2)
            return;
        int skip = int(i % unsigned(count));
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &cores) || skip-- > 0)
                continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            (void)::pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
            return;
        }
    }

    static constexpr uint32_t kBlockBytes = 256 * 1024;  // record bytes a worker takes at most
    static constexpr uint64_t kBlockOutput = 512 * 1024; // output a block should make
    static constexpr uint32_t kFirstBlock = 64;          // records, before anything is known
    static constexpr size_t kPieceBytes = 256 << 10;     // output handed to the writer at once
    static constexpr size_t kWriteBytes = 8 << 20;       // at most this much per system call
    static constexpr uint64_t kQueuedBytes = 16 << 20;   // output waiting beyond which workers
                                                         // ahead of the blocks written pause
    // Slots at least, whatever the workers: with four per worker, of two workers on two cores
    // one sharing its core with another program stopped the other eight blocks ahead for most
    // of each time slice it lost. 64 blocks make about the output kQueuedBytes lets wait.
    static constexpr size_t kLeastSlots = 64;

    // Records `first` to `first + count - 1` as block number `number` (from 0).
    struct Block {
        uint64_t number = 0;
        uint32_t first = 1;
        uint32_t count = 0;
    };

    struct Slot {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t block = 0;      // the block it holds, or is free for
        std::vector<Out> pieces; // output of the block not yet taken by the writer
        bool finished = false;   // the block's worker is done with it
        std::optional<dbf::Status> failure;
    };

    Slot& slotOf(uint64_t block) { return slots_[block % slots_.size()]; }

    // The next block, sized by the output per record of the blocks done so far; `made` is
    // what the caller's last block made (records and bytes). A block of no records: none left.
    Block claim(uint64_t madeRecords, uint64_t madeBytes) {
        std::lock_guard lock(claimMutex_);
        doneRecords_ += madeRecords;
        doneBytes_ += madeBytes;
        uint64_t perBlock = kFirstBlock;
        if (doneRecords_ > 0)
            perBlock = kBlockOutput * doneRecords_ / std::max<uint64_t>(doneBytes_, 1);
        Block b;
        b.number = nextBlock_;
        b.first = uint32_t(nextRecord_);
        b.count = uint32_t(std::min<uint64_t>(std::clamp<uint64_t>(perBlock, 1, mostPerBlock_),
                                              uint64_t(table_.recordCount()) + 1 - nextRecord_));
        ++nextBlock_;
        nextRecord_ += b.count;
        return b;
    }

    // Reads `block` and formats its records into `out`, calling `full(out)` whenever a
    // piece's worth has been formatted.
    template <class Full>
    dbf::Status format(const Block& block, Scratch& scratch, Out& out, Full full) const {
        DBF_TRY(dbfcat::readBlock(table_, block.first, block.count, scratch));
        const uint32_t length = table_.recordLength();
        const std::string_view bytes = scratch.block;
        const HandOver handOver = [&](Out& o) {
            if (o.size() >= kPieceBytes)
                full(o);
        };
        for (uint32_t r = 0; r < block.count; ++r) {
            DBF_TRY(printer_.record(block.first + r, bytes.substr(uint64_t(r) * length, length),
                                    scratch, out, handOver));
            if (out.size() >= kPieceBytes)
                full(out);
        }
        return {};
    }

    // One thread formats and writes: nothing to hand over.
    dbf::Status printAlone(bool& written) {
        written = true;
        Scratch scratch;
        Out out;
        std::vector<Out> piece(1);
        auto flush = [&](Out& full) {
            full.swap(piece[0]);
            written = written && writeOut(piece);
            piece[0].truncate(0);
        };
        Block block;
        for (uint32_t first = 1; first <= table_.recordCount() && written; first += block.count) {
            block.first = first;
            block.count = std::min<uint32_t>(mostPerBlock_, table_.recordCount() - first + 1);
            if (dbf::Status s = format(block, scratch, out, flush); !s.ok()) {
                flush(out);
                return written ? s : dbf::Status();
            }
        }
        flush(out);
        return {};
    }

    // Puts the piece in `out` into the slot of `block` and writes what is ready.
    void hand(Slot& slot, uint64_t block, Out& out) {
        Out piece = reusedBuffer();
        out.swap(piece);
        // Counted before a writer can take it, which then takes it off again.
        queued_ += piece.size();
        {
            std::lock_guard lock(slot.mutex);
            slot.pieces.push_back(std::move(piece));
        }
        writeReady();
        // Too much waits to be written: let the blocks before ours be written first.
        for (;;) {
            const uint64_t seen = progress_.load();
            if (stop_ || head_.load() == block || queued_.load() <= kQueuedBytes)
                return;
            progress_.wait(seen);
        }
    }

    // A written piece's buffer, emptied, for the next piece: a fresh one would cost a page
    // fault for every 4 KiB it fills, which made up a third of the CPU time on all cores.
    Out reusedBuffer() {
        std::lock_guard lock(poolMutex_);
        if (pool_.empty())
            return {};
        Out buffer = std::move(pool_.back());
        pool_.pop_back();
        return buffer;
    }

    // Keeps the buffers of `written` for reuse, as many as can be in use at once (those of the
    // output waiting and one for each worker): they were memory in use already, and a batch
    // written gives back more than there are workers, so a smaller pool made workers fill
    // fresh pages for a third of the output on many cores.
    void giveBack(std::vector<Out>& written) {
        {
            std::lock_guard lock(poolMutex_);
            for (Out& buffer : written) {
                if (pool_.size() >= kQueuedBytes / kPieceBytes + workers_)
                    break;
                buffer.truncate(0);
                pool_.push_back(std::move(buffer));
            }
        }
        written.clear();
    }

    // Formats block after block until none is left or the run is stopped.
    void work() {
        Scratch scratch;
        Out out;
        uint64_t madeRecords = 0, madeBytes = 0;
        for (Block block; !stop_ && (block = claim(madeRecords, madeBytes)).count > 0;) {
            Slot& slot = slotOf(block.number);
            {
                std::unique_lock lock(slot.mutex);
                slot.changed.wait(lock, [&] { return stop_ || slot.block == block.number; });
                if (stop_)
                    return;
            }
            madeBytes = 0;
            auto full = [&](Out& piece) {
                madeBytes += piece.size();
                hand(slot, block.number, piece);
            };
            const dbf::Status s = format(block, scratch, out, full);
            full(out);
            madeRecords = block.count;
            {
                std::lock_guard lock(slot.mutex);
                if (!s.ok())
                    slot.failure = s;
                slot.finished = true;
            }
            writeReady();
        }
    }

    // Writes what the next blocks have ready, unless another worker is writing: that one looks
    // again after it stopped, so no output put in a slot before is left behind.
    void writeReady() {
        while (!stop_ && !writing_.exchange(true)) {
            writeHeads();
            writing_ = false;
            if (!headReady())
                return;
        }
    }

    // Whether the slot of the next block to write has output for the writer.
    bool headReady() {
        const uint64_t block = head_.load();
        Slot& slot = slotOf(block);
        std::lock_guard lock(slot.mutex);
        return hasOutput(slot, block);
    }

    // Whether `slot`, locked, holds output of `block` for the writer: pieces, or its end.
    static bool hasOutput(const Slot& slot, uint64_t block) {
        return slot.block == block && (!slot.pieces.empty() || slot.finished);
    }

    // While the next blocks have output ready, takes it, up to kWriteBytes at once, and writes
    // it; stops the run at the first failure or when standard output refuses.
    void writeHeads() {
        std::vector<Out> batch;
        for (bool more = true; more && !stop_;) {
            std::optional<dbf::Status> failure;
            const size_t bytes = takeReady(batch, failure, more);
            // A block may end in a failure with all its output written already.
            if (batch.empty() && !failure)
                return;
            if (!writeOut(batch)) {
                written_ = false;
                stop();
                return;
            }
            giveBack(batch);
            queued_ -= bytes;
            ++progress_;
            progress_.notify_all();
            if (failure) {
                failure_ = std::move(failure);
                stop();
            }
        }
    }

    // Moves the pieces of the next blocks into `batch` and frees the slots of those finished,
    // until kWriteBytes or a block not finished or a failure; `more` false when the next
    // block has nothing more ready. Returns the bytes taken.
    size_t takeReady(std::vector<Out>& batch, std::optional<dbf::Status>& failure, bool& more) {
        size_t bytes = 0;
        for (uint64_t block = head_.load(); bytes < kWriteBytes; head_ = ++block) {
            Slot& slot = slotOf(block);
            std::unique_lock lock(slot.mutex);
            more = hasOutput(slot, block);
            if (!more)
                break;
            for (Out& piece : slot.pieces) {
                bytes += piece.size();
                batch.push_back(std::move(piece));
            }
            slot.pieces.clear();
            if (!slot.finished) {
                more = false; // more of this block to come
                break;
            }
            failure = std::move(slot.failure);
            slot.failure.reset();
            slot.finished = false;
            slot.block = block + slots_.size();
            lock.unlock();
            slot.changed.notify_all();
            if (failure) {
                more = false;
                break;
            }
        }
        return bytes;
    }

    // Ends the run: workers stop at their next block, or piece when they wait.
    void stop() {
        stop_ = true;
        for (Slot& slot : slots_) {
            std::lock_guard lock(slot.mutex);
            slot.changed.notify_all();
        }
        ++progress_;
        progress_.notify_all();
    }

    const dbf::Table& table_;
    const RecordPrinter& printer_;
    const uint32_t mostPerBlock_;
    const unsigned workers_;
    std::vector<Slot> slots_;
    std::mutex claimMutex_; // guards the claims' state below
    uint64_t nextBlock_ = 0;
    uint64_t nextRecord_ = 1;  // wider than a record number: it passes the last one
    uint64_t doneRecords_ = 0; // records formatted so far and the bytes they made
    uint64_t doneBytes_ = 0;
    std::atomic<uint64_t> head_ = 0;     // the next block to write
    std::atomic<uint64_t> queued_ = 0;   // bytes handed over and not yet written
    std::atomic<uint64_t> progress_ = 0; // counts the writes, for pausing workers
    std::atomic<bool> writing_ = false;  // a worker is writing
    std::atomic<bool> stop_ = false;
    std::atomic<bool> started_ = false;  // set once every worker is there
    bool written_ = true;                // false once standard output refused
    std::optional<dbf::Status> failure_; // the first failure, in table order
    std::mutex poolMutex_;               // guards pool_
    std::vector<Out> pool_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0][0] != '\0') {
        const std::string_view called = argv[0];
        programName = called.substr(called.rfind('/') + 1);
    }
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr,
                     "Aufruf: %s [--format=csv|jsonl] [--deleted] [--info] "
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

    enlargePipe(STDOUT_FILENO);
    keepMemoryMapped();
    const RecordPrinter printer(table, o.format, o.deleted);
    Out header;
    printer.header(header);
    std::vector<Out> headerText(1);
    header.swap(headerText[0]);
    if (!writeOut(headerText))
        return 1;
    const unsigned threads = o.threads ? o.threads : tools::usableCores();
    bool written = true;
    if (auto s = ParallelPrinter(table, printer, threads).run(written); !s.ok())
        return fail(s);
    return written ? 0 : 1;
}
