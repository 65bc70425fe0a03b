// SPDX-License-Identifier: MIT
#include "DbfcatPrinter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
// 64 bytes at once where the machine has AVX-512's byte permutes and compress, chosen at run
// time: the build itself asks only for SSE2.
#define DBFCAT_LANES64 1
#define DBFCAT_AVX512                                                                              \
    [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt")]]
#endif

#include "dbf/CodePage.h"

#include "dbf/FieldCodec.h"

namespace dbfcat {
namespace {

// As printf's "%0*d", without printf, into a buffer the caller writes whole (at most 11
// characters for any int): formatting dates took an eighth of a CSV dump.
char* padded(char* p, int value, int width) {
    static constexpr int kLimit[] = {1, 10, 100, 1000, 10000};
    if (value >= 0 && width <= 4 && value < kLimit[width]) {
        // The parts of every valid date and time: exactly `width` digits.
        for (int i = width; i-- > 0; value /= 10)
            p[i] = char('0' + value % 10);
        return p + width;
    }
    if (value < 0) {
        *p++ = '-';
        --width;
    }
    const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude);
    const int n = int(r.ptr - digits);
    for (int i = n; i < width; ++i)
        *p++ = '0';
    std::memcpy(p, digits, n);
    return p + n;
}

char* formatDate(char* p, const dbf::Date& d) {
    p = padded(p, d.year, 4);
    *p++ = '-';
    p = padded(p, d.month, 2);
    *p++ = '-';
    return padded(p, d.day, 2);
}

void putDate(Out& out, const dbf::Date& d) {
    char buf[48];
    out.put(std::string_view(buf, formatDate(buf, d) - buf));
}

void putDateTime(Out& out, const dbf::DateTime& t) {
    char buf[96];
    char* p = formatDate(buf, t.date);
    *p++ = 'T';
    p = padded(p, t.hour, 2);
    *p++ = ':';
    p = padded(p, t.minute, 2);
    *p++ = ':';
    p = padded(p, t.second, 2);
    if (t.millisecond != 0) {
        *p++ = '.';
        p = padded(p, t.millisecond, 3);
    }
    out.put(std::string_view(buf, p - buf));
}

void putHex(Out& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        out.put(digits[c >> 4]);
        out.put(digits[c & 15]);
    }
}

// The high bit of each byte of `word` that is `c` (exact, no false alarms), others zero.
uint64_t bytesOf(uint64_t word, char c) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & (kOnes << 7);
}

// Whether any of the 8 bytes at `p` is one that makes CSV quote a text: all four at once,
// without a branch for each.
bool csvSpecialWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (bytesOf(w, ',') | bytesOf(w, '"') | bytesOf(w, '\r') | bytesOf(w, '\n')) != 0;
}

// Eight bytes at a time, the last eight overlapping those before: texts are mostly long and
// mostly need no quotes.
bool needsCsvQuotes(std::string_view s) {
    if (s.size() < 8)
        return std::any_of(s.begin(), s.end(),
                           [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    for (size_t i = 0; i + 8 <= s.size(); i += 8)
        if (csvSpecialWord(s.data() + i))
            return true;
    return csvSpecialWord(s.data() + s.size() - 8);
}

// Text inside CSV quotes: each quote doubled.
void putCsvQuoted(Out& out, std::string_view s) {
    // Whole runs between quotes: many texts need quotes only for a comma or a line break.
    for (size_t quote; (quote = s.find('"')) != std::string_view::npos;
         s.remove_prefix(quote + 1)) {
        out.put(s.substr(0, quote + 1));
        out.put('"');
    }
    out.put(s);
}

void putCsvText(Out& out, std::string_view s) {
    if (!needsCsvQuotes(s)) {
        out.put(s);
        return;
    }
    out.put('"');
    putCsvQuoted(out, s);
    out.put('"');
}

// The CSV text of the `n` bytes of UTF-8 at `p`, quoted where it needs quotes, in place: room
// for as much again and two more. Returns its end.
char* quoteCsvInPlace(char* p, size_t n) {
    const std::string_view s(p, n);
    if (!needsCsvQuotes(s))
        return p + n;
    const size_t quotes = size_t(std::count(s.begin(), s.end(), '"'));
    char* end = p + n + quotes + 2;
    if (quotes == 0) { // a comma or a line break: the text moves by one
        std::memmove(p + 1, p, n);
        *p = end[-1] = '"';
        return end;
    }
    // From the back, so that each byte moves before it is overwritten.
    char* to = end;
    *--to = '"';
    for (const char* from = p + n; from != p;) {
        *--to = *--from;
        if (*from == '"')
            *--to = '"';
    }
    *p = '"';
    return end;
}

// Text inside JSON quotes, escaped, at `p`, which has room for six bytes per byte of `s`.
char* jsonEscaped(std::string_view s, char* p) {
    static const char digits[] = "0123456789abcdef";
    for (char c : s) {
        const char escape = c == '"'    ? '"'
                            : c == '\\' ? '\\'
                            : c == '\n' ? 'n'
                            : c == '\r' ? 'r'
                            : c == '\t' ? 't'
                                        : 0;
        if (escape) {
            *p++ = '\\';
            *p++ = escape;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            p = std::copy_n("\\u00", 4, p);
            *p++ = digits[c >> 4];
            *p++ = digits[c & 15];
        } else {
            *p++ = c;
        }
    }
    return p;
}

void putJsonEscaped(Out& out, std::string_view s) {
    out.grown(jsonEscaped(s, out.room(6 * s.size())));
}

void putJsonText(Out& out, std::string_view s) {
    out.put('"');
    putJsonEscaped(out, s);
    out.put('"');
}

// Writes one value; `text` quotes strings for the chosen format.
template <class PutText> void putValue(Out& out, const dbf::Value& v, Format format, PutText text) {
    const bool json = format == Format::Jsonl;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, dbf::Null>) {
                if (json)
                    out.put("null");
            } else if constexpr (std::is_same_v<T, dbf::Text>) {
                text(x.utf8);
            } else if constexpr (std::is_same_v<T, dbf::Raw>) {
                text(x.utf8);
            } else if constexpr (std::is_same_v<T, dbf::Decimal>) {
                out.put(x.text);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                out.put(std::string_view(buf, r.ptr - buf));
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(x)) {
                    if (json)
                        out.put("null");
                    return;
                }
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                out.put(std::string_view(buf, r.ptr - buf));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.put(x ? "true" : "false");
            } else {
                // Dates, times and hex bytes need no escaping, only JSON's quotes.
                if (json)
                    out.put('"');
                if constexpr (std::is_same_v<T, dbf::Date>)
                    putDate(out, x);
                else if constexpr (std::is_same_v<T, dbf::DateTime>)
                    putDateTime(out, x);
                else
                    putHex(out, x.bytes);
                if (json)
                    out.put('"');
            }
        },
        v);
}

