// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "ErrorCodes.h"
#include "File.h"
#include "Messages.h"

namespace dbf {
namespace {

// The one place where errno becomes a Status.
Status fromErrno(int err, const std::string& path, const char* what) {
    switch (err) {
    case ENOENT:
        return Status::error(ErrorKind::NotFound, code::FileNotFound, path, msg::fileNotFound());
    // A component of the path is no folder, so nothing can exist there: the kind is NotFound,
    // while the text keeps the system's reason.
    case ENOTDIR:
        return Status::error(ErrorKind::NotFound, code::FileNotFound, path,
                             msg::ioError(what, msg::systemReason(err)));
    case EACCES:
    case EPERM:
        return Status::error(ErrorKind::IoError, code::AccessDenied, path, msg::accessDenied(what));
    case EISDIR:
        return Status::error(ErrorKind::NotSupported, code::NotAFile, path, msg::isFolder());
    // The kind is ReadOnly here and IoError for EACCES, yet both carry code::AccessDenied, so
    // Table::open retries read-only after either.
    case EROFS:
        return Status::error(ErrorKind::ReadOnly, code::AccessDenied, path,
                             msg::readOnlyFileSystem());
    case ENOSPC:
    case EDQUOT:
        return Status::error(ErrorKind::IoError, code::DiskFull, path, msg::diskFull(what));
    case EAGAIN:
        return Status::error(ErrorKind::Locked, code::Locked, path, msg::rangeLocked());
    default:
        return Status::error(ErrorKind::IoError, code::IoError, path,
                             msg::ioError(what, msg::systemReason(err)));
    }
}

class PosixFile : public File {
public:
    PosixFile(int fd, std::string path, const struct stat& st)
        : fd_(fd), path_(std::move(path)), device_(st.st_dev), inode_(st.st_ino) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    const std::string& path() const override { return path_; }

    // Returns the number of bytes read, which falls short only at the end of the file: 32 bytes
    // asked for at offset 90 of a 100-byte file give 10, and an offset past the end gives 0.
    // Callers must compare the count, since a short read is no error.
    Result<size_t> readAt(uint64_t offset, void* buffer, size_t len) override {
        size_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < len) {
            ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fromErrno(errno, path_, msg::whileReading);
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    // Succeeds only when all bytes are written. On an error the bytes before the failure may
    // already be in the file, so undoing them is up to the caller.
    Status writeAt(uint64_t offset, const void* data, size_t len) override {
        size_t done = 0;
        const auto* in = static_cast<const char*>(data);
        while (done < len) {
            ssize_t n = ::pwrite(fd_, in + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fromErrno(errno, path_, msg::whileWriting);
            }
            // A write that makes no progress sets no errno and would repeat forever, so it is
            // reported as a full disk.
            if (n == 0)
                return fromErrno(ENOSPC, path_, msg::whileWriting);
            done += static_cast<size_t>(n);
        }
        return {};
    }

    // size() and stillAtPath() ask for no times of the file: where the kernel keeps
    // fine-grained timestamps, a look at them makes the next write dirty the inode, and the
    // flush of each file written then costs a third more.
    Result<uint64_t> size() override {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0)
            return fromErrno(errno, path_, msg::whileReading);
        return static_cast<uint64_t>(end);
    }

    // fdatasync flushes the data and the metadata needed to read it back, such as a new file size,
    // but not the timestamps.
    Status sync() override {
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR)
                return fromErrno(errno, path_, msg::whileSyncing);
        }
        return {};
    }

    void startSync() override {
        // Only a hint: sync() reports what fails.
        (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    Status truncate(uint64_t size) override {
        while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR)
                return fromErrno(errno, path_, msg::whileTruncating);
        }
        return {};
    }

    Status lock(uint64_t start, uint64_t len) override { return setLock(F_WRLCK, start, len); }
    Status lockShared(uint64_t start, uint64_t len) override {
        return setLock(F_RDLCK, start, len);
    }

