// SPDX-License-Identifier: MIT
#include "CodePage.h"

#include <iconv.h>
#include <locale.h>
#include <uchardet/uchardet.h>
#include <wctype.h>

#include <cwctype>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ErrorCodes.h"
#include "Messages.h"

namespace dbf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------------------------
// UTF-8

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the well-formed UTF-8 sequence at s[pos]; returns its length, 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t pos, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() - pos < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence, or npos.
size_t firstInvalidUtf8(std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
        char32_t cp;
        const size_t len = decodeUtf8(s, pos, cp);
        if (len == 0)
            return pos;
        pos += len;
    }
    return std::string_view::npos;
}

// True when `tail` is the start of a UTF-8 sequence that the end of the text cut short.
bool isCutUtf8(std::string_view tail) {
    const auto lead = static_cast<unsigned char>(tail.front());
    const size_t needed = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    return tail.size() < needed && std::all_of(tail.begin() + 1, tail.end(), [](char c) {
               return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
           });
}

constexpr size_t kMostUtf8PerByte = CodePage::MostUtf8PerByte;

// Text in tables is mostly ASCII: it is checked and copied eight bytes at a time.
constexpr size_t kWord = sizeof(uint64_t);
bool asciiWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, kWord);
    return (word & 0x8080808080808080u) == 0;
}

bool isAscii(std::string_view s) {
    size_t i = 0;
    for (; i + kWord <= s.size(); i += kWord)
        if (!asciiWord(s.data() + i))
            return false;
    unsigned char any = 0;
    for (; i < s.size(); ++i)
        any |= static_cast<unsigned char>(s[i]);
    return any < 0x80;
}

// The first character of `utf8` at `pos`, for error messages.
std::string characterAt(std::string_view utf8, size_t pos) {
    char32_t cp;
    const size_t len = decodeUtf8(utf8, pos, cp);
    return std::string(utf8.substr(pos, len ? len : 1));
}

Status badCharacter(const std::string& character, const std::string& page) {
    return Status::error(ErrorKind::InvalidValue, code::BadCharacter, {},
                         msg::characterNotRepresentable(character, page));
}

Status invalidUtf8() {
    return Status::error(ErrorKind::InvalidValue, code::BadCharacter, {}, msg::invalidUtf8());
}

std::string upperTrimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---------------------------------------------------------------------------------------------
// iconv

class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle() {
        if (valid())
            iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; on a byte sequence the target cannot take, calls
    // onError(offset of the sequence in `in`, errno), which returns how many input bytes to
    // skip (0 stops the conversion).
    template <class OnError>
    void convert(std::string_view in, std::string& out, OnError onError) const {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buffer[1024];
        while (true) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t rc = iconv(cd_, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer, sizeof buffer - dstLeft);
            if (rc != static_cast<size_t>(-1)) {
                if (srcLeft == 0 && src != nullptr) {
                    src = nullptr; // one more round flushes any shift state
                    continue;
                }
                return;
            }
            if (err == E2BIG)
                continue;
            const size_t skip = onError(in.size() - srcLeft, err);
            if (skip == 0 || skip > srcLeft)
                return;
            src += skip;
            srcLeft -= skip;
        }
    }

private:
    iconv_t cd_;
};

// An iconv handle keeps state during a conversion, so each thread converts with handles of
// its own: dbfcat's workers, sharing one handle under a lock, waited for it longer than they
// converted. A thread keeps the handles of the last few converters it used; should iconv
// make no more, the converter's own handle serves under its lock.
class IconvHandles {
public:
    IconvHandles(std::string to, std::string from, std::unique_ptr<IconvHandle> shared)
        : to_(std::move(to)), from_(std::move(from)), shared_(std::move(shared)) {}

    template <class OnError>
    void convert(std::string_view in, std::string& out, OnError onError) const {
        if (const IconvHandle* own = threadsOwn()) {
            own->convert(in, out, onError);
            return;
        }
        std::lock_guard guard(mutex_);
        shared_->convert(in, out, onError);
    }

private:
    static constexpr size_t kKeptPerThread = 8;

    const IconvHandle* threadsOwn() const {
        thread_local std::vector<std::pair<uint64_t, std::unique_ptr<IconvHandle>>> kept;
        for (const auto& [id, handle] : kept)
            if (id == id_)
                return handle.get();
        auto made = std::make_unique<IconvHandle>(to_, from_);
        if (!made->valid())
            return nullptr;
        if (kept.size() == kKeptPerThread)
            kept.erase(kept.begin());
        kept.emplace_back(id_, std::move(made));
        return kept.back().second.get();
    }

    // Never reused, unlike an address: a thread's handle is never taken for another page's.
    static inline std::atomic<uint64_t> madeSoFar_ = 0;
    const uint64_t id_ = ++madeSoFar_;
    const std::string to_, from_;
    const std::unique_ptr<IconvHandle> shared_;
    mutable std::mutex mutex_; // guards shared_'s state
};

// Code pages glibc lacks, held here as the bytes 0x80..0xAF that differ from CP437 (both
// are CP437 with national letters in the place of some accented ones and Greek).
struct BuiltInPage {
    const char* name;
    std::array<char16_t, 48> high; // bytes 0x80..0xAF
};

