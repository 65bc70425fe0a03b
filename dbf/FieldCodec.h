// SPDX-License-Identifier: MIT
// How each field kind is stored in a record, in both directions. Memo contents live in the
// memo file; here only their block pointers are handled.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePage.h"
#include "Dialect.h"
#include "Field.h"
#include "Status.h"
#include "Value.h"

namespace dbf {

// The kind of a field from its type letter; the letter B, for one, is a double in FoxPro and a
// binary memo in dBASE. A fixed-width letter of another width is Unknown. `vfpFlags` is
// descriptor byte 18 (VFP only, else 0).
FieldKind fieldKindOf(char type, Dialect dialect, uint32_t length, uint8_t vfpFlags);

bool isMemoKind(FieldKind kind);

// What the stored bytes of a C, N, D or L field are by the decoding rules, before any value
// is made of them: decodeCell is built on it, and scans that write cells out copy them
// straight from the record.
enum class CellShape {
    Null,   // blank: no value
    Text,   // text without trailing blanks, to convert from the code page
    Number, // canonical decimal text ("-0.5")
    Date,   // the eight digits (YYYYMMDD) of a valid date
    True,
    False,
    Other, // anything else, every other kind of field included: only decodeCell tells
};
struct CellBytes {
    CellShape shape = CellShape::Other;
    std::string_view bytes; // within the field's bytes; for Other all of them
};
CellBytes classifyCell(const Field& field, std::string_view bytes);
// How many bytes past a field's end may be read by classifyPaddedCell and by scans that copy a
// short text in whole 16-byte moves (up to 65 bytes past it): a block of records read with this
// much slack at its end lets them look at whole numbers and texts at once.
inline constexpr size_t kCellPadding = 80;
// classifyCell for bytes followed by at least kCellPadding readable ones; the same result.
CellBytes classifyPaddedCell(const Field& field, std::string_view bytes);

// Whether the eight bytes at `p` are the digits YYYYMMDD of a valid date: the common shape of
// a D field, for scans that write cells out.
bool validDateDigits(const char* p);

// Decodes the stored bytes of a field that is not a memo. Odd contents come back as Raw,
// blanks as Null. `shorter` is the VFP varlength bit of a V/Q field.
Value decodeCell(const Field& field, std::string_view bytes, const CodePage& codePage,
                 Dialect dialect, bool shorter);
// The same into `out`, reusing the storage of the text it holds: for scans that decode the
// same field of record after record.
void decodeCell(const Field& field, std::string_view bytes, const CodePage& codePage,
                Dialect dialect, bool shorter, Value& out);
// Sets `out` to the text of `bytes` without trailing blanks (spaces and zeros), converted
// from the code page, reusing the string of the text `out` holds.
void setText(Value& out, std::string_view bytes, const CodePage& codePage);
// `s` without its trailing blanks (spaces and zeros), as texts are read.
std::string_view trimmedRight(std::string_view s);
// The same for `s` followed by at least kCellPadding readable bytes, 16 bytes at a time.
std::string_view trimmedRightPadded(std::string_view s);
#if defined(__SSE2__)
// The bytes of `v` that trimming keeps (not blanks), one bit each: for scans that look at a
// field's bytes 16 at a time for other reasons too.
inline unsigned nonBlankBytes16(__m128i v) {
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFFu;
}

// The same of its first `n` bytes (all 16 from 16 on).
inline unsigned nonBlankBytes16(__m128i v, size_t n) {
    return nonBlankBytes16(v) & (n >= 16 ? 0xFFFFu : (1u << n) - 1);
}

inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The canonical decimal between the blanks of a field of at most 16 bytes at `p`, of which
// 16 may be read, else a view without data: all its bytes classified at once, the shape then
// checked on one bit per byte. Inline, so that scans writing numbers out call nothing.
inline std::string_view canonicalIn16(const char* p, size_t n) {
    const __m128i v = load16(p);
    const auto bytesOf = [&v](char c) {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    const unsigned text = nonBlankBytes16(v, n);
    const unsigned first = text & (0u - text);
    const __m128i fromZero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const unsigned digits =
        unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(9)), fromZero))) &
        text;
    const unsigned minus = bytesOf('-') & first;
    const unsigned point = bytesOf('.') & text;
    const unsigned whole = minus ? first << 1 : first; // the first digit's byte
    const bool canonical =
        text != 0 && ((text + first) & text) == 0 && // no blank inside
        (digits | point | minus) == text && (point & (point - 1)) == 0 && (whole & digits) != 0 &&
        (point == 0 || (text & ~((point << 1) - 1)) != 0) &&
        ((whole & bytesOf('0')) == 0 || ((whole << 1) & digits) == 0); // no leading zero
    if (!canonical)
        return {};
    const int start = std::countr_zero(text);
    return std::string_view(p + start, size_t(32 - std::countl_zero(text) - start));
}
#endif

// Whether a character may take more than one byte in this code page (UTF-8, the East Asian
// double-byte pages), so that a text field holds fewer characters than bytes. Those pages
// hold ideographs; a page of one byte per character has room for none of them.
bool multiByte(const CodePage& codePage);

// Canonical decimal text of a stored number ("-0.5" for " -.5"), "" for a blank one,
// nothing for text that is no number.
std::optional<std::string> canonicalDecimal(std::string_view stored);

// The memo block a pointer names; nothing for "no memo".
std::optional<uint32_t> memoBlockOf(const Field& field, std::string_view bytes);
void putMemoBlock(const Field& field, char* out, uint32_t block);

// What encoding a value produced besides the field's bytes.
struct EncodedCell {
    bool null = false;    // VFP: set the null bit
    bool shorter = false; // VFP V/Q: set the varlength bit
};

// Encodes `value` into `out` (field.length bytes) as the dialect stores it. Fails with
// InvalidValue and a German detail naming the field; `out` is then unchanged. Memo fields
// are not encoded here.
Result<EncodedCell> encodeCell(const Field& field, const Value& value, const CodePage& codePage,
                               Dialect dialect, char* out);

// The bytes of an empty field as the dialect stores one.
void blankCell(const Field& field, char* out);

} // namespace dbf
