// SPDX-License-Identifier: MIT
// The engine's only door to files. The POSIX implementation is the real one;
// the in-memory one lets tests and the fuzzer run without a disk and inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Status.h"

namespace dbf {

enum class OpenMode { ReadOnly, ReadWrite };

enum class FileOp { Read, Write, Size, Sync, Truncate, Lock };

class File {
public:
    virtual ~File() = default;
    virtual const std::string& path() const = 0;

    // Reads up to len bytes at offset; fewer only at the end of the file.
    virtual Result<size_t> readAt(uint64_t offset, void* buffer, size_t len) = 0;
    // Writes all len bytes at offset, or fails.
    virtual Status writeAt(uint64_t offset, const void* data, size_t len) = 0;
    virtual Result<uint64_t> size() = 0;
    // Flushes written data to the disk (fdatasync); success means the bytes are safe.
    virtual Status sync() = 0;
    // Has the disk start on the data written so far, without waiting: the sync() after it
    // waits less, and several files written before their syncs go to the disk together.
    virtual void startSync() {}
    virtual Status truncate(uint64_t size) = 0;

    // Exclusive byte-range lock owned by this open file (not by the process), never waiting:
    // a range held through another open file fails with ErrorKind::Locked.
    virtual Status lock(uint64_t start, uint64_t len) = 0;
    // Shared byte-range lock: other open files may hold shared ones on the range too; fails
    // with Locked while one holds it exclusively. A file that has no shared locks takes an
    // exclusive one.
    virtual Status lockShared(uint64_t start, uint64_t len) { return lock(start, len); }
    virtual void unlock(uint64_t start, uint64_t len) = 0;

    // The whole-file lock by which xBase programs on Linux tell shared from exclusive opens
    // (flock): shared by every program that has the table open, exclusive for one that
    // opened it alone (to pack it, for instance). Held until the file is closed. Fails at once
    // with Locked when another open file holds a conflicting one.
    virtual Status lockOpen(bool exclusive) = 0;

    // Whether the path still names this open file: another program may have renamed a new
    // file over it, or deleted it, since it was opened. Fails with IoError when not.
    virtual Status stillAtPath() = 0;
};

// A file that hands every call to another one: the base of wrappers that change or count a few.
class ForwardingFile : public File {
public:
    explicit ForwardingFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
    const std::string& path() const override { return file_->path(); }
    Result<size_t> readAt(uint64_t offset, void* buffer, size_t len) override {
        return file_->readAt(offset, buffer, len);
    }
    Status writeAt(uint64_t offset, const void* data, size_t len) override {
        return file_->writeAt(offset, data, len);
    }
    Result<uint64_t> size() override { return file_->size(); }
    Status sync() override { return file_->sync(); }
    void startSync() override { file_->startSync(); }
    Status truncate(uint64_t size) override { return file_->truncate(size); }
    Status lock(uint64_t start, uint64_t len) override { return file_->lock(start, len); }
    Status lockShared(uint64_t start, uint64_t len) override {
        return file_->lockShared(start, len);
    }
    void unlock(uint64_t start, uint64_t len) override { file_->unlock(start, len); }
    Status lockOpen(bool exclusive) override { return file_->lockOpen(exclusive); }
    Status stillAtPath() override { return file_->stillAtPath(); }

protected:
    std::unique_ptr<File> file_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Fails with NotFound for a missing file and NotSupported for a folder.
    virtual Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) = 0;
    // Names of the entries of a folder ("" is the current folder).
    virtual Result<std::vector<std::string>> list(const std::string& folder) = 0;
};

// The real file system; errno becomes a Status in exactly one place.
class PosixFileSystem : public FileSystem {
public:
    Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
    Result<std::vector<std::string>> list(const std::string& folder) override;

    static PosixFileSystem& instance();
};

// Files held in memory. Locks conflict between different open files of one path,
// as open-file-description locks do. A fault hook can fail any operation.
class MemoryFileSystem : public FileSystem {
public:
    // Called before each operation; an error it returns is what the operation returns.
    // For a write, `len` may be lowered to make a short write that then fails.
    using FaultHook =
        std::function<Status(FileOp op, const std::string& path, uint64_t offset, size_t& len)>;

    void put(const std::string& path, std::string bytes);
    // The bytes of a file; empty when it does not exist.
    std::string bytes(const std::string& path) const;
    bool exists(const std::string& path) const;
    void remove(const std::string& path);
    void setFaultHook(FaultHook hook) { hook_ = std::move(hook); }

    Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
    Result<std::vector<std::string>> list(const std::string& folder) override;

private:
    friend class MemoryFile;
    struct Node {
        std::string bytes;
        struct Held {
            uint64_t length;
            const void* owner;
            bool shared;
        };
        // start -> every lock held from there
        std::multimap<uint64_t, Held> locks;
        // owner -> exclusive, for the whole-file open locks
        std::map<const void*, bool> openLocks;
    };
    std::map<std::string, std::shared_ptr<Node>> files_;
    FaultHook hook_;
};

} // namespace dbf