constexpr BuiltInPage kKamenicky = {
    "KAMENICKY", {u'Č', u'ü', u'é', u'ď', u'ä', u'Ď', u'Ť', u'č', u'ě', u'Ě', u'Ĺ', u'Í',
                  u'ľ', u'ĺ', u'Ä', u'Á', u'É', u'ž', u'Ž', u'ô', u'ö', u'Ó', u'ů', u'Ú',
                  u'ý', u'Ö', u'Ü', u'Š', u'Ľ', u'Ý', u'Ř', u'ť', u'á', u'í', u'ó', u'ú',
                  u'ň', u'Ň', u'Ů', u'Ô', u'š', u'ř', u'ŕ', u'Ŕ', u'¼', u'§', u'«', u'»'}};

constexpr BuiltInPage kMazovia = {
    "MAZOVIA", {u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'ą', u'ç', u'ê', u'ë', u'è', u'ï',
                u'î', u'ć', u'Ä', u'Ą', u'Ę', u'ę', u'ł', u'ô', u'ö', u'Ć', u'û', u'ù',
                u'Ś', u'Ö', u'Ü', u'¢', u'Ł', u'¥', u'ś', u'ƒ', u'Ź', u'Ż', u'ó', u'Ó',
                u'ń', u'Ń', u'ź', u'ż', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»'}};

const BuiltInPage* builtInPage(const std::string& name) {
    for (const BuiltInPage* page : {&kKamenicky, &kMazovia})
        if (name == page->name)
            return page;
    return nullptr;
}

// The Windows page of Western Europe, which most tables use and every table may fall back to,
// is held here: opening a table in it loads no iconv module (0.1 ms of every start). It is
// Latin-1 but for 0x80..0x9F; the five bytes it leaves undefined there are the C1 controls of
// the same number, as in Windows (see mendHighBytes).
constexpr const char* kWindowsPage = "CP1252";
constexpr std::array<char16_t, 32> kWindowsC1Range = {
    u'\u20AC', u'\x81',   u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\x8D',   u'\u017D', u'\x8F',
    u'\x90',   u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\x9D',   u'\u017E', u'\u0178'};

// ---------------------------------------------------------------------------------------------
// Converters, one per code page, shared by every table that uses it.

class Converter {
public:
    enum class Kind { Utf8, SingleByte, Multibyte };

    static std::shared_ptr<const Converter> create(const std::string& name);

    const std::string& name() const { return name_; }
    Kind kind() const { return kind_; }
    bool throughIconv() const { return throughIconv_; }

    void toUtf8(std::string_view bytes, std::string& out) const {
        if (isAscii(bytes)) {
            out.assign(bytes);
            return;
        }
        switch (kind_) {
        case Kind::Utf8:
            sanitizeUtf8(bytes, out);
            return;
        case Kind::SingleByte:
            out.resize(bytes.size() * kMostUtf8PerByte);
            out.resize(static_cast<size_t>(decodeBytes(bytes, out.data()) - out.data()));
            return;
        case Kind::Multibyte:
            decodeIconv(bytes, out);
            return;
        }
    }

    char* toUtf8(std::string_view bytes, char* out) const {
        if (kind_ == Kind::SingleByte)
            return decodeBytes(bytes, out);
        if (isAscii(bytes))
            return std::copy(bytes.begin(), bytes.end(), out);
        std::string utf8;
        toUtf8(bytes, utf8);
        // No page known here makes more of a byte; should iconv ever, the output stays within
        // the room it was given, cut after a whole character.
        size_t n = std::min(utf8.size(), bytes.size() * kMostUtf8PerByte);
        while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;
        return std::copy_n(utf8.begin(), n, out);
    }

    Result<std::string> fromUtf8(std::string_view utf8) const {
        if (isAscii(utf8))
            return std::string(utf8);
        if (kind_ == Kind::Utf8) {
            if (firstInvalidUtf8(utf8) != std::string_view::npos)
                return invalidUtf8();
            return std::string(utf8);
        }
        return kind_ == Kind::SingleByte ? encodeBytes(utf8) : encodeIconv(utf8);
    }

    std::optional<std::array<char, 256>> caseMapping(LetterCase to) const {
        static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (kind_ != Kind::SingleByte || !unicode)
            return std::nullopt;
        std::array<char, 256> map;
        for (int b = 0; b < 256; ++b) {
            map[b] = static_cast<char>(b);
            const char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : decode_[b];
            if (cp == kReplacement)
                continue;
            const auto other = static_cast<char32_t>(
                to == LetterCase::Upper ? towupper_l(cp, unicode) : towlower_l(cp, unicode));
            if (other < 0x80) {
                map[b] = static_cast<char>(other);
                continue;
            }
            const auto it = std::lower_bound(encode_.begin(), encode_.end(),
                                             std::pair<char32_t, uint8_t>(other, 0));
            if (it != encode_.end() && it->first == other)
                map[b] = static_cast<char>(it->second);
        }
        return map;
    }

private:
    std::optional<bool> decodeEachByte(IconvHandle& toUtf8);
    void holdWindowsPage();
    void mendHighBytes(const BuiltInPage* builtIn);
    void fillByteTables();

    static void sanitizeUtf8(std::string_view bytes, std::string& out) {
        if (firstInvalidUtf8(bytes) == std::string_view::npos) {
            out.assign(bytes);
            return;
        }
        out.clear();
        out.reserve(bytes.size());
        for (size_t pos = 0; pos < bytes.size();) {
            char32_t cp;
            const size_t len = decodeUtf8(bytes, pos, cp);
            if (len == 0) {
                appendUtf8(out, kReplacement);
                ++pos;
            } else {
                out.append(bytes.substr(pos, len));
                pos += len;
            }
        }
    }

    // Into `dst`, which has room for kMostUtf8PerByte bytes per byte (a BMP character takes
    // up to 3); returns the end. ASCII runs go eight bytes at a time up to their first high
    // byte, which the table gives.
    char* decodeBytes(std::string_view bytes, char* dst) const {
        const char* src = bytes.data();
        const char* const end = src + bytes.size();
        while (end - src >= static_cast<ptrdiff_t>(kWord)) {
            uint64_t word;
            std::memcpy(&word, src, kWord);
            std::memcpy(dst, src, kWord);
            const uint64_t high = word & 0x8080808080808080u;
            if (high == 0) {
                src += kWord;
                dst += kWord;
                continue;
            }
            // Little and big endian alike: the lowest address is the first byte looked at.
            const int ascii =
                (std::endian::native == std::endian::little ? std::countr_zero(high)
                                                            : std::countl_zero(high)) /
                8;
            src += ascii;
            dst += ascii;
            dst = decodeByte(*src++, dst);
        }
        while (src < end)
            dst = decodeByte(*src++, dst);
        return dst;
    }
    char* decodeByte(char byte, char* dst) const {
        const Utf8Char& u = utf8_[static_cast<unsigned char>(byte)];
        std::memcpy(dst, u.bytes, 3);
        return dst + u.length;
    }

    Result<std::string> encodeBytes(std::string_view utf8) const {
        std::string out;
        out.reserve(utf8.size());
        for (size_t pos = 0; pos < utf8.size();) {
            char32_t cp;
            const size_t len = decodeUtf8(utf8, pos, cp);
            if (len == 0)
                return invalidUtf8();
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else {
                const auto it = std::lower_bound(encode_.begin(), encode_.end(),
                                                 std::pair<char32_t, uint8_t>(cp, 0));
                if (it == encode_.end() || it->first != cp)
                    return badCharacter(std::string(utf8.substr(pos, len)), name_);
                out += static_cast<char>(it->second);
            }
            pos += len;
        }
        return out;
    }

    void decodeIconv(std::string_view bytes, std::string& out) const {
        out.clear();
        out.reserve(bytes.size() * 2);
        toUtf8_->convert(bytes, out, [&](size_t, int err) -> size_t {
            appendUtf8(out, kReplacement);
            return err == EILSEQ ? 1 : 0; // EINVAL: a cut-off sequence at the end
        });
    }

    Result<std::string> encodeIconv(std::string_view utf8) const {
        if (firstInvalidUtf8(utf8) != std::string_view::npos)
            return invalidUtf8();
        std::string out;
        out.reserve(utf8.size());
        std::optional<size_t> failedAt;
        fromUtf8_->convert(utf8, out, [&](size_t offset, int) -> size_t {
            failedAt = offset;
            return 0;
        });
        if (failedAt)
            return badCharacter(characterAt(utf8, *failedAt), name_);
        return out;
    }

    std::string name_;
    Kind kind_ = Kind::Utf8;
    bool throughIconv_ = false; // iconv made the tables or converts
    struct Utf8Char {
        char bytes[3];
        uint8_t length;
    };
    std::array<char32_t, 256> decode_{};               // SingleByte
    std::array<Utf8Char, 256> utf8_{};                 // SingleByte: decode_ as UTF-8
    std::vector<std::pair<char32_t, uint8_t>> encode_; // SingleByte, sorted
    std::unique_ptr<IconvHandles> toUtf8_, fromUtf8_;  // Multibyte
};

// Builds the converter, or returns null when iconv lacks the page or the page does not keep
// ASCII as it is (the dBASE layout pads with spaces and writes numbers in ASCII, so such a
// page cannot be a table's).
std::shared_ptr<const Converter> Converter::create(const std::string& name) {
    auto conv = std::make_shared<Converter>();
    conv->name_ = name;
    if (name == "UTF-8" || name == "UTF8") {
        conv->name_ = "UTF-8";
        conv->kind_ = Kind::Utf8;
        return conv;
    }

    if (name == kWindowsPage) {
        conv->kind_ = Kind::SingleByte;
        conv->holdWindowsPage();
        return conv;
    }
    conv->throughIconv_ = true;
    const BuiltInPage* builtIn = builtInPage(name);
    const std::string iconvName = builtIn ? "CP437" : name;
    auto toUtf8 = std::make_unique<IconvHandle>("UTF-8", iconvName);
    auto fromUtf8 = std::make_unique<IconvHandle>(iconvName, "UTF-8");
    if (!toUtf8->valid() || !fromUtf8->valid())
        return nullptr;

    const auto singleByte = conv->decodeEachByte(*toUtf8);
    if (!singleByte)
        return nullptr;
    conv->mendHighBytes(builtIn);
    if (*singleByte || builtIn) {
        conv->kind_ = Kind::SingleByte;
        conv->fillByteTables();
        return conv;
    }
    conv->kind_ = Kind::Multibyte;
    conv->toUtf8_ = std::make_unique<IconvHandles>("UTF-8", iconvName, std::move(toUtf8));
    conv->fromUtf8_ = std::make_unique<IconvHandles>(iconvName, "UTF-8", std::move(fromUtf8));
    return conv;
}

// Decodes each byte alone into decode_: a page where every byte is one character (or
// undefined) is served from a table, which is much faster than iconv per grid cell. Returns
// whether the page is such a one, or nothing when it does not keep ASCII.
std::optional<bool> Converter::decodeEachByte(IconvHandle& toUtf8) {
    bool singleByte = true;
    std::string all;
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        std::string out;
        bool defined = true;
        toUtf8.convert(std::string_view(&byte, 1), out, [&](size_t, int err) -> size_t {
            defined = false;
            singleByte = singleByte && err == EILSEQ;
            return 0;
        });
        char32_t cp = kReplacement;
        if (defined && (out.empty() || decodeUtf8(out, 0, cp) != out.size()))
            singleByte = false;
        if (b < 0x80 && cp != static_cast<char32_t>(b))
            return std::nullopt;
        decode_[b] = defined ? cp : kReplacement;
        if (defined)
            all += byte;
    }
    // Pages that compose combining marks (CP1255, CP1258) read differently as a whole.
    if (singleByte) {
        std::string whole, joined;
        toUtf8.convert(all, whole, [](size_t, int) -> size_t { return 0; });
        for (char c : all)
            appendUtf8(joined, decode_[static_cast<unsigned char>(c)]);
        singleByte = whole == joined;
    }
    return singleByte;
}

void Converter::holdWindowsPage() {
    for (int b = 0; b < 256; ++b)
        decode_[b] = b >= 0x80 && b < 0xA0 ? kWindowsC1Range[b - 0x80] : static_cast<char32_t>(b);
    fillByteTables();
}

// The high bytes iconv does not give as the tables' writers meant them.
void Converter::mendHighBytes(const BuiltInPage* builtIn) {
    if (builtIn)
        for (size_t i = 0; i < builtIn->high.size(); ++i)
            decode_[0x80 + i] = builtIn->high[i];
    // The Windows pages leave a few bytes of 0x80..0x9F undefined; Windows and other readers
    // map them to the C1 controls of the same number, so they survive an edit (a soft return
    // 8D 0A in a CP1252 memo).
    if (name_.rfind("CP125", 0) == 0)
        for (int b = 0x80; b <= 0x9F; ++b)
            if (decode_[b] == kReplacement)
                decode_[b] = static_cast<char32_t>(b);
}

// utf8_ and encode_ from decode_.
void Converter::fillByteTables() {
    for (int b = 0; b < 256; ++b) {
        std::string u;
        appendUtf8(u, decode_[b] < 0x10000 ? decode_[b] : kReplacement);
        std::memcpy(utf8_[b].bytes, u.data(), u.size());
        utf8_[b].length = static_cast<uint8_t>(u.size());
    }
    for (int b = 0x80; b < 256; ++b)
        if (decode_[b] != kReplacement)
            encode_.emplace_back(decode_[b], static_cast<uint8_t>(b));
    std::sort(encode_.begin(), encode_.end());
}

// The converter of a page by name, made once; null when the page is unusable.
std::shared_ptr<const Converter> converterFor(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Converter>> cache;
    std::lock_guard guard(mutex);
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, Converter::create(name)).first;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Which page a table uses

constexpr int kUtf8Page = 65001;

// Language driver byte (header offset 29) -> code page number. Where the known lists disagree:
// 0x57 is cp1252 (a superset of the ISO-8859-1 some writers mean), 0x86 is cp737 (Greek).
// 0xF0 is not a standard value but one writer marks UTF-8 tables with it.
constexpr std::pair<uint8_t, int> kLanguageDrivers[] = {
    {0x01, 437},  {0x02, 850},       {0x03, 1252}, {0x04, 10000}, {0x08, 865},   {0x09, 437},
    {0x0A, 850},  {0x0B, 437},       {0x0C, 850},  {0x0D, 437},   {0x0E, 850},   {0x0F, 437},
    {0x10, 850},  {0x11, 437},       {0x12, 850},  {0x13, 932},   {0x14, 850},   {0x15, 437},
    {0x16, 850},  {0x17, 865},       {0x18, 437},  {0x19, 437},   {0x1A, 850},   {0x1B, 437},
    {0x1C, 863},  {0x1D, 850},       {0x1F, 852},  {0x20, 867},   {0x22, 852},   {0x23, 852},
    {0x24, 860},  {0x25, 850},       {0x26, 866},  {0x37, 850},   {0x40, 852},   {0x4D, 936},
    {0x4E, 949},  {0x4F, 950},       {0x50, 874},  {0x56, 932},   {0x57, 1252},  {0x58, 1252},
    {0x59, 1252}, {0x5E, 437},       {0x5F, 437},  {0x60, 850},   {0x61, 1252},  {0x62, 1252},
    {0x64, 852},  {0x65, 866},       {0x66, 865},  {0x67, 861},   {0x68, 895},   {0x69, 620},
    {0x6A, 737},  {0x6B, 857},       {0x6C, 863},  {0x78, 950},   {0x79, 949},   {0x7A, 936},
    {0x7B, 932},  {0x7C, 874},       {0x7D, 1255}, {0x7E, 1256},  {0x85, 862},   {0x86, 737},
    {0x87, 852},  {0x88, 857},       {0x8E, 868},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0x9B, 1250}, {0x9C, 850},       {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
    {0xCC, 1257}, {0xF0, kUtf8Page},
};

struct PageChoice {
    std::string name;  // converter name
    int standsFor = 0; // the declared page number when `name` only stands in for it
};

// The converter that serves code page number `page`.
PageChoice choiceForNumber(int page) {
    switch (page) {
    case kUtf8Page:
        return {"UTF-8"};
    case 10000:
        return {"MACINTOSH"};
    case 10007:
        return {"MAC-CYRILLIC"};
    case 10029:
        return {"MAC-CENTRALEUROPE"};
    // 867 is the Kamenický variant; 895 Kamenický itself.
    case 867:
    case 895:
        return {"KAMENICKY"};
    case 620:
        return {"MAZOVIA"};
    // Pages glibc lacks and we hold no table for: read through a near page, never written.
    // Mac Greek shares Mac Roman's ASCII, punctuation and quotes, not its letters.
    case 10006:
        return {"MACINTOSH", 10006};
    // Bulgarian DOS (868 in the dBASE lists, not IBM's Urdu 868): Cyrillic DOS.
    case 868:
        return {"CP866", 868};
    default:
        return {"CP" + std::to_string(page)};
    }
}

// A page number of a .cpg: up to five digits.
bool digitsOnly(std::string_view s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool skipPrefix(std::string_view& s, std::string_view prefix) {
    const bool found = s.rfind(prefix, 0) == 0;
    if (found)
        s.remove_prefix(prefix.size());
    return found;
}

void skipSeparator(std::string_view& s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '_' || s.front() == ' '))
        s.remove_prefix(1);
}

// What follows "ANSI" or "WINDOWS" in an upper-case page name ("ANSI 1252", "WINDOWS-1252"),
// else the whole name: the number decides, so that such a name reads as the page the engine
// holds or mends under "CP1252" (the bytes Windows leaves undefined included).
std::string_view pageNumberText(std::string_view upperName) {
    std::string_view number = upperName;
    if (skipPrefix(number, "ANSI") || skipPrefix(number, "WINDOWS"))
        skipSeparator(number);
    return number;
}

// A name from a file must not carry iconv's "//TRANSLIT" or "//IGNORE" suffixes, which would
// make writes replace or drop characters instead of refusing them.
bool isPlainIconvName(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
}

// The page a .cpg names, or nullopt when its first line names none we can use.
std::optional<PageChoice> choiceForCpg(const std::string& text) {
    const std::string line =
        upperTrimmed(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    if (line.empty())
        return std::nullopt;
    // 8859-n, 8859n, ISO-8859-n, ISO8859-n, ISO88591, ISO_8859-n
    std::string_view iso = line;
    if (skipPrefix(iso, "ISO"))
        skipSeparator(iso);
    const std::string_view number = pageNumberText(line);

    PageChoice choice{line};
    if (skipPrefix(iso, "8859")) {
        skipSeparator(iso);
        if (!digitsOnly(iso))
            return std::nullopt;
        choice = PageChoice{"ISO-8859-" + std::string(iso)};
    } else if (digitsOnly(number)) {
        const int n = std::stoi(std::string(number));
        if (!((n >= 437 && n <= 950) || (n >= 1250 && n <= 1258) || n == kUtf8Page))
            return std::nullopt;
        choice = choiceForNumber(n);
    } else if (line == "UTF8") {
        choice = PageChoice{"UTF-8"};
    } else if (line == "SJIS" || line == "SHIFT_JIS" || line == "SHIFT-JIS") {
        // Strict Shift-JIS reads 0x5C as the yen sign; Japanese tables are written in the
        // Windows variant that keeps ASCII.
        choice = PageChoice{"CP932"};
    }
    // Anything else is tried as an iconv name.
    if (!isPlainIconvName(choice.name) || !converterFor(choice.name))
        return std::nullopt;
    return choice;
}

// ---------------------------------------------------------------------------------------------
// Guessing the page of a table that declares none

// Text with a multi-byte UTF-8 sequence and nothing that is not UTF-8, but for a sequence cut
// short at the end of a line (a field that ended mid-character).
bool isUtf8Text(std::string_view text) {
    bool multibyte = false;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const size_t len = decodeUtf8(text, pos, cp);
        if (len > 1)
            multibyte = true;
        if (len > 0) {
            pos += len;
            continue;
        }
        const size_t end = std::min(text.find('\n', pos), text.size());
        if (!isCutUtf8(text.substr(pos, end - pos)))
            return false;
        pos = end;
    }
    return multibyte;
}

size_t nonAsciiBytes(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

// Letters and their case, whatever the machine's locale (glibc has C.UTF-8 built in; without
// it only ASCII letters are known).
template <int (*classify)(wint_t, locale_t), int (*ascii)(wint_t)> bool is(char32_t cp) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const auto wc = static_cast<wint_t>(cp);
    return (unicode ? classify(wc, unicode) : cp < 0x80 && ascii(wc)) != 0;
}
bool isLetter(char32_t cp) {
    return is<iswalpha_l, iswalpha>(cp);
}
bool isUpper(char32_t cp) {
    return is<iswupper_l, iswupper>(cp);
}
bool isLower(char32_t cp) {
    return is<iswlower_l, iswlower>(cp);
}
bool isControl(char32_t cp) {
    return is<iswcntrl_l, iswcntrl>(cp);
}

// DOS (CP850) or Windows (CP1252) text of Western Europe, where detectors are weak: count the
// bytes only DOS text has (0x80..0x9F, where CP850 keeps its accented letters and German
// umlauts, and 0xE1, its ß) against the bytes of Windows letters (0xC0..0xFF without 0xE1);
// CP850 wins only with more. Bytes 0x80..0x9F are rare in Windows text (€, typographic
// quotes, dashes, the ellipsis), and where they are, they do not read as CP850 letters of
// their word ("don’t" would be "donÆt", "do…Petits" "doàPetits"): those count for Windows.
// CP850 letters are rare above 0xC0 (box drawing, a few capitals).
std::string westernChoice(std::string_view text) {
    static const std::array<char32_t, 256> dos = [] {
        std::array<char32_t, 256> table{};
        const auto conv = converterFor("CP850");
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            std::string utf8;
            conv->toUtf8(std::string_view(&byte, 1), utf8);
            decodeUtf8(utf8, 0, table[b]);
        }
        return table;
    }();
    const auto at = [&](size_t i) { return dos[static_cast<unsigned char>(text[i])]; };
    enum class Reads { Dos, Windows, Either };
    // How a byte of 0x80..0x9F reads: a CP850 letter in its word, or a Windows mark.
    const auto reads = [&](size_t i) {
        const char32_t c = at(i);
        const char32_t before = i > 0 ? at(i - 1) : U' ';
        const char32_t after = i + 1 < text.size() ? at(i + 1) : U' ';
        if (!isLetter(c))
            return Reads::Windows;
        if (!isLetter(before) && !isLetter(after))
            return Reads::Either; // "à" alone, or "…" between blanks
        if ((isUpper(c) && isLower(before)) || (isLower(c) && isUpper(after)))
            return Reads::Windows;
        return Reads::Dos;
    };
    size_t dosBytes = 0, windowsBytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const Reads r = b == 0xE1                ? Reads::Dos
                        : b >= 0x80 && b <= 0x9F ? reads(i)
                        : b >= 0xC0              ? Reads::Windows
                                                 : Reads::Either;
        dosBytes += r == Reads::Dos;
        windowsBytes += r == Reads::Windows;
    }
    return dosBytes > windowsBytes ? "CP850" : "CP1252";
}

