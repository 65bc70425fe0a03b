// SPDX-License-Identifier: MIT
#include "Collation.h"

#include <cstring>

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

const Collation& Collation::asciiOnly() {
    static const Collation c("?", {});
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

const Collation& Collation::westernEurope1252() {
    // Every byte in its place, as the keys of files written with the driver show them; the
    // blank first, so that a shorter key sorts first. NUL, which no key shows, stays first.
    static const Collation c(
        "Westeuropäisch (1252)",
        {std::string_view("\x00\x20\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
                          "\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E"
                          "\x1F\xA0\x5F\xAF\xAD\x2D\x2C\x3B\x3A\x21\xA1\x3F\xBF\x2F\x2E\xB4"
                          "\x60\x5E\xA8\x7E\xB7\xB8\x27\x22\xAB\xBB\x28\x29\x5B\x5D\x7B\x7D"
                          "\xA7\xB6\xA9\xAE\x40\xA4\xA2\x24\xA3\xA5\x2A\x5C\x26\x23\x25\x2B"
                          "\xB1\xF7\xD7\x3C\x3D\x3E\xAC\x7C\xA6\xB0\xB5\x7F\x82\x83\x84\x85"
                          "\x86\x87\x88\x89\x8B\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9B\x30"
                          "\xBC\xBD\xBE\x31\xB9\x32\xB2\x33\xB3\x34\x35\x36\x37\x38\x39\x61"
                          "\x41\xAA\xE1\xC1\xE0\xC0\xE2\xC2\xE5\xC5\xE4\xC4\xE3\xC3\xE6\xC6"
                          "\x62\x42\x63\x43\xE7\xC7\x64\x44\xF0\xD0\x65\x45\xE9\xC9\xE8\xC8"
                          "\xEA\xCA\xEB\xCB\x66\x46\x67\x47\x68\x48\x69\x49\xED\xCD\xEC\xCC"
                          "\xEE\xCE\xEF\xCF\x6A\x4A\x6B\x4B\x6C\x4C\x6D\x4D\x6E\x4E\xF1\xD1"
                          "\x6F\x4F\xBA\xF3\xD3\xF2\xD2\xF4\xD4\xF6\xD6\xF5\xD5\xF8\xD8\x9C"
                          "\x8C\x70\x50\x71\x51\x72\x52\x73\x53\x9A\x8A\xDF\x74\x54\xFE\xDE"
                          "\x75\x55\xFA\xDA\xF9\xD9\xFB\xDB\xFC\xDC\x76\x56\x77\x57\x78\x58"
                          "\x79\x59\xFD\xDD\xFF\x9F\x7A\x5A\x80\x81\x8D\x8E\x8F\x90\x9D\x9E",
                          256)});
    return c;
}

int Collation::compare(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    // Equal bytes weigh the same: a shared start is passed eight bytes at a time, as the
    // neighbouring keys of a walk share much of theirs.
    size_t i = 0;
    while (i + 8 <= n && std::memcmp(a.data() + i, b.data() + i, 8) == 0)
        i += 8;
    for (; i < n; ++i) {
        const int wa = weight_[static_cast<uint8_t>(a[i])];
        const int wb = weight_[static_cast<uint8_t>(b[i])];
        if (wa != wb)
            return wa - wb;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace dbf::index
