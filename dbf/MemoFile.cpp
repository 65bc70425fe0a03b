// SPDX-License-Identifier: MIT
#include "MemoFile.h"

#include <algorithm>
#include <optional>

#include "Bytes.h"
#include "ErrorCodes.h"
#include "Format.h"
#include "LockScheme.h"
#include "LockWait.h"
#include "Messages.h"
#include "WriteJournal.h"

// The memo layouts are in Format.h. "+8" in dBASE IV block lengths: both real files we have
// (one written by Perl's XBase, one from a dBASE IV test suite) store 8 + the data length, so
// that is how the length is read.

namespace dbf {

namespace {

// dBASE IV block sizes are multiples of this; anything else in the header is not a block size.
constexpr uint32_t kMinDbase4BlockSize = 64;
// What a memo read asks for first, at least: FoxPro's blocks are often smaller than a memo.
constexpr uint64_t kFirstRead = 4096; // a page costs no more to read than 512 bytes
// A next-free pointer further than this past the end of the file is taken for damage:
// appending there would leave a vast hole that other programs copy and scan.
constexpr uint64_t kMaxGapPastEnd = uint64_t{64} << 20; // larger than any one memo a writer lost

Status corrupt(const std::string& file, std::string detail) {
    return Status::error(ErrorKind::Corrupt, code::BadMemo, file, std::move(detail));
}

// Holds the memo lock for the lifetime of an allocation.
class MemoLock {
public:
    explicit MemoLock(File& file) : file_(file) {}
    ~MemoLock() {
        if (held_)
            file_.unlock(range_.start, range_.len);
    }
    MemoLock(const MemoLock&) = delete;
    MemoLock& operator=(const MemoLock&) = delete;

    Status acquire() {
        Status s = retryWhileBrieflyLocked([&] { return file_.lock(range_.start, range_.len); });
        if (s.kind() == ErrorKind::Locked)
            return Status::error(ErrorKind::Locked, code::Locked, file_.path(), msg::memoLocked());
        held_ = s.ok();
        return s;
    }

private:
    File& file_;
    const ByteRange range_ = memoLockRange();
    bool held_ = false;
};

bool startsWithDBase4Signature(const char* p) {
    return std::equal(p, p + sizeof format::MemoDBase4Signature, format::MemoDBase4Signature);
}

uint64_t blocksCovering(uint64_t bytes, uint32_t blockSize) {
    return (bytes + blockSize - 1) / blockSize;
}

} // namespace

struct MemoFile::Impl {
    std::unique_ptr<File> file;
    MemoLayout layout = MemoLayout::DBase3;
    uint32_t blockSize = format::MemoDBase3BlockSize;

    // Blocks below this one belong to the header.
    uint64_t firstDataBlock() const {
        const uint64_t headerSize =
            layout == MemoLayout::FoxPro ? format::MemoFoxProHeaderSize : uint64_t{blockSize};
        return std::max<uint64_t>(1, blocksCovering(headerSize, blockSize));
    }

    // Up to `len` bytes from `offset` on, appended to `out`: fewer at the end of the file.
    Status appendBytes(uint64_t offset, uint64_t len, std::string& out) const {
        const size_t had = out.size();
        out.resize(had + len);
        auto n = file->readAt(offset, out.data() + had, len);
        if (!n.ok())
            return n.status();
        out.resize(had + *n);
        return {};
    }
    Result<std::string> readBytes(uint64_t offset, uint64_t len) const {
        std::string out;
        DBF_TRY(appendBytes(offset, len, out));
        return out;
    }

    // What the first bytes of a memo's block say: where its data begins and the length it
    // states, none for dBASE III text (up to its end marker). None when too short for its head.
    struct BlockHead {
        size_t dataAt = 0;
        std::optional<uint64_t> length;
    };
    std::optional<BlockHead> headOf(std::string_view block) const;