    void unlock(uint64_t start, uint64_t len) override { (void)setLock(F_UNLCK, start, len); }

    Status lockOpen(bool exclusive) override {
        // NFS and SMB clients turn flock into a byte-range lock over the whole file, which
        // would block every record lock of other programs (and of our other instances).
        if (onNetworkFileSystem())
            return {};
        while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == EWOULDBLOCK)
                return Status::error(ErrorKind::Locked, code::Locked, path_,
                                     exclusive ? msg::openedElsewhere() : msg::openedExclusively());
            // File systems without flock: nothing to respect, nothing to announce.
            if (errno == ENOLCK || errno == EOPNOTSUPP)
                return {};
            return fromErrno(errno, path_, msg::whileLocking);
        }
        return {};
    }

    Status stillAtPath() override {
        struct statx st {};
        if (::statx(AT_FDCWD, path_.c_str(), 0, STATX_INO, &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return fromErrno(errno, path_, msg::whileWriting);
        } else if (makedev(st.stx_dev_major, st.stx_dev_minor) == device_ && st.stx_ino == inode_) {
            return {};
        }
        return Status::error(ErrorKind::IoError, code::FileReplaced, path_, msg::fileReplaced());
    }

private:
    bool onNetworkFileSystem() const {
        constexpr uint32_t nfs = 0x6969, smb = 0x517B, cifs = 0xFF534D42, smb2 = 0xFE534D42;
        struct statfs fs {};
        if (::fstatfs(fd_, &fs) != 0)
            return false;
        // Where f_type is signed, a value such as 0xFF534D42 may arrive negative; cut to 32
        // unsigned bits it compares equal.
        const auto type = static_cast<uint32_t>(fs.f_type);
        return type == nfs || type == smb || type == cifs || type == smb2;
    }

    Status setLock(short type, uint64_t start, uint64_t len) {
        // Zeroed because open-file-description locks demand an l_pid of 0 and fail with EINVAL
        // otherwise.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(start);
        fl.l_len = static_cast<off_t>(len);
        // Open-file-description locks: closing another descriptor of the same file
        // (a second table object, a peer library in our process) must not drop ours.
        while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
            if (errno == EINTR)
                continue;
            // POSIX allows either value for a conflicting lock; EACCES left to fromErrno would
            // read as missing permission.
            if (errno == EAGAIN || errno == EACCES)
                return Status::error(ErrorKind::Locked, code::Locked, path_, msg::rangeLocked());
            return fromErrno(errno, path_, msg::whileLocking);
        }
        return {};
    }

    int fd_;
    std::string path_;
    // Inode numbers are unique only within one device, so both are compared. The open descriptor
    // keeps the inode from being reused.
    dev_t device_;
    ino_t inode_;
};

} // namespace

Result<std::unique_ptr<File>> PosixFileSystem::open(const std::string& path, OpenMode mode) {
    // Non-blocking, so that a FIFO or a device at the path cannot hang the open; such files
    // are refused below before anything is read.
    int flags = (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fromErrno(errno, path, msg::whileOpening);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fromErrno(err, path, msg::whileOpening);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::error(ErrorKind::NotSupported, code::NotAFile, path,
                             S_ISDIR(st.st_mode) ? msg::isFolder() : msg::notRegularFile());
    }
    // Root may write any file; one its owner protected by taking away every write bit is
    // still not written, as the owner expects.
    if (mode == OpenMode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(fd);
        return fromErrno(EACCES, path, msg::whileOpening);
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); // access mode and O_CLOEXEC are not its to change
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path, st));
}

// Gives bare names in no particular order, with "." and ".." and subfolders among them.
Result<std::vector<std::string>> PosixFileSystem::list(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return fromErrno(errno, dir, msg::whileReadingFolder);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

PosixFileSystem& PosixFileSystem::instance() {
    static PosixFileSystem fs;
    return fs;
}

} // namespace dbf
