// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "ErrorCodes.h"
#include "File.h"
#include "Messages.h"

namespace dbf {

// Keeps a file's contents in a byte string, so code written against File can run without a disk.
// Handles opened on one path share a Node with its bytes, range locks and open locks; a write
// through one handle is seen by the others, and locks conflict between handles, told apart by
// object address. Reads, writes, size queries, syncs, truncations and lock requests pass through
// fault(), where the file system's hook can fail them. MemoryFileSystem maps paths to nodes and
// must outlive its handles, which refer back to it for the hook and for stillAtPath().
class MemoryFile : public File {
public:
    MemoryFile(MemoryFileSystem& fs, std::string path, std::shared_ptr<MemoryFileSystem::Node> node,
               bool writable)
        : fs_(fs), path_(std::move(path)), node_(std::move(node)), writable_(writable) {}

    // Locks are keyed by this object's address, so they must go with it: one left behind would
    // keep blocking other handles. erase() returns the next iterator, which keeps the loop valid.
    ~MemoryFile() override {
        auto& locks = node_->locks;
        for (auto it = locks.begin(); it != locks.end();)
            it = it->second.owner == this ? locks.erase(it) : std::next(it);
        node_->openLocks.erase(this);
    }

    const std::string& path() const override { return path_; }

    Result<size_t> readAt(uint64_t offset, void* buffer, size_t len) override {
        DBF_TRY(fault(FileOp::Read, offset, len));
        const std::string& b = node_->bytes;
        // Also keeps the subtraction below from wrapping. With 10 bytes held, offset 8 and len 4
        // give n = 2.
        if (offset >= b.size())
            return size_t{0};
        size_t n = std::min<uint64_t>(len, b.size() - offset);
        std::memcpy(buffer, b.data() + offset, n);
        return n;
    }

    Status writeAt(uint64_t offset, const void* data, size_t len) override {
        if (!writable_)
            return Status::error(ErrorKind::IoError, code::AccessDenied, path_,
                                 msg::openedForReadingOnly());
        size_t allowed = len;
        // The status is held back until after put(), so a hook can let part of the write through
        // and still report failure.
        Status injected = fault(FileOp::Write, offset, allowed);
        put(offset, data, std::min(allowed, len));
        return injected;
    }

    Result<uint64_t> size() override {
        size_t zero = 0;
        DBF_TRY(fault(FileOp::Size, 0, zero));
        return static_cast<uint64_t>(node_->bytes.size());
    }

    Status sync() override {
        size_t zero = 0;
        return fault(FileOp::Sync, 0, zero);
    }

    Status truncate(uint64_t size) override {
        size_t zero = 0;
        DBF_TRY(fault(FileOp::Truncate, size, zero));
        node_->bytes.resize(size);
        return {};
    }

    Status lock(uint64_t start, uint64_t len) override { return take(start, len, false); }
    Status lockShared(uint64_t start, uint64_t len) override { return take(start, len, true); }

    Status lockOpen(bool exclusive) override {
        size_t zero = 0;
        DBF_TRY(fault(FileOp::Lock, 0, zero));
        // This handle's own entry is skipped, so it can change between shared and exclusive.
        for (const auto& [owner, heldExclusive] : node_->openLocks)
            if (owner != this && (exclusive || heldExclusive))
                return Status::error(ErrorKind::Locked, code::Locked, path_,
                                     exclusive ? msg::openedElsewhere() : msg::openedExclusively());
        node_->openLocks[this] = exclusive;
        return {};
    }

    Status stillAtPath() override {
        auto it = fs_.files_.find(path_);
        // Compares the node, not the bytes: a path removed and created again has a new Node and
        // fails here.
        if (it == fs_.files_.end() || it->second != node_)
            return Status::error(ErrorKind::IoError, code::FileReplaced, path_,
                                 msg::fileReplaced());
        return {};
    }

    // Releases one lock that matches start, length and owner exactly; with no match nothing
    // happens.
    void unlock(uint64_t start, uint64_t len) override {
        auto [from, to] = node_->locks.equal_range(start);
        for (auto it = from; it != to; ++it)
            if (it->second.length == len && it->second.owner == this) {
                node_->locks.erase(it);
                return;
            }
    }

private:
    // As fcntl: a lock of this file at the same start takes the place of the one it held.
    Status take(uint64_t start, uint64_t len, bool shared) {
        size_t l = static_cast<size_t>(len);
        DBF_TRY(fault(FileOp::Lock, start, l));
        for (const auto& [s, held] : node_->locks) {
            // Ranges are half open: 10 to 15 and 15 to 20 do not overlap, since 15 < 15 is false.
            const bool overlaps = s < start + len && start < s + held.length;
            if (overlaps && held.owner != this && !(shared && held.shared))
                return Status::error(ErrorKind::Locked, code::Locked, path_, msg::rangeLocked());
        }
        // Comes after the conflict check, so a refused request leaves the lock already held in
        // place.
        unlock(start, len);
        node_->locks.insert({start, {len, this, shared}});
        return {};
    }
    Status fault(FileOp op, uint64_t offset, size_t& len) {
        return fs_.hook_ ? fs_.hook_(op, path_, offset, len) : Status{};
    }

    void put(uint64_t offset, const void* data, size_t len) {
        if (len == 0)
            return; // as pwrite: a write of nothing (a fault that wrote nothing) grows no file
        std::string& b = node_->bytes;
        // A write beyond the end fills the gap with zero bytes.
        if (b.size() < offset + len)
            b.resize(offset + len, '\0');
        std::memcpy(b.data() + offset, data, len);
    }

    MemoryFileSystem& fs_;
    std::string path_;
    std::shared_ptr<MemoryFileSystem::Node> node_;
    bool writable_;
};

void MemoryFileSystem::put(const std::string& path, std::string bytes) {
    // An existing Node is kept, so open handles see the new bytes.
    auto& node = files_[path];
    if (!node)
        node = std::make_shared<Node>();
    node->bytes = std::move(bytes);
}

std::string MemoryFileSystem::bytes(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second->bytes;
}

bool MemoryFileSystem::exists(const std::string& path) const {
    return files_.count(path) != 0;
}

void MemoryFileSystem::remove(const std::string& path) {
    // Open handles share ownership of the Node and go on working with its bytes.
    files_.erase(path);
}

Result<std::unique_ptr<File>> MemoryFileSystem::open(const std::string& path, OpenMode mode) {
    auto it = files_.find(path);
    if (it == files_.end())
        return Status::error(ErrorKind::NotFound, code::FileNotFound, path, msg::fileNotFound());
    return std::unique_ptr<File>(
        std::make_unique<MemoryFile>(*this, path, it->second, mode == OpenMode::ReadWrite));
}

Result<std::vector<std::string>> MemoryFileSystem::list(const std::string& folder) {
    std::vector<std::string> names;
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (const auto& [path, node] : files_) {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        // For folder "data", "data/a.dbf" yields "a.dbf", while "data/sub/b.dbf" is left out.
        std::string rest = path.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos)
            names.push_back(rest);
    }
    return names;
}

} // namespace dbf
