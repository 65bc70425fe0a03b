// SPDX-License-Identifier: MIT
// The xBase dialects the engine tells apart, from the header's version byte.
#pragma once

#include <cstdint>
#include <optional>

namespace dbf {

enum class Dialect {
    FoxBase,      // 0x02, 0xFB
    DBase3,       // 0x03, 0x83 (also Clipper, shapefiles)
    DBase4,       // 0x8B and the other dBASE IV/5 values
    DBase7,       // low bits 4: 48-byte field descriptors
    FoxPro2,      // 0xF5
    VisualFoxPro, // 0x30, 0x31, 0x32
};

// Human-readable name of a dialect, for tools ("dBASE III", "Visual FoxPro", ...).
const char* dialectName(Dialect d);

// The dialect a version byte announces, or nothing for a byte no xBase program writes.
std::optional<Dialect> dialectOfVersion(uint8_t version);

// Whether the version byte marks records of an encrypting driver (they cannot be read).
bool isEncryptedVersion(uint8_t version);

} // namespace dbf
