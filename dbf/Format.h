// SPDX-License-Identifier: MIT
// The dBASE table layout on one page. Multi-byte header integers are little-endian.
//
// Main header (32 bytes, every dialect):
//   offset size meaning
//    0      1   version byte (dialect, memo presence)
//    1      3   last update: year, month, day (year as years since 1900 or two digits)
//    4      4   record count, deleted records included
//    8      2   header length = offset of the first record
//   10      2   record length, deletion flag included
//   14      1   dBASE IV: incomplete transaction
//   15      1   dBASE IV: encrypted
//   28      1   flags: 0x01 production .mdx / structural .cdx
//   29      1   language driver id (code page)
// dBASE 7 then has: 32..63 language driver name, 64..67 reserved, descriptors from 68.
//
// Field descriptor, 32 bytes (48 in dBASE 7), the array ends with 0x0D:
//    0     11   name, NUL padded (dBASE 7: 32)
//   11      1   type letter (dBASE 7: 32)
//   16      1   length (dBASE 7: 33); for C in Clipper/FoxPro b17 is the high byte
//   17      1   decimals (dBASE 7: 34)
//   18      1   VFP field flags
//   19      4   VFP autoincrement: next value; 23: step
// Visual FoxPro: 263 bytes (.dbc backlink) follow the terminator, inside the header length.
//
// dBASE II (version byte 0x02 followed by its own layout, 521-byte header):
//    1      2   record count        3  3  date (month, day, year)     6  2  record length
//    8   16·n   descriptors: 0..10 name, 11 type, 12 length, 13..14 address, 15 decimals;
//               0x0D ends them
//
// Memo files: block n starts at n × block size; the header fills block 0 (FoxPro: the first
// 512 bytes whatever the block size).
//   dBASE III .dbt  header  0  4  next free block, uint32 LE; block size fixed 512
//                   block      text, ended by 0x1A (normally 0x1A 0x1A); may span blocks
//   dBASE IV .dbt   header  0  4  next free block (head of the free chain), uint32 LE
//                          16  1  0x03 in dBASE III files that also carry a block size
//                          20  2  block size, uint16 LE
//                   block   0  4  FF FF 08 00
//                           4  4  length of these 8 bytes plus the data, uint32 LE
//                           8     data
//   FoxPro .fpt     header  0  4  next free block, uint32 BE
//                           6  2  block size, uint16 BE
//                   block   0  4  type, uint32 BE (0 binary, 1 text, 2 object)
//                           4  4  data length, uint32 BE
//                           8     data
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbf::format {

inline constexpr size_t MainHeaderSize = 32;
inline constexpr size_t OffYear = 1;
inline constexpr size_t OffRecordCount = 4;
inline constexpr size_t OffHeaderLength = 8;
inline constexpr size_t OffRecordLength = 10;
inline constexpr size_t OffTransaction = 14;
inline constexpr size_t OffEncrypted = 15;
inline constexpr size_t OffFlags = 28;
inline constexpr size_t OffLanguageDriver = 29;

inline constexpr uint8_t FlagStructuralIndex = 0x01;

inline constexpr size_t DBase7DriverNameOffset = 32;
inline constexpr size_t DBase7DriverNameSize = 32;
inline constexpr size_t DBase7HeaderSize = 68;

struct DescriptorLayout {
    size_t size, nameSize, type, length, decimals;
};
inline constexpr DescriptorLayout Descriptor32{32, 11, 11, 16, 17};
inline constexpr DescriptorLayout Descriptor48{48, 32, 32, 33, 34};
inline constexpr size_t OffVfpFieldFlags = 18;
inline constexpr size_t OffVfpNextValue = 19; // autoincrement: next value (uint32 LE), step
inline constexpr size_t VfpCounterSize = 5;

inline constexpr uint8_t DBase2Version = 0x02;
inline constexpr size_t DBase2HeaderSize = 521;
inline constexpr size_t DBase2OffRecordCount = 1;
inline constexpr size_t DBase2OffRecordLength = 6;
inline constexpr size_t DBase2FirstDescriptor = 8;
inline constexpr size_t DBase2DescriptorSize = 16;
inline constexpr size_t DBase2OffType = 11;
inline constexpr size_t DBase2OffLength = 12;
inline constexpr size_t DBase2OffDecimals = 15;

inline constexpr uint8_t VfpFlagSystem = 0x01;
inline constexpr uint8_t VfpFlagNullable = 0x02;
inline constexpr uint8_t VfpFlagBinary = 0x04;
inline constexpr uint8_t VfpFlagAutoIncrement = 0x08;

inline constexpr char DescriptorTerminator = 0x0D;
inline constexpr size_t VfpBacklinkSize = 263;
inline constexpr char EndOfFile = 0x1A;
inline constexpr char ActiveFlag = ' ';
inline constexpr char DeletedFlag = '*';

inline constexpr size_t MemoPointerText = 10;  // ASCII block number
inline constexpr size_t MemoPointerBinary = 4; // VFP uint32 LE

inline constexpr size_t MemoOffNextFree = 0;
inline constexpr size_t MemoNextFreeSize = 4;
inline constexpr size_t MemoFoxProOffBlockSize = 6;
inline constexpr size_t MemoOffDBase3Marker = 16;
inline constexpr char MemoDBase3Marker = 0x03;
inline constexpr size_t MemoDBase4OffBlockSize = 20;
inline constexpr uint32_t MemoDBase3BlockSize = 512;
inline constexpr uint64_t MemoFoxProHeaderSize = 512;
inline constexpr size_t MemoBlockHeaderSize = 8; // dBASE IV and FoxPro blocks
inline constexpr size_t MemoOffBlockLength = 4;
inline constexpr char MemoDBase4Signature[4] = {'\xFF', '\xFF', '\x08', '\x00'};
inline constexpr char MemoDBase3End = 0x1A;

} // namespace dbf::format
