// SPDX-License-Identifier: MIT
// Outcome of every engine operation: success, or an error with a named kind,
// an error number, the file it concerns and one specific German detail.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace dbf {

enum class ErrorKind {
    None,
    NotFound,     // the file or a companion does not exist
    Corrupt,      // the bytes contradict the format
    Locked,       // another program holds the lock
    IoError,      // the operating system refused a read, write or flush
    InvalidValue, // a value does not fit its field
    NotSupported, // a dialect, field type or feature the engine cannot handle
    ReadOnly,     // the table cannot be modified
};

class [[nodiscard]] Status {
public:
    Status() = default; // success

    static Status error(ErrorKind kind, int code, std::string file, std::string detail) {
        assert(kind != ErrorKind::None);
        return Status(kind, code, std::move(file), std::move(detail));
    }

    bool ok() const { return kind_ == ErrorKind::None; }
    explicit operator bool() const { return ok(); }
    ErrorKind kind() const { return kind_; }
    // Engine error number, shown in messages as four hexadecimal digits.
    int code() const { return code_; }
    const std::string& file() const { return file_; }
    const std::string& detail() const { return detail_; }

    // The German text a user sees: the detail, then the file it concerns.
    std::string message() const;

    // A copy that names another file (a companion found for the table).
    Status withFile(std::string file) const {
        Status s = *this;
        s.file_ = std::move(file);
        return s;
    }

private:
    Status(ErrorKind kind, int code, std::string file, std::string detail)
        : kind_(kind), code_(code), file_(std::move(file)), detail_(std::move(detail)) {}

    ErrorKind kind_ = ErrorKind::None;
    int code_ = 0;
    std::string file_;
    std::string detail_;
};

// A value or the error that prevented it.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status error) : status_(std::move(error)) { assert(!status_.ok()); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }

    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::optional<T> value_;
    Status status_;
};

} // namespace dbf

// Returns early from the enclosing function when a Status-returning expression fails.
#define DBF_TRY(expr)                                                                              \
    do {                                                                                           \
        ::dbf::Status dbf_try_status_ = (expr);                                                    \
        if (!dbf_try_status_.ok())                                                                 \
            return dbf_try_status_;                                                                \
    } while (0)
