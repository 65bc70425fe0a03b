// SPDX-License-Identifier: MIT
// Deterministic customer tables for the benchmarks: dBASE III with a .dbt memo file, nine
// fields (German text with umlauts, decimals, integers, dates, logicals, a memo), about 3 %
// deleted records. The bytes are written directly, so a fault in the engine's writer cannot
// skew what the engine's reader is measured on. The same shape always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

enum class TableCodePage { Cp1252, Cp850 };

struct TableShape {
    uint32_t records = 10'000;
    uint64_t seed = 1;
    TableCodePage codePage = TableCodePage::Cp1252;
    unsigned deletedPerMille = 30; // share of records marked deleted
    unsigned memoPercent = 10;     // share of records with a memo text
    uint32_t memoBytes = 0;        // 0: memos of a few lines; else one line of this many bytes
    bool memoFirst = false;        // the memo field first, so a window shows it, not last
};

// Bytes per record, deletion flag included, and header bytes of every generated table.
constexpr uint32_t kRecordLength = 151;
constexpr uint32_t kHeaderLength = 32 + 9 * 32 + 1;

// Writes `dbfPath` and its memo file (the same path with the extension .dbt). Returns an
// empty string on success, otherwise what went wrong.
std::string writeTable(const std::string& dbfPath, const TableShape& shape);

// The path of a table of `shape` in the benchmark cache ($TMPDIR/veldrin-bench, else
// /tmp/veldrin-bench), generated there when missing so that later runs reuse it. The table
// and its memo file are read through once, so benchmarks start with them in the page cache.
// Throws std::runtime_error when they cannot be written.
std::string cachedTable(const TableShape& shape);
// The same for a table with the default shape and `records` records.
std::string cachedTable(uint32_t records);

// A table of the default shape that benchmarks may change, in the benchmark cache folder:
// one per size, written afresh once per process and flushed to disk before use (else the
// first flushes a benchmark times would write the whole new table), removed at exit.
// Throws std::runtime_error when it cannot be written.
const std::string& scratchTable(uint32_t records);

} // namespace bench