    Status readInto(uint32_t block, uint64_t limit, bool* longer, MemoWindow* window,
                    std::string& data) const;
    Status start(uint32_t block, std::string& first, std::optional<uint64_t>& length,
                 MemoWindow* window = nullptr) const;
    Result<std::string_view> readFirst(uint64_t offset, char (&page)[kFirstRead],
                                       std::string& large, MemoWindow* window) const;
    Result<std::string_view> readThrough(uint64_t offset, MemoWindow& window) const;
    Result<std::string_view> windowFrom(uint64_t offset, size_t need, MemoWindow& window) const;
    std::optional<std::string_view> memoIn(std::string_view bytes, uint64_t limit) const;
    Result<std::optional<std::string_view>> inWindow(uint32_t block, uint64_t limit,
                                                     MemoWindow& window) const;
    Result<uint64_t> held(uint64_t dataStart, uint64_t length) const;

    // dBASE III text: up to the first 0x1A, the end of the file or `limit` bytes, appended to
    // `out`, which holds what was read from `offset` on so far. Reading grows only for long
    // texts. Sets `longer` when the limit cut it.
    Status readUntilEnd(uint64_t offset, std::string& out, uint64_t limit, bool& longer) const {
        for (size_t searched = 0;;) {
            const size_t end = out.find(format::MemoDBase3End, searched);
            if (end != std::string::npos && end <= limit) {
                out.resize(end);
                return {};
            }
            if (out.size() > limit) {
                out.resize(limit);
                longer = true;
                return {};
            }
            const size_t had = out.size();
            const uint64_t want = std::min<uint64_t>(
                std::clamp<uint64_t>(had, blockSize, 64 * 1024), limit + 1 - had);
            out.resize(had + want);
            auto n = file->readAt(offset + had, out.data() + had, want);
            if (!n.ok())
                return n.status();
            out.resize(had + *n);
            if (*n == 0)
                return {}; // the end of the file
            searched = had;
        }
    }

    // The version byte of the table does not reliably tell the two .dbt layouts apart: the
    // header's block size (`declared`, 0 where the header is too short for one) and the
    // dBASE IV block signature do. `asked`: the layout the table's version byte suggests.
    void chooseDbtLayout(uint32_t declared, char dbase3Marker, uint64_t fileSize,
                         MemoLayout asked) {
        const bool declaredUsable = declared >= kMinDbase4BlockSize &&
                                    declared % kMinDbase4BlockSize == 0 &&
                                    dbase3Marker != format::MemoDBase3Marker;
        const auto signatureAt = [&](uint64_t offset) {
            char sig[sizeof format::MemoDBase4Signature];
            auto got = file->readAt(offset, sig, sizeof sig);
            return got.ok() && *got == sizeof sig && startsWithDBase4Signature(sig);
        };
        layout = MemoLayout::DBase3;
        if (declaredUsable) {
            // The declared size wins even where a later block carries the signature: the first
            // data block may be a freed run, and with 256-byte blocks block 2 sits at 512.
            if (asked == MemoLayout::DBase4 || signatureAt(declared) ||
                signatureAt(format::MemoDBase3BlockSize)) {
                layout = MemoLayout::DBase4;
                blockSize = declared;
            }
        } else if (signatureAt(format::MemoDBase3BlockSize) ||
                   (asked == MemoLayout::DBase4 && fileSize <= format::MemoDBase3BlockSize)) {
            // A dBASE IV file without a usable block size, or one with no memo yet.
            layout = MemoLayout::DBase4;
        }
    }

    // The header's next-free block.
    Result<uint32_t> readNextFree() const {
        char header[format::MemoNextFreeSize] = {};
        auto n = file->readAt(format::MemoOffNextFree, header, sizeof header);
        if (!n.ok())
            return n.status();
        if (*n < sizeof header)
            return corrupt(file->path(), msg::memoHeaderTruncated(*n));
        return layout == MemoLayout::FoxPro ? bytes::be32(header) : bytes::le32(header);
    }

