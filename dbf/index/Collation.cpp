// SPDX-License-Identifier: MIT
#include "Collation.h"

#include <algorithm>
#include <vector>

namespace dbf::index {

Collation::Collation(std::string name, std::initializer_list<std::string_view> alphabets)
    : name_(std::move(name)) {
    // Byte order, with each alphabet moved to the place of its first letter.
    std::vector<uint8_t> order;
    std::array<bool, 256> placed{};
    for (std::string_view alphabet : alphabets)
        for (char c : alphabet)
            placed[static_cast<uint8_t>(c)] = true;
    for (int b = 0; b < 256; ++b) {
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

namespace {

// The German alphabets, upper and lower case, of a code page whose Ä Ö Ü ä ö ü ß are
// `umlauts`, in that order: each umlaut after its base letter, ß after s.
std::array<std::string, 2> germanAlphabets(std::string_view umlauts) {
    const auto u = [&](size_t i) { return std::string(1, umlauts[i]); };
    return {"A" + u(0) + "BCDEFGHIJKLMNO" + u(1) + "PQRSTU" + u(2) + "VWXYZ",
            "a" + u(3) + "bcdefghijklmno" + u(4) + "pqrs" + u(6) + "tu" + u(5) + "vwxyz"};
}

} // namespace

const Collation& Collation::german850() {
    static const Collation c = [] {
        const auto alphabets = germanAlphabets("\x8E\x99\x9A\x84\x94\x81\xE1");
        return Collation("Deutsch (850)", {alphabets[0], alphabets[1]});
    }();
    return c;
}

const Collation& Collation::german1252() {
    static const Collation c = [] {
        const auto alphabets = germanAlphabets("\xC4\xD6\xDC\xE4\xF6\xFC\xDF");
        return Collation("Deutsch (1252)", {alphabets[0], alphabets[1]});
    }();
    return c;
}

const Collation* Collation::germanFor(const std::string& codePage) {
    return codePage == "CP850" ? &german850() : codePage == "CP1252" ? &german1252() : nullptr;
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