// The detector's verdict (libuchardet: the language models browsers use), "" when it has none.
std::string detectorVerdict(std::string_view text) {
    const uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    std::string verdict;
    if (uchardet_handle_data(detector, text.data(), text.size()) == 0) {
        uchardet_data_end(detector);
        verdict = uchardet_get_charset(detector);
    }
    uchardet_delete(detector);
    return verdict;
}

// How the detector's verdicts are taken. Western verdicts on short or DOS text are often
// wrong (German CP850 comes back as Mac Central European, French CP850 as CP852), so the
// candidates of a verdict compete in how well the text reads in each.
enum class Family { Western, CentralEuropean, Other };

struct DetectedPage {
    const char* verdict;
    Family family;
    const char* page; // the page we read it as, for Other
};

constexpr DetectedPage kDetected[] = {
    {"ISO-8859-1", Family::Western, nullptr},
    {"ISO-8859-3", Family::Western, nullptr},
    {"ISO-8859-4", Family::Western, nullptr},
    {"ISO-8859-10", Family::Western, nullptr},
    {"ISO-8859-15", Family::Western, nullptr},
    {"WINDOWS-1252", Family::Western, nullptr},
    {"IBM437", Family::Western, nullptr},
    {"IBM850", Family::Western, nullptr},
    {"MAC-ROMAN", Family::Western, nullptr},
    {"ISO-8859-2", Family::CentralEuropean, nullptr},
    {"WINDOWS-1250", Family::CentralEuropean, nullptr},
    {"IBM852", Family::CentralEuropean, nullptr},
    {"MAC-CENTRALEUROPE", Family::CentralEuropean, nullptr},
    {"ISO-8859-16", Family::CentralEuropean, nullptr},
    {"IBM866", Family::Other, "CP866"},
    {"IBM855", Family::Other, "CP855"},
    {"WINDOWS-1251", Family::Other, "CP1251"},
    {"ISO-8859-5", Family::Other, "ISO-8859-5"},
    {"KOI8-R", Family::Other, "KOI8-R"},
    {"KOI8-U", Family::Other, "KOI8-U"},
    {"MAC-CYRILLIC", Family::Other, "MAC-CYRILLIC"},
    {"ISO-8859-7", Family::Other, "CP1253"},
    {"WINDOWS-1253", Family::Other, "CP1253"},
    {"ISO-8859-8", Family::Other, "CP1255"},
    {"WINDOWS-1255", Family::Other, "CP1255"},
    {"ISO-8859-6", Family::Other, "CP1256"},
    {"WINDOWS-1256", Family::Other, "CP1256"},
    {"ISO-8859-9", Family::Other, "CP1254"},
    {"WINDOWS-1254", Family::Other, "CP1254"},
    {"ISO-8859-13", Family::Other, "CP1257"},
    {"WINDOWS-1257", Family::Other, "CP1257"},
    {"TIS-620", Family::Other, "CP874"},
    {"ISO-8859-11", Family::Other, "CP874"},
    {"WINDOWS-874", Family::Other, "CP874"},
    {"BIG5", Family::Other, "CP950"},
    {"GB18030", Family::Other, "GB18030"},
    {"EUC-TW", Family::Other, "EUC-TW"},
    {"SHIFT_JIS", Family::Other, "CP932"},
    {"EUC-JP", Family::Other, "EUC-JP"},
    {"EUC-KR", Family::Other, "CP949"},
    {"UHC", Family::Other, "CP949"},
};

