// SPDX-License-Identifier: MIT
// How one fuzz input becomes a table and its memo file, so that the fuzzer, the replay
// program and the tools that make seeds agree on it.
//
//   byte 0      flags: bit 0 set = the memo file is t.fpt, else t.dbt
//   bytes 1..4  length of the table bytes, uint32 little-endian (cut to what follows)
//   then        the table bytes, then the memo bytes (no memo file when there are none)
//
// Inputs shorter than 5 bytes are a table on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct FuzzInput {
    std::string table;
    std::string memo;
    bool foxProMemo = false;
    bool hasMemo() const { return !memo.empty(); }
    const char* memoPath() const { return foxProMemo ? "t.fpt" : "t.dbt"; }
};

inline FuzzInput decodeInput(const uint8_t* data, size_t size) {
    FuzzInput in;
    if (size < 5) {
        in.table.assign(reinterpret_cast<const char*>(data), size);
        return in;
    }
    in.foxProMemo = (data[0] & 1) != 0;
    size_t tableLength =
        size_t{data[1]} | size_t{data[2]} << 8 | size_t{data[3]} << 16 | size_t{data[4]} << 24;
    const char* rest = reinterpret_cast<const char*>(data + 5);
    size_t restSize = size - 5;
    if (tableLength > restSize)
        tableLength = restSize;
    in.table.assign(rest, tableLength);
    in.memo.assign(rest + tableLength, restSize - tableLength);
    return in;
}

inline std::string encodeInput(const FuzzInput& in) {
    std::string out(5, '\0');
    out[0] = static_cast<char>(in.foxProMemo ? 1 : 0);
    uint32_t n = static_cast<uint32_t>(in.table.size());
    for (int i = 0; i < 4; ++i)
        out[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + in.table + in.memo;
}

} // namespace fuzz
