// SPDX-License-Identifier: MIT
// The order in which an index sorts character keys: byte order, or a national order in which
// letters with umlauts sort beside their base letter.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbf::index {

// Whether `key` holds a byte from 0x80 on, which only a national order places.
inline bool hasNationalByte(std::string_view key) {
    return std::any_of(key.begin(), key.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

class Collation {
public:
    // Plain byte order ("machine" collation).
    static const Collation& machine();
    // Byte order for ASCII, but an unknown order for the bytes from 0x80 on (umlauts): an
    // index whose writer may have sorted those by a national order no file names. Keys with
    // such bytes can be neither placed nor passed.
    static const Collation& asciiOnly();
    // The German order of Clipper's national sort module in code page 850, which Clipper
    // programs and Harbour's DBFNTX with code page DE850 use: Ä after A, Ö after O, Ü after U,
    // ß after s, each case apart; every other byte keeps its place.
    static const Collation& german850();
    // The same German order in code page 1252 (Harbour's DEWIN): Ä 0xC4, Ö 0xD6, Ü 0xDC,
    // ä 0xE4, ö 0xF6, ü 0xFC, ß 0xDF.
    static const Collation& german1252();
    // The German order of a table in `codePage` (an iconv name) as a German program keeps it
    // (Harbour's DE850 or DEWIN); none for a page of neither.
    static const Collation* germanFor(const std::string& codePage);
    // The order of dBASE language driver 0x58 (Western European, code page 1252), as the
    // keys of the .mdx files written with it stand: one place per byte, each lower-case
    // letter just before its capital and the accented forms after both, punctuation before
    // digits before letters, the bytes 1252 leaves unassigned last.
    static const Collation& westernEurope1252();

    const std::string& name() const { return name_; }
    // <0, 0 or >0 as `a` sorts before, with or after `b`; keys of unequal length compare as
    // if the shorter one ended first.
    int compare(std::string_view a, std::string_view b) const;
    bool isMachine() const { return this == &machine(); }
    bool knowsNational() const { return this != &asciiOnly(); }

private:
    // Builds the order from byte order, in which the bytes of each `letters` run (a whole
    // alphabet, listed in its order) take the places of the letters of the run.
    Collation(std::string name, std::initializer_list<std::string_view> alphabets);
    std::string name_;
    std::array<uint8_t, 256> weight_{};
};

} // namespace dbf::index
