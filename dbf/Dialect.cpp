// SPDX-License-Identifier: MIT
#include "Dialect.h"

namespace dbf {

const char* dialectName(Dialect d) {
    switch (d) {
    case Dialect::FoxBase:
        return "FoxBASE";
    case Dialect::DBase3:
        return "dBASE III";
    case Dialect::DBase4:
        return "dBASE IV";
    case Dialect::DBase7:
        return "dBASE 7";
    case Dialect::FoxPro2:
        return "FoxPro 2";
    case Dialect::VisualFoxPro:
        return "Visual FoxPro";
    }
    return "?";
}

std::optional<Dialect> dialectOfVersion(uint8_t version) {
    switch (version) {
    case 0x02:
    case 0xFB:
        return Dialect::FoxBase;
    case 0x03:
    case 0x83:
    case 0x07: // Visual Objects, without and with memo
    case 0x87:
    case 0xE5: // SIx memo driver
    case 0x06: // SIx encrypted variants
    case 0x86:
    case 0xE6:
    case 0xF6:
        return Dialect::DBase3;
    case 0x05:
    case 0x43:
    case 0x63:
    case 0x7B:
    case 0x8B:
    case 0x8E:
    case 0xCB:
        return Dialect::DBase4;
    case 0x04:
    case 0x8C:
        return Dialect::DBase7;
    case 0xF5:
        return Dialect::FoxPro2;
    case 0x30:
    case 0x31:
    case 0x32:
        return Dialect::VisualFoxPro;
    default:
        return std::nullopt;
    }
}

bool isEncryptedVersion(uint8_t version) {
    return version == 0x06 || version == 0x86 || version == 0xE6 || version == 0xF6;
}

} // namespace dbf
