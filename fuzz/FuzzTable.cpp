// SPDX-License-Identifier: MIT
// libFuzzer entry: arbitrary bytes as a table and its memo file.
#include <cstddef>
#include <cstdint>

#include "TableExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::exerciseTable(data, size);
    return 0;
}