// Below this many bytes beyond ASCII a verdict against the Western pages needs the text to
// read better in its page, not only as well.
constexpr size_t kConvincingBytes = 16;

// How well `text` reads in `page`: each character beyond ASCII counts one up when it is a
// letter, down when it is a symbol or box drawing, a capital inside a word in small letters
// ("MĀller") or a control character.
int readability(std::string_view text, const std::string& page) {
    const auto conv = converterFor(page);
    if (!conv)
        return INT32_MIN;
    std::string utf8;
    conv->toUtf8(text, utf8);
    int score = 0;
    bool afterSmallLetter = false;
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = kReplacement;
        const size_t len = std::max<size_t>(1, decodeUtf8(utf8, pos, cp));
        pos += len;
        const bool letter = isLetter(cp);
        if (cp >= 0x80) {
            if (cp == kReplacement || isControl(cp))
                score -= 2;
            else if (!letter)
                score -= 1;
            else if (afterSmallLetter && isUpper(cp))
                score -= 1;
            else
                score += 1;
        }
        afterSmallLetter = letter && isLower(cp);
    }
    return score;
}

struct Verdict {
    std::string page;
    std::string detected; // the detector's verdict, "" when the text alone decided
};

// The page of text that is not all ASCII. A UTF-8 sequence decides for UTF-8.
Verdict verdictOf(std::string_view text) {
    if (isAscii(text))
        return {"CP1252", {}};
    if (isUtf8Text(text))
        return {"UTF-8", {}};
    const std::string western = westernChoice(text);
    Verdict verdict{western, detectorVerdict(text)};
    const auto known =
        std::find_if(std::begin(kDetected), std::end(kDetected),
                     [&](const DetectedPage& d) { return verdict.detected == d.verdict; });
    if (known == std::end(kDetected) || known->family == Family::Western)
        return verdict;
    const bool convincing = nonAsciiBytes(text) >= kConvincingBytes;
    // Candidates in order of preference: the first of the best readers wins.
    std::vector<std::string> candidates;
    if (known->family == Family::Other) {
        candidates = convincing ? std::vector<std::string>{known->page, western}
                                : std::vector<std::string>{western, known->page};
    } else if (western == "CP850") {
        candidates = {"CP850", "CP852", "CP1250"}; // German reads alike in CP850 and CP852
    } else {
        // Central European Windows text reads as well in CP1252: only the detector tells.
        candidates = convincing ? std::vector<std::string>{"CP1250", "ISO-8859-2", "CP1252"}
                                : std::vector<std::string>{"CP1252", "CP1250", "ISO-8859-2"};
    }
    int best = INT32_MIN;
    for (const auto& candidate : candidates) {
        const int score = readability(text, candidate);
        if (score > best) {
            best = score;
            verdict.page = candidate;
        }
    }
    return verdict;
}

} // namespace