// Copies `s` to `p` in a few fixed moves, not a call: the pieces of a record are short.
char* copied(std::string_view s, char* p) {
    const char* from = s.data();
    const size_t n = s.size();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            std::memcpy(p + i, from + i, 8);
        std::memcpy(p + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(p, from, 4);
        std::memcpy(p + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        p[0] = from[0];
        p[n / 2] = from[n / 2];
        p[n - 1] = from[n - 1];
    }
    return p + n;
}

// The bytes of each word that the format must look at one by one: beyond ASCII, and CSV's
// quote triggers or JSON's escapes (bytes below 0x20 found with a few false alarms, which
// only cost the slower way).
template <Format F> uint64_t lookedAtBytes(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    if constexpr (F == Format::Csv)
        return (w & kHigh) | bytesOf(w, ',') | bytesOf(w, '"') | bytesOf(w, '\r') |
               bytesOf(w, '\n');
    else
        return (w & kHigh) | bytesOf(w, '"') | bytesOf(w, '\\') |
               ((w - 0x2020202020202020ull) & ~w & kHigh);
}

#if defined(__SSE2__)
// The bytes of `v` that are `c`, one bit each.
unsigned bytesOf(__m128i v, char c) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// One bit for each of the first `n` bytes of 16.
unsigned firstBytes(ptrdiff_t n) {
    return n >= 16 ? 0xFFFFu : (1u << n) - 1;
}

// One bit for each of the first `n` bytes of 64.
uint64_t firstOf64(size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The 16 bytes at `s`; the text's own may end before them, and 16 bytes after it may be read.
__m128i text16(const char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// The bytes of `v` that make CSV quote a text.
unsigned csvQuoteTriggers(__m128i v) {
    const auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    return unsigned(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(is(','), is('"')), _mm_or_si128(is('\r'), is('\n')))));
}

// Whether any byte of the text makes CSV quote it.
bool needsCsvQuotes16(const char* s, const char* end) {
    for (; s < end; s += 16)
        if ((csvQuoteTriggers(text16(s)) & firstBytes(end - s)) != 0)
            return true;
    return false;
}

// Copies 16 bytes `Chunks` times from `s` to `p`: as many as a field of its width class may
// need, whatever its text holds, so that no loop ends where the text does.
template <unsigned Chunks> void copyChunks(const char* s, char* p) {
    for (unsigned at = 0; at < 16 * Chunks; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), text16(s + at));
}

// Copies the `n` bytes at `s`, and up to 15 after them, to `p`.
void copy16s(const char* s, size_t n, char* p) {
    for (size_t at = 0; at < n; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)));
}

// The bytes of `v` that the format writes otherwise than as they are: beyond ASCII, CSV's
// quote, JSON's escapes (bytes below 0x20 by a signed compare, which flags the high ones too).
template <Format F> unsigned lookedAt16(__m128i v) {
    const unsigned high = unsigned(_mm_movemask_epi8(v));
    if constexpr (F == Format::Csv)
        return high | bytesOf(v, '"');
    else
        return high | bytesOf(v, '"') | bytesOf(v, '\\') |
               unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
}
#endif

#if defined(DBFCAT_LANES64)
bool machineHas64Lanes() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}

// Where the first and the second byte of each of 32 bytes' texts go among 64: byte i of the
// half `h` from the first table (i) and the second (64 + i), in turn.
constexpr auto kInterleave = [] {
    std::array<std::array<uint8_t, 64>, 2> at{};
    for (unsigned h = 0; h < 2; ++h)
        for (unsigned k = 0; k < 64; ++k)
            at[h][k] = uint8_t(32 * h + k / 2 + (k % 2 ? 64 : 0));
    return at;
}();

