// SPDX-License-Identifier: MIT
// Engine error numbers, one per distinct failure, grouped by kind.
// Messages show them as four hexadecimal digits.
#pragma once

namespace dbf::code {

// Files (0x21xx)
inline constexpr int FileNotFound = 0x2101;
inline constexpr int NotAFile = 0x2102;
inline constexpr int AccessDenied = 0x2103;
inline constexpr int IoError = 0x2104;
inline constexpr int DiskFull = 0x2105;
inline constexpr int ShortFile = 0x2106;
inline constexpr int FileReplaced = 0x2107;

// Table structure (0x22xx)
inline constexpr int NotATable = 0x2201;
inline constexpr int BadHeader = 0x2202;
inline constexpr int BadField = 0x2203;
inline constexpr int BadRecord = 0x2204;

// Memo files (0x23xx)
inline constexpr int MemoMissing = 0x2301;
inline constexpr int BadMemo = 0x2302;

// Locks (0x24xx)
inline constexpr int Locked = 0x2401;

// Values (0x25xx)
inline constexpr int ValueTooLong = 0x2501;
inline constexpr int BadNumber = 0x2502;
inline constexpr int BadDate = 0x2503;
inline constexpr int BadCharacter = 0x2504;
inline constexpr int BadValue = 0x2505;

// Capabilities (0x26xx)
inline constexpr int ReadOnlyTable = 0x2601;
inline constexpr int UnsupportedFeature = 0x2602;

// Index files (0x28xx)
inline constexpr int BadIndex = 0x2801;
inline constexpr int IndexNotMaintainable = 0x2802;
inline constexpr int DuplicateKey = 0x2803;
inline constexpr int KeyNotInIndex = 0x2804;
// A key or FOR expression names a field or table that is not this table's.
inline constexpr int ForeignName = 0x2805;

// The engine could not start (code page converters missing).
inline constexpr int EngineStart = 0x2701;

} // namespace dbf::code