struct CodePage::Impl {
    std::shared_ptr<const Converter> converter;
    bool declared = false;
    int standsFor = 0; // see PageChoice
    // A guess's confidence costs the detector a second pass over the sample, so it is
    // worked out from the kept pieces only when asked for.
    mutable CodePageGuess guess;
    std::string guessedPage; // the verdict, even when iconv lacks it and CP1252 reads
    std::vector<std::string> nonAsciiPieces;
    mutable std::once_flag confidenceKnown;
};

namespace {

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& piece : pieces)
        (all += piece) += '\n';
    return all;
}

// Of the text beyond ASCII in `pieces`, the share (per cent, by bytes) in pieces that are
// guessed as `page` on their own too.
int agreement(const std::vector<std::string>& pieces, const std::string& page) {
    size_t beyondAscii = 0, agreeing = 0;
    for (const auto& piece : pieces) {
        const size_t n = nonAsciiBytes(piece);
        beyondAscii += n;
        if (n > 0 && verdictOf(piece).page == page)
            agreeing += n;
    }
    return beyondAscii == 0 ? 100 : static_cast<int>(agreeing * 100 / beyondAscii);
}

} // namespace

CodePage CodePage::forTable(uint8_t languageDriver, const std::optional<std::string>& cpgText,
                            const std::vector<std::string>& sample) {
    std::optional<PageChoice> choice;
    if (cpgText)
        choice = choiceForCpg(*cpgText);
    if (!choice) {
        for (const auto& [ldid, page] : kLanguageDrivers) {
            if (ldid != languageDriver)
                continue;
            PageChoice declared = choiceForNumber(page);
            if (converterFor(declared.name))
                choice = std::move(declared);
            break;
        }
    }
    auto impl = std::make_shared<Impl>();
    impl->declared = choice.has_value();
    if (choice) {
        impl->converter = converterFor(choice->name);
        impl->standsFor = choice->standsFor;
    } else {
        Verdict verdict = verdictOf(joined(sample));
        impl->converter = converterFor(verdict.page);
        if (!impl->converter) // a page iconv lacks here
            impl->converter = converterFor("CP1252");
        impl->guess.detected = std::move(verdict.detected);
        impl->guessedPage = std::move(verdict.page);
        std::copy_if(sample.begin(), sample.end(), std::back_inserter(impl->nonAsciiPieces),
                     [](const std::string& piece) { return !isAscii(piece); });
    }
    CodePage page;
    page.impl_ = std::move(impl);
    return page;
}