// Each byte of `v` looked up in a table of 256.
DBFCAT_AVX512 inline __m512i lookUp256(const uint8_t* table, __m512i v) {
    const __m512i low =
        _mm512_permutex2var_epi8(_mm512_load_si512(table), v, _mm512_load_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), v, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The bytes of `v` that make CSV quote a text.
DBFCAT_AVX512 inline uint64_t csvQuoteTriggers64(__m512i v) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
}

// Writes the bytes `kept` of `v`, all within its first 32 * `halves`, as their texts of one or
// two bytes (`first` and `second` as in BytePairs) at `p`, 64 bytes at a time whatever they
// hold, and returns the end; null when a kept byte's text is neither.
template <Format F>
DBFCAT_AVX512 inline char* putPairs(__m512i v, uint64_t kept, unsigned halves, const uint8_t* first,
                                    const uint8_t* second, char* p) {
    // CSV writes ASCII as it is, a quote doubled (as its byte table says): only the bytes
    // beyond ASCII looked up.
    const __mmask64 high = _mm512_movepi8_mask(v);
    const __m512i one =
        F == Format::Jsonl
            ? lookUp256(first, v)
            : _mm512_mask_blend_epi8(high, v,
                                     _mm512_permutex2var_epi8(_mm512_load_si512(first + 128), v,
                                                              _mm512_load_si512(first + 192)));
    const __m512i two =
        F == Format::Jsonl
            ? lookUp256(second, v)
            : _mm512_mask_blend_epi8(
                  high, _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')), v),
                  _mm512_permutex2var_epi8(_mm512_load_si512(second + 128), v,
                                           _mm512_load_si512(second + 192)));
    if ((_mm512_testn_epi8_mask(one, one) & kept) != 0)
        return nullptr;
    const uint64_t pairs = _mm512_test_epi8_mask(two, two) & kept;
    // The second half only when the text reaches it: most texts of a field are shorter.
    for (unsigned h = 0; h < halves && (h == 0 || (kept >> 32) != 0); ++h) {
        const __m512i at = _mm512_loadu_si512(kInterleave[h].data());
        const __m512i both = _mm512_permutex2var_epi8(one, at, two);
        const uint64_t keep = _pdep_u64(kept >> 32 * h, 0x5555555555555555ull) |
                              _pdep_u64(pairs >> 32 * h, 0xAAAAAAAAAAAAAAAAull);
        _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, both));
        p += std::popcount(keep);
    }
    return p;
}
#endif

} // namespace

#if defined(__SSE2__)
// putTableText 16 bytes at a time, for memos and long fields (16 bytes after the text may be
// read): for each 64 bytes the bytes to look at found first, so that finding the next does not
// wait for the last, then written as putRun writes them. CSV decides its quotes first, so that
// nothing written moves.
template <Format F>
char* RecordPrinter::putTableText16(std::string_view text, const ByteTable& table, char* p) {
    const char* s = text.data();
    const char* const end = s + text.size();
    const bool quoted = F == Format::Jsonl || needsCsvQuotes16(s, end);
    if (quoted)
        *p++ = '"';
    for (; s < end; s += 64)
        p = putChunk16<F>(s, size_t(std::min<ptrdiff_t>(end - s, 64)), table, p);
    if (quoted)
        *p++ = '"';
    return p;
}

// The `n` bytes (at most 64) at `s`, followed by 16 readable ones, as putRun writes them.
template <Format F>
char* RecordPrinter::putChunk16(const char* s, size_t n, const ByteTable& table, char* p) {
    uint64_t looked = 0;
    for (size_t at = 0; at < n; at += 16)
        looked |= uint64_t(lookedAt16<F>(text16(s + at)) & firstBytes(ptrdiff_t(n - at))) << at;
    return putRun(s, n, looked, table, p);
}

// Writes the `n` bytes at `s`, followed by 16 readable ones, whose bytes `looked` (a bit each)
// come from the table: all copied at once, then after each byte from the table the rest
// copied again.
char* RecordPrinter::putRun(const char* s, size_t n, uint64_t looked, const ByteTable& table,
                            char* p) {
    copy16s(s, n, p);
    // Byte `at` goes to p + at until a byte from the table moves the rest.
    for (; looked != 0; looked &= looked - 1) {
        const size_t at = size_t(std::countr_zero(looked));
        const ByteOut& b = table[static_cast<unsigned char>(s[at])];
        std::memcpy(p + at, &b, sizeof b);
        p += b.length - 1;
        copy16s(s + at + 1, n - at - 1, p + at + 1);
    }
    return p + n;
}

