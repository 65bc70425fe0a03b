// SPDX-License-Identifier: MIT
#include "LockScheme.h"

// Which conventions each dialect takes (every lock is one byte):
//
//   convention     header / append   record n                              taken for
//   Clipper NTX    1,000,000,000     1,000,000,000 + n                     DBase3
//   dBASE          0xEFFFFFFE        0xEFFFFFFE - n                        DBase3, DBase4, DBase7
//   FoxPro         0x40000000        0x40000000 + headerlen + (n-1)*reclen DBase3, FoxBase,
//                                                                          FoxPro2, VFP
//   FoxPro + CDX   0x7FFFFFFE        0x7FFFFFFE - n                        the same, in place of
//                                                                          FoxPro when byte 28
//                                                                          flags a .cdx
//
// A 0x03 table is written by Clipper programs, dBASE III and FoxPro 2.x (for tables without
// memos), so it takes all three families; dBASE IV and 7 tables are only locked by dBASE-style
// programs, FoxPro dialects only by FoxPro-style ones. A program with a structural .cdx open
// locks in the CDX places, one without in the plain FoxPro places. Memo files: byte 0, which
// the xBase programs on Linux lock while they allocate blocks.

namespace dbf {

namespace {

constexpr uint64_t kClipperBase = 1'000'000'000;
constexpr uint64_t kDbaseBase = 0xEFFFFFFE;
constexpr uint64_t kFoxProBase = 0x40000000;
constexpr uint64_t kFoxProCdxBase = 0x7FFFFFFE;

enum class Convention { Clipper, Dbase, FoxPro, FoxProCdx };

std::vector<Convention> conventions(const TableGeometry& table) {
    const Convention fox = table.structuralIndex ? Convention::FoxProCdx : Convention::FoxPro;
    switch (table.dialect) {
    case Dialect::DBase3:
        return {Convention::Clipper, Convention::Dbase, fox};
    case Dialect::DBase4:
    case Dialect::DBase7:
        return {Convention::Dbase};
    case Dialect::FoxBase:
    case Dialect::FoxPro2:
    case Dialect::VisualFoxPro:
        return {fox};
    }
    return {};
}

} // namespace

std::vector<ByteRange> recordLockRanges(const TableGeometry& table, uint32_t number) {
    std::vector<ByteRange> ranges;
    for (Convention c : conventions(table)) {
        switch (c) {
        case Convention::Clipper:
            ranges.push_back({kClipperBase + number, 1});
            break;
        case Convention::Dbase:
            ranges.push_back({kDbaseBase - number, 1});
            break;
        case Convention::FoxPro:
            ranges.push_back(
                {kFoxProBase + table.headerLength + uint64_t{number - 1} * table.recordLength, 1});
            break;
        case Convention::FoxProCdx:
            ranges.push_back({kFoxProCdxBase - number, 1});
            break;
        }
    }
    return ranges;
}

std::vector<ByteRange> headerLockRanges(const TableGeometry& table) {
    std::vector<ByteRange> ranges;
    for (Convention c : conventions(table)) {
        switch (c) {
        case Convention::Clipper:
            ranges.push_back({kClipperBase, 1});
            break;
        case Convention::Dbase:
            ranges.push_back({kDbaseBase, 1});
            break;
        case Convention::FoxPro:
            ranges.push_back({kFoxProBase, 1});
            break;
        case Convention::FoxProCdx:
            ranges.push_back({kFoxProCdxBase, 1});
            break;
        }
    }
    return ranges;
}

ByteRange memoLockRange() {
    return {0, 1};
}

} // namespace dbf
