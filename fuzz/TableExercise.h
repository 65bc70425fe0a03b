// SPDX-License-Identifier: MIT
// One fuzz input run through the engine; shared by the libFuzzer target and the replay program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Opens the input (see FuzzInput.h) as a table in memory, reads every record and value
// (bounded work per input), and on a writable table edits one record, appends one and deletes
// it. Aborts with a message on stderr when the engine breaks a promise: a read inside the table
// that fails, a field outside its record, or writes that succeed but leave a file that no longer
// opens, lose a record or change one that was not written.
void exerciseTable(const uint8_t* data, size_t size);

} // namespace fuzz