Result<CodePage> CodePage::named(const std::string& name) {
    const std::string upper = upperTrimmed(name);
    const std::string_view number = pageNumberText(upper);
    auto converter = converterFor(
        number.size() < upper.size() && digitsOnly(number) ? "CP" + std::string(number) : upper);
    if (!converter)
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, {},
                             msg::codePageNotSupported(name));
    auto impl = std::make_shared<Impl>();
    impl->converter = std::move(converter);
    impl->declared = true;
    CodePage page;
    page.impl_ = std::move(impl);
    return page;
}

namespace {

constexpr std::string_view kGreetings = "Grüße";
constexpr std::string_view kWindowsGreetings = "Gr\xFC\xDF\x65";
constexpr std::string_view kDosGreetings = "Gr\x81\xE1\x65";

// Whether the converter reads `bytes` as "Grüße" and writes that back as `bytes`.
bool converterRoundTrips(const Converter* conv, std::string_view bytes) {
    if (!conv)
        return false;
    std::string text;
    conv->toUtf8(bytes, text);
    const auto back = conv->fromUtf8(text);
    return text == kGreetings && back.ok() && *back == bytes;
}

// The same through iconv's page `name` itself, whatever page the engine holds of its own.
bool iconvRoundTrips(const char* name, std::string_view bytes) {
    const IconvHandle toUtf8("UTF-8", name), fromUtf8(name, "UTF-8");
    bool failed = !toUtf8.valid() || !fromUtf8.valid();
    const auto fail = [&](size_t, int) -> size_t {
        failed = true;
        return 0;
    };
    std::string text, back;
    if (!failed) {
        toUtf8.convert(bytes, text, fail);
        fromUtf8.convert(text, back, fail);
    }
    return !failed && text == kGreetings && back == bytes;
}

Status checked(const char* name, bool works) {
    if (works)
        return {};
    return Status::error(ErrorKind::NotSupported, code::EngineStart, {},
                         msg::conversionMissing(name));
}

} // namespace

