// The records that the crash-loop writer puts into its table, shared by the writer and the
// test that kills it, so the test can tell a whole record from a torn one.
#pragma once

#include <string>

namespace reliability {

// Memo text of record `id` in its `version`-th edit; long enough now and then to span blocks.
inline std::string crashNote(long id, long version) {
    std::string note = "Notiz " + std::to_string(id) + " Fassung " + std::to_string(version);
    note += std::string(static_cast<size_t>((id * 131 + version * 17) % 900), 'x');
    return note;
}

inline std::string crashName(long id) { return "Satz " + std::to_string(id); }

}  // namespace reliability
