// SPDX-License-Identifier: MIT
// The records that the crash-loop writer puts into its table, shared by the writer and the
// test that kills it, so the test can tell a whole record from a torn one.
#pragma once

#include <string>

#include "data/TField.h"
#include "data/TTable.h"

namespace reliability {

// Memo text of record `id` in its `version`-th edit; long enough now and then to span blocks.
inline std::string crashNote(long id, long version) {
    std::string note = "Notiz " + std::to_string(id) + " Fassung " + std::to_string(version);
    note += std::string(static_cast<size_t>((id * 131 + version * 17) % 900), 'x');
    return note;
}

inline std::string crashName(long id) {
    return "Satz " + std::to_string(id);
}

// Appends record `id` in its first version and posts it.
inline void appendCrashRecord(data::TTable& table, long id) {
    table.Append();
    table.FindField("ID")->SetEditText(std::to_string(id));
    table.FindField("VER")->SetEditText("0");
    table.FindField("NAME")->SetEditText(crashName(id));
    table.FindField("NOTIZ")->SetEditText(crashNote(id, 0));
    table.Post();
}

} // namespace reliability
