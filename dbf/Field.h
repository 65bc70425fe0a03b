// SPDX-License-Identifier: MIT
// A field of a table as the engine understands it.
#pragma once

#include <cstdint>
#include <string>

namespace dbf {

// What a field holds, decided from the type letter and the dialect
// (the letter B is a binary memo in dBASE and a double in Visual FoxPro).
enum class FieldKind {
    Character,     // C
    Numeric,       // N, F
    Logical,       // L
    Date,          // D
    Memo,          // M: text in the memo file
    BinaryMemo,    // G, P, W, dBASE B: bytes in the memo file
    Integer,       // I (VFP little-endian, dBASE 7 big-endian with sign bit flipped)
    AutoIncrement, // dBASE 7 +
    Double,        // VFP B, dBASE 7 O
    Currency,      // Y
    DateTime,      // T
    Timestamp,     // dBASE 7 @
    Varchar,       // V
    Varbinary,     // Q
    Unknown,       // shown as raw text, never written
};

struct Field {
    std::string name; // UTF-8; as stored, cut at the first NUL, trailing blanks removed
    char type = 'C';  // the type letter as stored
    FieldKind kind = FieldKind::Character;
    uint32_t offset = 0; // from the start of the record; the deletion flag is byte 0
    uint32_t length = 0;
    uint8_t decimals = 0;
    bool nullable = false; // VFP: has a bit in _NullFlags
    bool binary = false;   // Varbinary (Q): bytes without code page conversion
    bool writable = true;  // the engine can encode this field
    // dBASE 7 + (the table is then read-only) or VFP autoincrement I (set on append).
    bool autoIncrement = false;
    int nullBit = -1;   // VFP _NullFlags bit for null, or -1
    int lengthBit = -1; // VFP _NullFlags bit for "shorter than the field" (V, Q), or -1
};

} // namespace dbf
