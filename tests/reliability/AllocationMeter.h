// SPDX-License-Identifier: MIT
// Counts what operator new hands out in this test program, so a test can bound the memory
// the engine takes for a file without timing or guessing.
#pragma once

#include <cstddef>

namespace reliability {

class AllocationMeter {
public:
    AllocationMeter(); // starts measuring from the bytes live now
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // Most bytes live at once above the starting level since construction.
    size_t peakBytes() const;
};

} // namespace reliability