// putTableText16 for a C field of `n` bytes, at most 16 * Chunks, followed by
// dbf::kCellPadding more, trimmed in the same looks, with as few choices as its bytes allow:
// the field's chunks looked at and copied whatever its text holds, and after each byte from
// the table the chunks after it copied again.
template <Format F, unsigned Chunks>
[[gnu::always_inline]] inline char* RecordPrinter::putFieldText16(const char* s, size_t n,
                                                                  const ByteTable& table, char* p) {
    static_assert(16 * Chunks + 1 <= dbf::kCellPadding, "the copies after a byte read that far");
    uint64_t looked = 0, triggers = 0, text = 0;
    for (unsigned at = 0; at < 16 * Chunks; at += 16) {
        const __m128i v = text16(s + at);
        looked |= uint64_t(lookedAt16<F>(v)) << at;
        text |= uint64_t(dbf::nonBlankBytes16(v)) << at;
        if constexpr (F == Format::Csv)
            triggers |= uint64_t(csvQuoteTriggers(v)) << at;
    }
    const size_t length = size_t(64 - std::countl_zero(text & firstOf64(n))); // trimmed
    const uint64_t kept = firstOf64(length);
    const bool quoted = F == Format::Jsonl || (triggers & kept) != 0;
    *p = '"';
    p += quoted;
    copyChunks<Chunks>(s, p);
    // Byte `at` goes to p + at until a byte from the table moves the rest. The first two such
    // bytes without a branch: how many a text holds is not to be guessed. Without one, `at` is
    // the text's end and what is written there is written over later.
    looked &= kept;
    for (int i = 0; i < 2; ++i) {
        const size_t at = size_t(std::countr_zero(looked | (kept + 1)));
        const ByteOut& b = table[static_cast<unsigned char>(s[at])];
        std::memcpy(p + at, &b, sizeof b);
        p += (b.length - 1) & -ptrdiff_t(looked != 0);
        copyChunks<Chunks>(s + at + 1, p + at + 1);
        looked &= looked - 1;
    }
    for (; looked != 0; looked &= looked - 1) {
        const size_t at = size_t(std::countr_zero(looked));
        const ByteOut& b = table[static_cast<unsigned char>(s[at])];
        std::memcpy(p + at, &b, sizeof b);
        p += b.length - 1;
        copyChunks<Chunks>(s + at + 1, p + at + 1);
    }
    p += length;
    *p = '"';
    return p + quoted;
}

template <Format F, unsigned Chunks>
char* RecordPrinter::writeShortText(const RecordPrinter& printer, const FieldPlan& plan,
                                    const char* record, char* p, Scratch&) {
    const dbf::Field& f = *plan.field;
    return putFieldText16<F, Chunks>(record + f.offset, f.length, *printer.bytes_,
                                     putPrefix(plan.prefix, p));
}

// A number of up to 16 bytes: its canonical shape told and the number copied in one look.
char* RecordPrinter::writeNumber(const RecordPrinter& printer, const FieldPlan& plan,
                                 const char* record, char* p, Scratch&) {
    const dbf::Field& f = *plan.field;
    const char* const s = record + f.offset;
    p = putPrefix(plan.prefix, p);
    if (const std::string_view number = dbf::canonicalIn16(s, f.length); number.data()) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), text16(number.data()));
        return p + number.size();
    }
    return printer.putShape(dbf::classifyPaddedCell(f, std::string_view(s, f.length)), p);
}

// A memo pointer of 8 to 16 bytes: blanks (most records) told in one look.
template <Format F>
char* RecordPrinter::writeMemo(const RecordPrinter&, const FieldPlan& plan, const char* record,
                               char* p, Scratch&) {
    const dbf::Field& f = *plan.field;
    const char* const s = record + f.offset;
    p = putPrefix(plan.prefix, p);
    if ((dbf::nonBlankBytes16(text16(s)) & firstBytes(f.length)) != 0 &&
        dbf::memoBlockOf(f, std::string_view(s, f.length)))
        return nullptr;
    std::memcpy(p, "null", 4);
    return p + (F == Format::Jsonl ? 4 : 0);
}

#if defined(DBFCAT_LANES64)
// A C field of up to 64 bytes (16 * Chunks) in one look: trimmed, its quotes decided and each
// byte written from the byte pairs, without a branch on what the text holds; a field with a
// byte whose text is longer than two bytes takes the 16-byte way.
template <Format F, unsigned Chunks>
DBFCAT_AVX512 char* RecordPrinter::writeShortText64(const RecordPrinter& printer,
                                                    const FieldPlan& plan, const char* record,
                                                    char* p, Scratch&) {
    const dbf::Field& f = *plan.field;
    const char* const s = record + f.offset;
    p = putPrefix(plan.prefix, p);
    const __m512i v = _mm512_loadu_si512(s);
    const uint64_t text = _mm512_test_epi8_mask(v, v) &
                          _mm512_cmpneq_epi8_mask(v, _mm512_set1_epi8(' ')) & firstOf64(f.length);
    const uint64_t kept = firstOf64(size_t(64 - std::countl_zero(text)));
    bool quoted = true;
    if constexpr (F == Format::Csv)
        quoted = (csvQuoteTriggers64(v) & kept) != 0;
    *p = '"';
    const BytePairs& pairs = *printer.pairs_;
    char* const end =
        putPairs<F>(v, kept, (Chunks + 1) / 2, pairs.first.data(), pairs.second.data(), p + quoted);
    if (!end)
        return putFieldText16<F, Chunks>(s, f.length, *printer.bytes_, p);
    *end = '"';
    return end + quoted;
}

