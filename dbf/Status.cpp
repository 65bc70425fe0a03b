#include "Status.h"

namespace dbf {

std::string Status::message() const {
    if (ok())
        return {};
    if (file_.empty())
        return detail_;
    return detail_ + " (Datei: " + file_ + ")";
}

}  // namespace dbf
