// The xBase dialects the engine tells apart, from the header's version byte.
#pragma once

#include <cstdint>

namespace dbf {

enum class Dialect {
    FoxBase,       // 0x02, 0xFB
    DBase3,        // 0x03, 0x83 (also Clipper, shapefiles)
    DBase4,        // 0x8B and the other dBASE IV/5 values
    DBase7,        // low bits 4: 48-byte field descriptors
    FoxPro2,       // 0xF5
    VisualFoxPro,  // 0x30, 0x31, 0x32
};

// Human-readable name of a dialect, for tools ("dBASE III", "Visual FoxPro", ...).
const char* dialectName(Dialect d);

}  // namespace dbf
