// SPDX-License-Identifier: MIT
// The one exception type of the data sets: a failed engine status as the user reads it.
#pragma once

#include <stdexcept>
#include <string>

#include "dbf/Status.h"

namespace data {

class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    explicit EDatabaseError(const dbf::Status& status)
        : std::runtime_error(status.message()), code_(status.code()) {}
    int code() const { return code_; }

private:
    int code_;
};

// Throws EDatabaseError when `status` is a failure.
inline void Check(const dbf::Status& status) {
    if (!status.ok())
        throw EDatabaseError(status);
}

} // namespace data