// putTableText16 64 bytes at a time, from the byte pairs where they serve; the text may have
// as few as 16 readable bytes after it, and 64 + 16 more than its text may be written.
template <Format F>
DBFCAT_AVX512 char* RecordPrinter::putTableText64(std::string_view text, char* p) const {
    const char* s = text.data();
    const char* const end = s + text.size();
    bool quoted = F == Format::Jsonl;
    for (const char* at = s; !quoted && at < end; at += 64)
        quoted = csvQuoteTriggers64(_mm512_maskz_loadu_epi8(firstOf64(size_t(end - at)), at)) != 0;
    *p = '"';
    p += quoted;
    for (; s < end; s += 64) {
        const uint64_t kept = firstOf64(size_t(end - s));
        const __m512i v = _mm512_maskz_loadu_epi8(kept, s);
        char* const next = putPairs<F>(v, kept, end - s > 32 ? 2 : 1, pairs_->first.data(),
                                       pairs_->second.data(), p);
        p = next ? next : putChunk16<F>(s, size_t(std::min<ptrdiff_t>(end - s, 64)), *bytes_, p);
    }
    *p = '"';
    return p + quoted;
}
#endif
#endif

// A logical field by its first byte, the only one its shape depends on: from the table of the
// shapes of each byte, without a branch that tells true from false.
char* RecordPrinter::writeLogical(const RecordPrinter& printer, const FieldPlan& plan,
                                  const char* record, char* p, Scratch&) {
    p = putPrefix(plan.prefix, p);
    const dbf::CellShape shape =
        printer.logicals_[static_cast<unsigned char>(record[plan.field->offset])];
    if (shape == dbf::CellShape::True || shape == dbf::CellShape::False)
        return putTruth(shape == dbf::CellShape::True, p);
    return shape == dbf::CellShape::Null ? printer.putNull(p) : nullptr;
}

// A date field by the common shape of its bytes, else by the rules.
char* RecordPrinter::writeDate(const RecordPrinter& printer, const FieldPlan& plan,
                               const char* record, char* p, Scratch& scratch) {
    const char* const s = record + plan.field->offset;
    p = putPrefix(plan.prefix, p);
    if (dbf::validDateDigits(s))
        return printer.putStoredDate(std::string_view(s, 8), p);
    return printer.straight(plan, record, p, scratch);
}

// One way for true and false: which one a record holds is not to be guessed.
char* RecordPrinter::putTruth(bool yes, char* p) {
    static constexpr char kWords[2][8] = {"false", "true"};
    std::memcpy(p, kWords[yes], sizeof kWords[yes]);
    return p + 5 - yes;
}

// Text of a page of one byte per character in one pass: ASCII eight bytes at a time, other
// bytes from the table, each its UTF-8 escaped for the format. CSV quotes the text when a
// byte asks for it, moving what was written by one.
template <Format F>
char* RecordPrinter::putTableText(std::string_view text, const ByteTable& table, char* p) {
    char* const start = p;
    if constexpr (F == Format::Jsonl)
        *p++ = '"';
    uint8_t quotes = 0;
    const char* s = text.data();
    const char* const end = s + text.size();
    auto one = [&](char c) {
        const ByteOut& b = table[static_cast<unsigned char>(c)];
        std::memcpy(p, &b, sizeof b);
        p += b.length;
        quotes |= b.quotes;
    };
    while (end - s >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (lookedAtBytes<F>(w) == 0) {
            std::memcpy(p, s, 8);
            p += 8;
            s += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i)
            one(*s++);
    }
    while (s < end)
        one(*s++);
    if constexpr (F == Format::Jsonl) {
        *p++ = '"';
    } else if (quotes) {
        std::memmove(start + 1, start, size_t(p - start));
        *start = '"';
        p[1] = '"';
        p += 2;
    }
    return p;
}

RecordPrinter::Step RecordPrinter::stepOf(const dbf::Field& f) const {
    if (f.nullBit >= 0)
        return Step::Decoded; // null or not by the record's null flags
    switch (f.kind) {
    case dbf::FieldKind::Character:
        return Step::Text;
    case dbf::FieldKind::Numeric:
        return Step::Number;
    case dbf::FieldKind::Date:
        return Step::Date;
    case dbf::FieldKind::Logical:
        return Step::Logical;
    case dbf::FieldKind::Memo:
    case dbf::FieldKind::BinaryMemo:
        return Step::Memo;
    default:
        return Step::Decoded;
    }
}

void Out::grow(size_t n) {
    const size_t capacity = std::max({2 * capacity_, size_ + n, size_t{4} << 10});
    auto buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy_n(buf_.get(), size_, buf.get());
    buf_ = std::move(buf);
    capacity_ = capacity;
}

dbf::Status readBlock(const dbf::Table& table, uint32_t first, uint32_t count, Scratch& scratch) {
    // Room for the slack first, so that adding it does not move the block.
    scratch.block.reserve(uint64_t(count) * table.recordLength() + dbf::kCellPadding);
    DBF_TRY(table.readBlock(first, count, scratch.block));
    scratch.block.append(dbf::kCellPadding, ' ');
    return {};
}

