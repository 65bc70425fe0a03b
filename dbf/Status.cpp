// SPDX-License-Identifier: MIT
#include "Status.h"

#include "Messages.h"

namespace dbf {

std::string Status::message() const {
    if (ok())
        return {};
    // With no file to name, the detail is the whole message.
    if (file_.empty())
        return detail_;
    return msg::inFile(detail_, file_);
}

} // namespace dbf
