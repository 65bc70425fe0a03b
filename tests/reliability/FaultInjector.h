// SPDX-License-Identifier: MIT
// A disk that fails: the n-th write (or flush) of a MemoryFileSystem fails in one of the ways
// real disks fail, for tests that every failed write leaves the files as they were.
#pragma once

#include <ostream>
#include <string>

#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Status.h"

namespace reliability {

enum class Fault { ShortWrite, DiskFull, IoError, FlushFails };

inline const char* name(Fault f) {
    switch (f) {
    case Fault::ShortWrite:
        return "ShortWrite";
    case Fault::DiskFull:
        return "DiskFull";
    case Fault::IoError:
        return "IoError";
    case Fault::FlushFails:
        return "FlushFails";
    }
    return "";
}
inline void PrintTo(Fault f, std::ostream* os) {
    *os << name(f);
}

// Fails the `target`-th write (counted from arming) in the chosen way; DiskFull also fails
// every later write that would make a file longer, as a full disk does.
class FaultInjector {
public:
    FaultInjector(dbf::MemoryFileSystem& fs, Fault fault, int target)
        : fs_(fs), fault_(fault), target_(target) {}

    void arm() {
        fs_.setFaultHook([this](dbf::FileOp op, const std::string& path, uint64_t offset,
                                size_t& len) { return onOperation(op, path, offset, len); });
    }
    void disarm() { fs_.setFaultHook(nullptr); }
    bool fired() const { return fired_; }

private:
    dbf::Status onOperation(dbf::FileOp op, const std::string& path, uint64_t offset, size_t& len) {
        const bool counts =
            fault_ == Fault::FlushFails ? op == dbf::FileOp::Sync : op == dbf::FileOp::Write;
        if (!counts)
            return {};
        const int index = seen_++;
        switch (fault_) {
        case Fault::ShortWrite:
            if (index != target_)
                return {};
            len /= 2;
            return fail(path, dbf::code::DiskFull,
                        "Kein Platz mehr auf dem Datenträger beim Schreiben");
        case Fault::DiskFull:
            if (index < target_ || offset + len <= fs_.bytes(path).size())
                return {};
            len = offset < fs_.bytes(path).size() ? fs_.bytes(path).size() - offset : 0;
            return fail(path, dbf::code::DiskFull,
                        "Kein Platz mehr auf dem Datenträger beim Schreiben");
        case Fault::IoError:
            if (index != target_)
                return {};
            len = 0;
            return fail(path, dbf::code::IoError, "Ein-/Ausgabefehler beim Schreiben");
        case Fault::FlushFails:
            if (index != target_)
                return {};
            return fail(path, dbf::code::IoError,
                        "Ein-/Ausgabefehler beim Sichern auf den Datenträger");
        }
        return {};
    }

    dbf::Status fail(const std::string& path, int code, const char* detail) {
        fired_ = true;
        return dbf::Status::error(dbf::ErrorKind::IoError, code, path, detail);
    }

    dbf::MemoryFileSystem& fs_;
    Fault fault_;
    int target_;
    int seen_ = 0;
    bool fired_ = false;
};

} // namespace reliability