    // `data` as the blocks of one memo: block head, data, and the padding to whole blocks in
    // dBASE IV and FoxPro; dBASE III files end after the terminator.
    std::string memoBlocks(std::string_view data, MemoType type) const {
        std::string block;
        switch (layout) {
        case MemoLayout::DBase3:
            block.assign(data);
            block.append(2, format::MemoDBase3End);
            return block;
        case MemoLayout::DBase4:
            block.assign(format::MemoDBase4Signature, sizeof format::MemoDBase4Signature);
            block.resize(format::MemoBlockHeaderSize);
            bytes::putLe32(block.data() + format::MemoOffBlockLength,
                           static_cast<uint32_t>(data.size() + format::MemoBlockHeaderSize));
            break;
        case MemoLayout::FoxPro:
            block.resize(format::MemoBlockHeaderSize);
            bytes::putBe32(block.data(), static_cast<uint32_t>(type));
            bytes::putBe32(block.data() + format::MemoOffBlockLength,
                           static_cast<uint32_t>(data.size()));
            break;
        }
        block.append(data);
        block.resize(blocksCovering(block.size(), blockSize) * blockSize, '\0');
        return block;
    }

    // Points the header's next-free at `newNextFree`, the block after the ones appended.
    Status updateNextFree(WriteJournal& journal, uint32_t nextFree, uint64_t endBlock,
                          uint32_t newNextFree) const {
        // dBASE IV: a pointer into the file heads a chain of freed runs, which we leave as it was.
        if (layout == MemoLayout::DBase4 && nextFree < endBlock && nextFree >= firstDataBlock())
            return {};
        char updated[format::MemoNextFreeSize];
        if (layout == MemoLayout::FoxPro)
            bytes::putBe32(updated, newNextFree);
        else
            bytes::putLe32(updated, newNextFree);
        return journal.write(format::MemoOffNextFree, std::string_view(updated, sizeof updated));
    }
};

MemoFile::MemoFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MemoFile::~MemoFile() = default;

Result<std::unique_ptr<MemoFile>> MemoFile::open(std::unique_ptr<File> file, MemoLayout layout) {
    auto impl = std::make_unique<Impl>();
    const std::string path = file->path();
    auto size = file->size();
    if (!size.ok())
        return size.status();

    constexpr size_t dbase4HeaderRead = format::MemoDBase4OffBlockSize + 2;
    char header[dbase4HeaderRead] = {};
    auto n = file->readAt(0, header, sizeof header);
    if (!n.ok())
        return n.status();
    const size_t needed = layout == MemoLayout::DBase3   ? format::MemoNextFreeSize
                          : layout == MemoLayout::FoxPro ? format::MemoFoxProOffBlockSize + 2
                                                         : dbase4HeaderRead;
    if (*n < needed)
        return corrupt(path, msg::memoHeaderTruncated(*n));

    impl->file = std::move(file);
    if (layout == MemoLayout::FoxPro) {
        // VFP documents block size 0 as 1 (SET BLOCKSIZE TO 0: allocation by bytes).
        const uint32_t blockSize = bytes::be16(header + format::MemoFoxProOffBlockSize);
        impl->layout = MemoLayout::FoxPro;
        impl->blockSize = std::max<uint32_t>(blockSize, 1);
    } else {
        const uint32_t declared =
            *n >= dbase4HeaderRead ? bytes::le16(header + format::MemoDBase4OffBlockSize) : 0;
        impl->chooseDbtLayout(declared, header[format::MemoOffDBase3Marker], *size, layout);
    }
    return std::unique_ptr<MemoFile>(new MemoFile(std::move(impl)));
}

MemoLayout MemoFile::layout() const {
    return impl_->layout;
}
uint32_t MemoFile::blockSize() const {
    return impl_->blockSize;
}
File& MemoFile::file() {
    return *impl_->file;
}

// The first read of the memo block at `offset`: into `page` when a block fits in it, which
// is not filled first (zeroing a page for every memo cost more than reading it), else into
// `large`.
Result<std::string_view> MemoFile::Impl::readFirst(uint64_t offset, char (&page)[kFirstRead],
                                                   std::string& large, MemoWindow* window) const {
    if (window && blockSize <= kFirstRead)
        return readThrough(offset, *window);
    if (blockSize > kFirstRead) {
        auto read = readBytes(offset, blockSize);
        if (!read.ok())
            return read.status();
        large = std::move(read).value();
        return std::string_view(large);
    }
    auto n = file->readAt(offset, page, kFirstRead);
    if (!n.ok())
        return n.status();
    return std::string_view(page, *n);
}

// What a first read at `offset` brings, from the window.
Result<std::string_view> MemoFile::Impl::readThrough(uint64_t offset, MemoWindow& w) const {
    auto bytes = windowFrom(offset, kFirstRead, w);
    if (!bytes.ok())
        return bytes.status();
    return bytes->substr(0, kFirstRead);
}

// The window's bytes from `offset` on: refilled from there unless it holds `need` of them
// (near the end of the file always, which may have grown).
Result<std::string_view> MemoFile::Impl::windowFrom(uint64_t offset, size_t need,
                                                    MemoWindow& w) const {
    const uint64_t end = w.start_ + w.held_;
    const bool holds = w.file_ == this && offset >= w.start_ && offset + need <= end;
    if (!holds) {
        if (!w.bytes_)
            w.bytes_ = std::make_unique_for_overwrite<char[]>(w.kBytes + w.kReadablePast);
        w.file_ = nullptr;
        auto n = file->readAt(offset, w.bytes_.get(), w.kBytes);
        if (!n.ok())
            return n.status();
        w.file_ = this;
        w.start_ = offset;
        w.held_ = *n;
    }
    const size_t at = size_t(offset - w.start_);
    return std::string_view(w.bytes_.get() + at, w.held_ - at);
}

std::optional<MemoFile::Impl::BlockHead> MemoFile::Impl::headOf(std::string_view block) const {
    const bool dbase4Block =
        block.size() >= format::MemoBlockHeaderSize && startsWithDBase4Signature(block.data());
    if (layout != MemoLayout::FoxPro && !dbase4Block)
        return BlockHead{}; // dBASE III, also the text blocks some programs put in dBASE IV files
    if (block.size() < format::MemoBlockHeaderSize)
        return std::nullopt;
    const char* lengthBytes = block.data() + format::MemoOffBlockLength;
    uint64_t stated =
        layout == MemoLayout::FoxPro ? bytes::be32(lengthBytes) : bytes::le32(lengthBytes);
    // dBASE IV counts the 8 header bytes; a writer that did not is read as it wrote.
    if (dbase4Block && stated >= format::MemoBlockHeaderSize)
        stated -= format::MemoBlockHeaderSize;
    return BlockHead{format::MemoBlockHeaderSize, stated};
}

// The memo whose block begins `bytes`, when they hold all of it and it is no longer than
// `limit`.
std::optional<std::string_view> MemoFile::Impl::memoIn(std::string_view bytes,
                                                       uint64_t limit) const {
    const auto head = headOf(bytes);
    if (!head)
        return std::nullopt;
    bytes.remove_prefix(head->dataAt);
    const uint64_t length = head->length ? *head->length : bytes.find(format::MemoDBase3End);
    if (length > limit || length > bytes.size())
        return std::nullopt; // npos, the marker not found, too
    return bytes.substr(0, length);
}

// The memo at `block` where it lies in the window, read ahead from its start when the window
// ends inside it; none when the window cannot hold it (then read() tells what it is).
Result<std::optional<std::string_view>> MemoFile::Impl::inWindow(uint32_t block, uint64_t limit,
                                                                 MemoWindow& w) const {
    if (block < firstDataBlock() || blockSize > kFirstRead)
        return std::optional<std::string_view>();
    const uint64_t offset = uint64_t{block} * blockSize;
    auto bytes = windowFrom(offset, kFirstRead, w);
    if (!bytes.ok())
        return bytes.status();
    auto memo = memoIn(*bytes, limit);
    if (!memo && w.start_ != offset) {
        bytes = windowFrom(offset, w.kBytes, w);
        if (!bytes.ok())
            return bytes.status();
        memo = memoIn(*bytes, limit);
    }
    return memo;
}

// Where the memo at `block` begins: `first` gets the bytes of the first read from its data
// on, no further than the memo's stated length or its end marker; `length` is its stated
// length, or none for dBASE III text (up to the end marker).
Status MemoFile::Impl::start(uint32_t block, std::string& first, std::optional<uint64_t>& length,
                             MemoWindow* window) const {
    const std::string& path = file->path();
    const uint64_t offset = uint64_t{block} * blockSize;
    if (block < firstDataBlock())
        return corrupt(path, msg::memoPointsAtHeader(block));
    // Most memos fit in their first block: one read brings the block head and the text.
    char page[kFirstRead];
    std::string large;
    auto read = readFirst(offset, page, large, window);
    if (!read.ok())
        return read.status();
    std::string_view data = *read;
    if (data.empty())
        return corrupt(path, msg::memoBlockBeyondFile(block));
    const auto head = headOf(data);
    if (!head)
        return corrupt(path, msg::memoBlockTruncated(block));
    length = head->length;
    if (!length) {
        const size_t end = data.find(format::MemoDBase3End);
        first.assign(data.substr(0, end == std::string_view::npos ? end : end + 1));
        return {};
    }
    first.assign(data.substr(head->dataAt, *length));
    return {};
}

// How much of a memo stated `length` bytes long from `dataStart` on the file holds: files are
// not padded to whole blocks, and a damaged length may be anything.
Result<uint64_t> MemoFile::Impl::held(uint64_t dataStart, uint64_t length) const {
    auto size = file->size();
    if (!size.ok())
        return size.status();
    return std::min(length, *size - std::min(dataStart, *size));
}

Result<std::string> MemoFile::read(uint32_t block, uint64_t limit, bool* longer) const {
    std::string data;
    DBF_TRY(impl_->readInto(block, limit, longer, nullptr, data));
    return data;
}

Result<std::string_view> MemoFile::view(uint32_t block, uint64_t limit, bool& longer,
                                        MemoWindow& window) const {
    longer = false;
    auto inside = impl_->inWindow(block, limit, window);
    if (!inside.ok())
        return inside.status();
    if (*inside)
        return **inside;
    std::string& memo = window.memo_;
    DBF_TRY(impl_->readInto(block, limit, &longer, &window, memo));
    const size_t length = memo.size();
    memo.append(window.kReadablePast, '\0');
    return std::string_view(memo).substr(0, length);
}

// read()'s work, into `data`.
Status MemoFile::Impl::readInto(uint32_t block, uint64_t limit, bool* longer, MemoWindow* window,
                                std::string& data) const {
    if (longer)
        *longer = false;
    std::optional<uint64_t> length;
    DBF_TRY(start(block, data, length, window));
    bool cut = false;
    if (length) {
        if (*length > limit) {
            *length = limit;
            cut = true;
        }
        if (*length <= data.size()) {
            data.resize(*length);
        } else {
            // Longer texts: the rest after what the first read brought.
            const uint64_t restStart =
                uint64_t{block} * blockSize + format::MemoBlockHeaderSize + data.size();
            auto rest = held(restStart, *length - data.size());
            if (!rest.ok())
                return rest.status();
            DBF_TRY(appendBytes(restStart, *rest, data));
        }
    } else {
        DBF_TRY(readUntilEnd(uint64_t{block} * blockSize, data, limit, cut));
    }
    if (longer)
        *longer = cut;
    return {};
}

Status MemoFile::readPieces(uint32_t block, size_t piece, const Sink& sink) const {
    piece = std::max<size_t>(piece, 1);
    std::string data;
    std::optional<uint64_t> length;
    DBF_TRY(impl_->start(block, data, length));
    const uint64_t dataStart =
        uint64_t{block} * impl_->blockSize + (length ? format::MemoBlockHeaderSize : 0);
    uint64_t at = dataStart + data.size();
    uint64_t left = UINT64_MAX; // what the memo still holds past `data`
    if (length) {
        auto whole = impl_->held(dataStart, *length);
        if (!whole.ok())
            return whole.status();
        data.resize(std::min<uint64_t>(data.size(), *whole));
        left = *whole - data.size();
    }
    for (;;) {
        if (!length) {
            if (const size_t end = data.find(format::MemoDBase3End); end != std::string::npos) {
                data.resize(end);
                left = 0;
            }
        }
        for (size_t from = 0; from < data.size(); from += piece)
            DBF_TRY(sink(std::string_view(data).substr(from, piece)));
        if (left == 0)
            return {};
        auto more = impl_->readBytes(at, std::min<uint64_t>(left, piece));
        if (!more.ok())
            return more.status();
        if (more->empty())
            return {}; // the end of the file: a dBASE III memo without its end marker
        data = std::move(more).value();
        at += data.size();
        if (length)
            left -= data.size();
    }
}

Result<uint32_t> MemoFile::append(std::string_view data, MemoType type) {
    File& file = *impl_->file;
    const std::string& path = file.path();
    const uint32_t blockSize = impl_->blockSize;

    if (impl_->layout == MemoLayout::DBase3 &&
        data.find(format::MemoDBase3End) != std::string_view::npos)
        return Status::error(ErrorKind::InvalidValue, code::BadMemo, path,
                             msg::memoHoldsTerminator());

    if (data.size() > UINT32_MAX - format::MemoBlockHeaderSize)
        return Status::error(ErrorKind::InvalidValue, code::BadMemo, path, msg::memoTooLarge());

    MemoLock lock(file);
    DBF_TRY(lock.acquire());

    auto size = file.size();
    if (!size.ok())
        return size.status();
    auto nextFree = impl_->readNextFree();
    if (!nextFree.ok())
        return nextFree.status();

    // New blocks go where nobody can have written: past the next-free pointer (a record may
    // already point at blocks a crashed writer never filled) and past the end of the file
    // (the pointer may lag behind it), and never into the header.
    const uint64_t endBlock = blocksCovering(*size, blockSize);
    if (uint64_t{*nextFree} * blockSize > *size + kMaxGapPastEnd)
        return corrupt(path, msg::memoNextFreeFarBeyondEnd(*nextFree));
    const uint64_t first = std::max({uint64_t{*nextFree}, endBlock, impl_->firstDataBlock()});

    const std::string blocks = impl_->memoBlocks(data, type);
    const uint64_t newNextFree = first + blocksCovering(blocks.size(), blockSize);
    if (newNextFree > UINT32_MAX)
        return Status::error(ErrorKind::InvalidValue, code::BadMemo, path, msg::memoFileFull());

    // The data is safe on disk before the header points past it. Nothing points at the new
    // blocks until then, so a failure anywhere takes them away again.
    WriteJournal journal(file);
    DBF_TRY(journal.write(first * blockSize, blocks));
    DBF_TRY(journal.sync());
    DBF_TRY(
        impl_->updateNextFree(journal, *nextFree, endBlock, static_cast<uint32_t>(newNextFree)));
    DBF_TRY(journal.commit());
    return static_cast<uint32_t>(first);
}

} // namespace dbf