const Status& CodePage::selfTest(SelfTest check) {
    // Each check is made when a table first needs it: a Windows table loads no iconv module.
    if (check == SelfTest::Iconv) {
        static const Status iconv =
            checked(kWindowsPage, iconvRoundTrips(kWindowsPage, kWindowsGreetings));
        return iconv;
    }
    static const Status dos =
        checked("CP850", converterRoundTrips(converterFor("CP850").get(), kDosGreetings));
    return dos;
}

bool CodePage::throughIconv() const {
    return impl_->converter->throughIconv();
}

const std::string& CodePage::name() const {
    return impl_->converter->name();
}

bool CodePage::declared() const {
    return impl_->declared;
}

const CodePageGuess& CodePage::guess() const {
    std::call_once(impl_->confidenceKnown, [&] {
        if (!impl_->declared)
            impl_->guess.confidence = agreement(impl_->nonAsciiPieces, impl_->guessedPage);
    });
    return impl_->guess;
}

bool CodePage::keepsGuess(const std::vector<std::string>& sample) const {
    return declared() || converterFor(verdictOf(joined(sample)).page) == impl_->converter;
}

bool CodePage::readOnly() const {
    return impl_->standsFor != 0;
}

std::string CodePage::toUtf8(std::string_view bytes) const {
    std::string out;
    toUtf8(bytes, out);
    return out;
}

void CodePage::toUtf8(std::string_view bytes, std::string& out) const {
    impl_->converter->toUtf8(bytes, out);
}

char* CodePage::toUtf8(std::string_view bytes, char* out) const {
    return impl_->converter->toUtf8(bytes, out);
}

bool CodePage::oneBytePerCharacter() const {
    return impl_->converter->kind() == Converter::Kind::SingleByte;
}

Result<std::string> CodePage::fromUtf8(std::string_view utf8) const {
    if (readOnly() && !isAscii(utf8))
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, {},
                             msg::codePageReadOnly(impl_->standsFor));
    return impl_->converter->fromUtf8(utf8);
}

std::optional<std::array<char, 256>> CodePage::caseMapping(LetterCase to) const {
    if (readOnly())
        return std::nullopt;
    return impl_->converter->caseMapping(to);
}

} // namespace dbf