RecordPrinter::RecordPrinter(const dbf::Table& table, Format format, bool deleted, Lanes lanes)
    : table_(table), fields_(table.fields()), page_(table.codePage()), format_(format),
      deleted_(deleted), wide_(lanes != Lanes::Eight), bytes_(byteTable(page_, format)) {
#if defined(DBFCAT_LANES64)
    const bool wide64 = lanes == Lanes::Widest && machineHas64Lanes();
#else
    const bool wide64 = false;
#endif
    // The 64-byte way writes CSV's ASCII without the table: as it is (byteTable checked that)
    // and a quote doubled.
    const bool quoteDoubled =
        format == Format::Jsonl ||
        (bytes_ && std::string_view((*bytes_)['"'].bytes, (*bytes_)['"'].length) == "\"\"");
    if (bytes_ && wide64 && quoteDoubled)
        pairs_ = std::make_unique<BytePairs>(bytePairs(*bytes_));
    std::set<std::string> unique;
    for (const auto& f : fields_)
        unique.insert(f.name);
    keyed_ = unique.size() == fields_.size();
    dbf::Field logical;
    logical.kind = dbf::FieldKind::Logical;
    logical.length = 1;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        logicals_[b] = dbf::classifyCell(logical, std::string_view(&byte, 1)).shape;
    }
    makePlan();
}

// Each byte as text of the format, when the page converts byte by byte; CSV's and JSON's
// rules are those of the decoded way, applied to each byte's UTF-8.
std::optional<RecordPrinter::ByteTable> RecordPrinter::byteTable(const dbf::CodePage& page,
                                                                 Format format) {
    if (!page.oneBytePerCharacter())
        return std::nullopt;
    ByteTable table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string utf8 = page.toUtf8(std::string_view(&byte, 1));
        Out text;
        if (format == Format::Csv)
            putCsvQuoted(text, utf8);
        else
            putJsonEscaped(text, utf8);
        ByteOut& out = table[b];
        // The text passes copy ASCII as it is and look at CSV's quote triggers in the stored
        // bytes: a page that converts otherwise takes the general way.
        const bool copiedAsIs =
            b < 0x80 && (format == Format::Csv ? b != '"' : b >= 0x20 && b != '"' && b != '\\');
        const bool quotesFromHigh = b >= 0x80 && format == Format::Csv && needsCsvQuotes(utf8);
        if (text.size() > sizeof out.bytes ||
            (copiedAsIs && text.text() != std::string_view(&byte, 1)) || quotesFromHigh)
            return std::nullopt;
        std::copy_n(text.text().data(), text.size(), out.bytes);
        out.length = static_cast<uint8_t>(text.size());
        out.quotes = format == Format::Csv && needsCsvQuotes(utf8);
    }
    return table;
}

RecordPrinter::BytePairs RecordPrinter::bytePairs(const ByteTable& table) {
    BytePairs pairs{};
    for (size_t b = 0; b < 256; ++b) {
        const ByteOut& text = table[b];
        const bool fits = text.length >= 1 && text.length <= 2 && text.bytes[0] != 0 &&
                          (text.length == 1 || text.bytes[1] != 0);
        pairs.first[b] = fits ? uint8_t(text.bytes[0]) : 0;
        pairs.second[b] = fits && text.length == 2 ? uint8_t(text.bytes[1]) : 0;
    }
    return pairs;
}

void RecordPrinter::makePlan() {
    const bool csv = format_ == Format::Csv;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const dbf::Field& f = fields_[i];
        Out prefix;
        if (i)
            prefix.put(',');
        if (!csv && keyed_) {
            putJsonText(prefix, f.name);
            prefix.put(':');
        }
        plan_.push_back({stepOf(f), nullptr, &f, std::string(prefix.text())});
        plan_.back().write = writerOf(plan_.back());
        // Six bytes of text per stored byte at most (a JSON escape), quotes, and the chunks
        // that a short text copies past its end.
        most_ += prefix.size() + 6 * size_t(f.length) + 64;
    }
    const size_t fields = fields_.size();
    for (bool deleted : {false, true}) {
        std::string& tail = tail_[deleted];
        const char* flag = deleted ? "true" : "false";
        if (csv) {
            if (deleted_)
                tail = std::string(fields == 0 ? "" : ",") + flag;
            tail += "\r\n";
            continue;
        }
        if (!keyed_)
            tail = "]";
        if (deleted_)
            tail += std::string(keyed_ ? (fields == 0 ? "\"_deleted\":" : ",\"_deleted\":")
                                       : ",\"deleted\":") +
                    flag;
        tail += "}\n";
    }
    head_ = csv ? "" : keyed_ ? "{" : "{\"values\":[";
    most_ += head_.size() + tail_[1].size() + tail_[0].size();
}

void RecordPrinter::header(Out& out) const {
    const auto& fields = table_.fields();
    if (format_ == Format::Csv) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putCsvText(out, fields[i].name);
        }
        if (deleted_)
            out.put(fields.empty() ? "_deleted" : ",_deleted");
        out.put("\r\n");
    } else if (!keyed_) {
        out.put("{\"fields\":[");
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.put(',');
            putJsonText(out, fields[i].name);
        }
        out.put("]}\n");
    }
}

