// SPDX-License-Identifier: MIT
// A table's code page and the conversions between it and UTF-8 (iconv, but for the Windows
// page and UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Status.h"

namespace dbf {

enum class LetterCase { Upper, Lower };
// How a table that declares no code page was read: what the detector said and how sure the
// guess is.
struct CodePageGuess {
    std::string detected; // the detector's verdict ("IBM866"); "" when the text alone decided
    // Of the text beyond ASCII, the share (per cent, by bytes) in sampled pieces that read as
    // the guess on their own too; 100 for a sample without such text.
    int confidence = 100;
};

class CodePage {
public:
    // Decides the code page of a table from its language driver byte and, when present,
    // the text of its .cpg companion. When neither declares one, `sample` decides: the text
    // bytes of the table in pieces (a block of records, a memo), a bounded amount; see
    // CodePage.cpp for the rule.
    static CodePage forTable(uint8_t languageDriver, const std::optional<std::string>& cpgText,
                             const std::vector<std::string>& sample);
    // Whether `sample` (as forTable takes it) is guessed as this page; always true for a
    // declared page.
    bool keepsGuess(const std::vector<std::string>& sample) const;
    // A code page by iconv name ("CP850", "UTF-8"); fails with NotSupported when iconv lacks it.
    static Result<CodePage> named(const std::string& name);
    // What the engine checks of iconv, once, before it trusts a table that needs it (it cannot
    // start otherwise): Iconv, that iconv converts its Windows page (CP1252) both ways, before
    // a table whose page goes through iconv; Dos, that the engine's DOS page (CP850) converts
    // both ways, before DOS tables and guesses (which read the text as DOS too).
    enum class SelfTest { Iconv, Dos };
    static const Status& selfTest(SelfTest check);
    // Whether iconv converts this page or made its tables: the engine holds the Windows page
    // (CP1252) and UTF-8 itself.
    bool throughIconv() const;

    const std::string& name() const; // iconv name ("KAMENICKY", "MAZOVIA": built-in tables)
    bool declared() const;           // false when the table named none and the page is guessed
    // Meaningful only when not declared; the confidence is worked out at the first call.
    const CodePageGuess& guess() const;
    // True when the declared page is missing here and a near one stands in for reading:
    // fromUtf8 then refuses any non-ASCII text (NotSupported).
    bool readOnly() const;

    // Never fails: a byte the code page does not define becomes U+FFFD.
    std::string toUtf8(std::string_view bytes) const;
    // The same into `out`, replacing what it held and reusing its storage (for scans).
    void toUtf8(std::string_view bytes, std::string& out) const;
    // The same into `out`, which has room for MostUtf8PerByte bytes per byte of `bytes`;
    // returns the end of the text written. For scans that convert straight into their output.
    static constexpr size_t MostUtf8PerByte = 3;
    char* toUtf8(std::string_view bytes, char* out) const;
    // Whether every byte is one character, converted alone as in any text: a scan may then
    // convert byte by byte from a table of its own.
    bool oneBytePerCharacter() const;
    // Fails with InvalidValue (code BadCharacter) naming the first character the code page
    // cannot hold; the caller adds the field name.
    Result<std::string> fromUtf8(std::string_view utf8) const;

    // For UPPER() and LOWER() in index keys: each byte's letter in case `to` (Unicode's case
    // rules, kept only where this page holds the result as one byte). Nothing for multi-byte
    // pages, whose bytes cannot be mapped one by one, and for a page that only stands in.
    std::optional<std::array<char, 256>> caseMapping(LetterCase to) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

} // namespace dbf
