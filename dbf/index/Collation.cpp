// SPDX-License-Identifier: MIT
#include "Collation.h"

#include <algorithm>
#include <vector>

namespace dbf::index {

// Turns a list of alphabets into a table of 256 weights and compares keys through it. The
// constructor lays the byte values out in sort order and stores each one's position as its weight;
// compare looks the weights up byte by byte. The two orders are function-local statics, built on
// first use and handed out by reference, which lets isMachine compare addresses.
Collation::Collation(std::string name, std::initializer_list<std::string_view> alphabets)
    : name_(std::move(name)) {
    // Byte order, with each alphabet moved to the place of its first letter.
    std::vector<uint8_t> order;
    std::array<bool, 256> placed{};
    // Marked bytes are emitted with their alphabet and skipped at their own value, so no byte gets
    // two places.
    for (std::string_view alphabet : alphabets)
        for (char c : alphabet)
            placed[static_cast<uint8_t>(c)] = true;
    for (int b = 0; b < 256; ++b) {
        // At 'A' (0x41) the whole upper-case run follows, so in german850 0x8E weighs 0x42 and 'B'
        // 0x43.
        for (std::string_view alphabet : alphabets)
            if (static_cast<uint8_t>(alphabet.front()) == b)
                for (char c : alphabet)
                    order.push_back(static_cast<uint8_t>(c));
        if (!placed[b])
            order.push_back(static_cast<uint8_t>(b));
    }
    for (size_t i = 0; i < order.size(); ++i)
        weight_[order[i]] = static_cast<uint8_t>(i);
}

const Collation& Collation::machine() {
    static const Collation c("Maschine", {});
    return c;
}

const Collation& Collation::german850() {
    // Code page 850: Ä 0x8E, Ö 0x99, Ü 0x9A, ä 0x84, ö 0x94, ü 0x81, ß 0xE1.
    static const Collation c("Deutsch (850)", {"A\x8E"
                                               "BCDEFGHIJKLMNO\x99"
                                               "PQRSTU\x9A"
                                               "VWXYZ",
                                               "a\x84"
                                               "bcdefghijklmno\x94"
                                               "pqrs\xE1"
                                               "tu\x81"
                                               "vwxyz"});
    return c;
}

int Collation::compare(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int wa = weight_[static_cast<uint8_t>(a[i])];
        const int wb = weight_[static_cast<uint8_t>(b[i])];
        if (wa != wb)
            return wa - wb;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace dbf::index
