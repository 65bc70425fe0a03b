// SPDX-License-Identifier: MIT
#include "AllocationMeter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so delete knows what to subtract.
constexpr size_t kHeader = alignof(std::max_align_t);

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
std::atomic<size_t> base{0};

// With a header of 16 bytes, a request for 100 takes 116 from malloc and counts as 100. The header
// is as long as the strictest basic alignment, so the pointer behind it stays aligned.
void* allocate(size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (!raw)
        throw std::bad_alloc();
    *static_cast<size_t*>(raw) = size;
    size_t now = live.fetch_add(size) + size;
    size_t seen = peak.load();
    // A failed exchange loads the current peak into `seen`, so the loop ends once another thread
    // has stored a higher one.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(raw) + kHeader;
}

void release(void* p) noexcept {
    if (!p)
        return;
    void* raw = static_cast<char*>(p) - kHeader;
    live.fetch_sub(*static_cast<size_t*>(raw));
    std::free(raw);
}

} // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}

namespace reliability {

// The counters are shared by the whole program: a second meter resets the level and peak of the
// first.
AllocationMeter::AllocationMeter() {
    base = live.load();
    peak = base.load();
}

AllocationMeter::~AllocationMeter() = default;

size_t AllocationMeter::peakBytes() const {
    return peak.load() - base.load();
}

} // namespace reliability