dbf::Status RecordPrinter::record(uint32_t number, std::string_view bytes, Scratch& scratch,
                                  Out& out, const HandOver& handOver) const {
    const bool deleted = !bytes.empty() && bytes[0] == dbf::format::DeletedFlag;
    if (deleted && !deleted_)
        return {};
    const size_t mark = out.size();
    const uint64_t handedOver = out.handedOver();
    scratch.record.number = 0; // not copied yet
    char* p = copied(head_, out.room(most_));
    // The end held here: writing through `p` may alias the plan, so its size would be read
    // again on every field.
    const FieldPlan* const first = plan_.data();
    const FieldPlan* const last = first + plan_.size();
    for (const FieldPlan* step = first; step != last; ++step) {
        const FieldPlan& plan = *step;
        const size_t i = size_t(step - first);
        if (char* end = plan.write(*this, plan, bytes.data(), p, scratch)) {
            p = end;
            continue;
        }
        out.grown(putPrefix(plan.prefix, p));
        if (dbf::Status s = putField(number, bytes, i, scratch, out, handOver); !s.ok()) {
            if (out.handedOver() == handedOver)
                out.truncate(mark);
            return s;
        }
        p = out.room(most_);
    }
    out.grown(copied(tail_[deleted], p));
    return {};
}

dbf::Status RecordPrinter::putField(uint32_t number, std::string_view bytes, size_t field,
                                    Scratch& scratch, Out& out, const HandOver& handOver) const {
    if (plan_[field].step == Step::Memo) {
        auto stored = putStoredMemo(bytes, field, scratch, out);
        if (!stored || *stored)
            return stored.status();
    }
    dbf::Record& record = scratch.record;
    if (record.number != number) {
        record.number = number;
        record.bytes.assign(bytes);
    }
    auto value = table_.value(record, field);
    if (!value)
        return value.status();
    if (!putDecoded(*value, out))
        return putLongMemo(record, field, out, handOver);
    return {};
}

// A text memo from its stored bytes, converted straight into the output; false, with nothing
// written, when only its decoded value tells.
dbf::Result<bool> RecordPrinter::putStoredMemo(std::string_view bytes, size_t field,
                                               Scratch& scratch, Out& out) const {
    std::string_view memo;
    auto stored = table_.storedMemoText(bytes, field, scratch.memoWindow, memo);
    if (!stored || !*stored)
        return stored;
    static_assert(dbf::MemoWindow::kReadablePast >= 16);
    const std::string_view text = dbf::trimmedRight(memo);
    out.grown(putStoredText(text, out.room(6 * text.size() + 80), scratch));
    return true;
}

bool RecordPrinter::putStraight(std::string_view bytes, size_t field, Scratch& scratch,
                                Out& out) const {
    scratch.block.assign(bytes);
    scratch.block.append(dbf::kCellPadding, ' ');
    const FieldPlan& plan = plan_[field];
    char* const start = out.room(most_);
    if (char* end = plan.write(*this, plan, scratch.block.data(), start, scratch)) {
        // Only the value: the prefix written before it goes.
        const size_t prefix = plan.prefix.size();
        std::memmove(start, start + prefix, size_t(end - start) - prefix);
        out.grown(end - prefix);
        return true;
    }
    if (plan.step != Step::Memo)
        return false;
    const auto stored = putStoredMemo(bytes, field, scratch, out);
    return stored.ok() && *stored;
}

RecordPrinter::Writer RecordPrinter::writerOf(const FieldPlan& plan) const {
    const uint32_t length = plan.field->length;
    if (plan.step == Step::Logical && length >= 1)
        return &writeLogical;
    if (plan.step == Step::Date && length == 8)
        return &writeDate;
#if defined(__SSE2__)
    const bool csv = format_ == Format::Csv;
    const size_t chunks = (std::max<uint32_t>(length, 1) - 1) / 16;
#if defined(DBFCAT_LANES64)
    if (pairs_ && plan.step == Step::Text && length <= 64) {
        static constexpr Writer kText[2][4] = {
            {&writeShortText64<Format::Csv, 1>, &writeShortText64<Format::Csv, 2>,
             &writeShortText64<Format::Csv, 3>, &writeShortText64<Format::Csv, 4>},
            {&writeShortText64<Format::Jsonl, 1>, &writeShortText64<Format::Jsonl, 2>,
             &writeShortText64<Format::Jsonl, 3>, &writeShortText64<Format::Jsonl, 4>}};
        return kText[!csv][chunks];
    }
#endif
    if (wide_ && plan.step == Step::Text && bytes_ && length <= 64) {
        static constexpr Writer kText[2][4] = {
            {&writeShortText<Format::Csv, 1>, &writeShortText<Format::Csv, 2>,
             &writeShortText<Format::Csv, 3>, &writeShortText<Format::Csv, 4>},
            {&writeShortText<Format::Jsonl, 1>, &writeShortText<Format::Jsonl, 2>,
             &writeShortText<Format::Jsonl, 3>, &writeShortText<Format::Jsonl, 4>}};
        return kText[!csv][chunks];
    }
    if (wide_ && plan.step == Step::Number && length <= 16)
        return &writeNumber;
    if (wide_ && plan.step == Step::Memo && length >= 8 && length <= 16)
        return csv ? &writeMemo<Format::Csv> : &writeMemo<Format::Jsonl>;
#endif
    return &writeAny;
}

char* RecordPrinter::writeAny(const RecordPrinter& printer, const FieldPlan& plan,
                              const char* record, char* p, Scratch& scratch) {
    return printer.straight(plan, record, putPrefix(plan.prefix, p), scratch);
}

char* RecordPrinter::straight(const FieldPlan& plan, const char* record, char* p,
                              Scratch& scratch) const {
    const dbf::Field& f = *plan.field;
    const std::string_view stored(record + f.offset, f.length);
    switch (plan.step) {
    case Step::Text:
        return putStoredText(wide_ ? dbf::classifyPaddedCell(f, stored).bytes
                                   : dbf::trimmedRight(stored),
                             p, scratch);
    case Step::Memo:
        return dbf::memoBlockOf(f, stored) ? nullptr : putNull(p);
    case Step::Decoded:
        return nullptr;
    case Step::Number:
    case Step::Date:
    case Step::Logical:
        break;
    }
    return putShape(wide_ ? dbf::classifyPaddedCell(f, stored) : dbf::classifyCell(f, stored), p);
}

char* RecordPrinter::putShape(const dbf::CellBytes& cell, char* p) const {
    switch (cell.shape) {
    case dbf::CellShape::Null:
        return putNull(p);
    case dbf::CellShape::Number:
        return putStoredNumber(cell.bytes, p);
    case dbf::CellShape::Date:
        return putStoredDate(cell.bytes, p);
    case dbf::CellShape::True:
    case dbf::CellShape::False:
        return putTruth(cell.shape == dbf::CellShape::True, p);
    case dbf::CellShape::Text:
    case dbf::CellShape::Other:
        break;
    }
    return nullptr;
}

// CSV's separator as one byte: a wider store here slows the text written over it.
char* RecordPrinter::putPrefix(std::string_view prefix, char* p) {
    if (prefix.size() != 1)
        return copied(prefix, p);
    *p = prefix[0];
    return p + 1;
}

char* RecordPrinter::putNull(char* p) const {
    return format_ == Format::Jsonl ? copied("null", p) : p;
}

// Text from the record as the chosen format writes it, converted straight into the output:
// in one pass from the page's byte table, else converted first and then quoted or escaped.
char* RecordPrinter::putStoredText(std::string_view text, char* p, Scratch& scratch) const {
    const bool csv = format_ == Format::Csv;
#if defined(DBFCAT_LANES64)
    if (pairs_)
        return csv ? putTableText64<Format::Csv>(text, p) : putTableText64<Format::Jsonl>(text, p);
#endif
#if defined(__SSE2__)
    if (bytes_ && wide_)
        return csv ? putTableText16<Format::Csv>(text, *bytes_, p)
                   : putTableText16<Format::Jsonl>(text, *bytes_, p);
#endif
    if (bytes_)
        return csv ? putTableText<Format::Csv>(text, *bytes_, p)
                   : putTableText<Format::Jsonl>(text, *bytes_, p);
    if (csv)
        return quoteCsvInPlace(p, size_t(page_.toUtf8(text, p) - p));
    page_.toUtf8(text, scratch.text);
    *p++ = '"';
    p = jsonEscaped(scratch.text, p);
    *p++ = '"';
    return p;
}

// A number of up to 16 bytes in one copy when 16 may be read: the lengths of numbers vary.
char* RecordPrinter::putStoredNumber(std::string_view number, char* p) const {
#if defined(__SSE2__)
    if (wide_ && number.size() <= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(number.data())));
        return p + number.size();
    }
#endif
    return copied(number, p);
}

// Eight digits YYYYMMDD as YYYY-MM-DD, quoted in JSON.
char* RecordPrinter::putStoredDate(std::string_view digits, char* p) const {
    const bool json = format_ == Format::Jsonl;
    if (json)
        *p++ = '"';
    p = std::copy_n(digits.data(), 4, p);
    *p++ = '-';
    p = std::copy_n(digits.data() + 4, 2, p);
    *p++ = '-';
    p = std::copy_n(digits.data() + 6, 2, p);
    if (json)
        *p++ = '"';
    return p;
}

bool RecordPrinter::putDecoded(const dbf::Value& value, Out& out) const {
    if (const auto* raw = std::get_if<dbf::Raw>(&value); raw && raw->longerMemo)
        return false;
    if (format_ == Format::Csv)
        putValue(out, value, format_, [&](std::string_view s) { putCsvText(out, s); });
    else
        putValue(out, value, format_, [&](std::string_view s) { putJsonText(out, s); });
    return true;
}

// A memo longer than a value brings, read whole piece by piece: as a short memo would be
// written, except that CSV quotes its text whatever it holds (the start is out before the
// rest is known).
dbf::Status RecordPrinter::putLongMemo(const dbf::Record& record, size_t field, Out& out,
                                       const HandOver& handOver) const {
    const bool json = format_ == Format::Jsonl;
    const bool binary = table_.fields()[field].kind == dbf::FieldKind::BinaryMemo;
    const bool quoted = json || !binary;
    if (quoted)
        out.put('"');
    DBF_TRY(table_.readMemo(record, field, [&](std::string_view piece) {
        if (binary)
            putHex(out, piece);
        else if (json)
            putJsonEscaped(out, piece);
        else
            putCsvQuoted(out, piece);
        handOver(out);
        return dbf::Status();
    }));
    if (quoted)
        out.put('"');
    return {};
}

} // namespace dbfcat
