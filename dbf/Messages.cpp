// SPDX-License-Identifier: MIT
#include "Messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dbf::msg {
namespace {

// Builds the German texts for errors and for cells whose memo cannot be shown, from fixed wording
// and the caller's values. The functions keep no state and decide nothing about the error itself;
// the caller picks the text. Small helpers give numbers, names and bytes one form throughout. Many
// texts are whole sentences, but others are fragments in lower case or bare noun phrases, made to
// follow the colon of a wrapping message such as indexPage(), indexPageBad() or
// indexFeatureMissing(), so a change of wording has to keep the joined sentence grammatical.
std::string hex2(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

// Puts a name between German quotation marks, low at the start and high at the end. The name goes
// in as it is, with nothing escaped.
std::string quoted(const std::string& field) {
    return "„" + field + "“";
}

// The cast matches the argument to %llX on platforms where uint64_t is a different type. The
// longest result, 0x with 16 digits and the closing zero, takes 19 bytes. Nothing is padded: 512
// gives 0x200.
std::string hexOffset(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

// The singular is used for exactly 1, so 0 gives "0 Bytes". Callers pass both forms because German
// plurals follow no single rule, as in "Datensatz" and "Datensätze".
std::string counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The precision in %.4x pads to at least four digits without cutting longer values, and the dollar
// sign is plain text: 10 gives $000a. The cast makes a negative code print as its unsigned bit
// pattern, so -1 gives $ffffffff with a 32-bit int.
std::string engineStart(int code) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Bei der Initialisierung der Tabellen-Engine ist ein Fehler aufgetreten "
                  "(Fehler $%.4x)",
                  static_cast<unsigned>(code));
    return buf;
}

std::string fileNotFound() {
    return "Die Datei existiert nicht";
}
// `doing` ends the sentence and is added without punctuation, so it must be a phrase that reads on
// from "verweigert". diskFull() and ioError() take the same kind of phrase.
std::string accessDenied(const std::string& doing) {
    return "Zugriff verweigert " + doing;
}
std::string isFolder() {
    return "Der Pfad ist ein Ordner, keine Tabelle";
}
std::string notRegularFile() {
    return "Der Pfad ist keine gewöhnliche Datei";
}
std::string readOnlyFileSystem() {
    return "Das Dateisystem ist schreibgeschützt";
}
std::string diskFull(const std::string& doing) {
    return "Kein Platz mehr auf dem Datenträger " + doing;
}
// `systemText` goes inside the parentheses, so it should carry no full stop; the results of
// systemReason() have that form.
std::string ioError(const std::string& doing, const std::string& systemText) {
    return "Ein-/Ausgabefehler " + doing + " (" + systemText + ")";
}
// Takes the error number as an argument instead of reading errno, so the caller has to save errno
// before another call can change it. Numbers without a German text here fall through to the
// symbolic name at the end.
std::string systemReason(int err) {
    switch (err) {
    case ENOENT:
        return "Datei oder Ordner nicht gefunden";
    case ENOTDIR:
        return "Ein Teil des Pfades ist kein Ordner";
    case EISDIR:
        return "Der Pfad ist ein Ordner";
    // Both codes mean a refused permission and share one text.
    case EACCES:
    case EPERM:
        return "Keine Berechtigung";
    case EROFS:
        return "Das Dateisystem ist schreibgeschützt";
    case ENOSPC:
        return "Kein Platz mehr auf dem Datenträger";
    case EDQUOT:
        return "Das Speicherkontingent ist erschöpft";
    case EIO:
        return "Der Datenträger meldet einen Lese- oder Schreibfehler";
    case ELOOP:
        return "Zu viele symbolische Verknüpfungen im Pfad (Schleife?)";
    case ENAMETOOLONG:
        return "Der Pfad oder ein Dateiname ist zu lang";
    // The first is the limit of the process, the second that of the whole system; the text does
    // not tell them apart.
    case EMFILE:
    case ENFILE:
        return "Zu viele geöffnete Dateien";
    case EBUSY:
        return "Die Datei oder das Gerät ist belegt";
    case ETXTBSY:
        return "Die Datei ist als laufendes Programm belegt";
    case ENOMEM:
        return "Nicht genug Arbeitsspeicher";
    case ENXIO:
        return "Die Datei ist ein Gerät oder Socket ohne Gegenstelle";
    default:
        break;
    }
    // The symbolic name stays readable in German text; strerror would be English.
    const char* name = strerrorname_np(err);
    // strerrorname_np, a GNU extension, returns null for a number it does not know, and building a
    // string from null would be undefined. On Linux EPIPE gives "Systemfehler EPIPE (32)", while
    // an unknown 9999 gives "Systemfehler (9999)".
    return "Systemfehler " + (name ? std::string(name) + " (" : std::string("(")) +
           std::to_string(err) + ")";
}
// MemoryFile::stillAtPath() reports this when the path is gone or leads to another node. The
// second half tells the user why the change was not written to the new file.
std::string fileReplaced() {
    return "Die Datei wurde von einem anderen Programm ersetzt, umbenannt oder gelöscht; "
           "geschrieben wird nur in die Datei, die geöffnet wurde";
}
// Concerns the mode of one file handle, as in MemoryFile::writeAt(); openedReadOnly() says the
// same of the table.
std::string openedForReadingOnly() {
    return "Die Datei ist nur zum Lesen geöffnet";
}
// lockOpen() gives this to a handle that asked for shared use and met an exclusive holder. A
// handle that asked for exclusive use gets openedElsewhere(), whichever way the other one holds
// the table.
std::string openedExclusively() {
    return "Die Tabelle ist von einem anderen Programm exklusiv geöffnet";
}
std::string openedElsewhere() {
    return "Die Tabelle ist von einem anderen Programm geöffnet";
}
std::string rangeLocked() {
    return "Der Bereich ist von einem anderen Programm gesperrt";
}
// Adds the file name after a finished message, so `detail` should not end in a full stop.
std::string inFile(const std::string& detail, const std::string& file) {
    return detail + " (Datei: " + file + ")";
}

std::string fileTooShort(uint64_t size) {
    return "Die Datei ist zu kurz für eine dBASE-Tabelle (" + counted(size, "Byte", "Bytes") + ")";
}
// hex2() pads to two digits, so version byte 3 appears as 0x03.
std::string notATable(uint8_t version) {
    return "Die Datei ist keine dBASE-Tabelle (unbekanntes Kennbyte " + hex2(version) + ")";
}
std::string containerWithoutRecords() {
    return "Die Datei ist keine Visual-FoxPro-Datenbank: was auf den Tabellenkopf folgt, sind "
           "keine Datensätze (etwa komprimierte Daten)";
}
std::string recordLengthZero() {
    return "Der Tabellenkopf gibt die Datensatzlänge 0 an";
}
// `headerLength` is the length found and `needed` the least that would do; swapped arguments would
// still compile and give a plausible but false sentence.
std::string headerTooShort(uint32_t headerLength, uint32_t needed) {
    return "Der Tabellenkopf ist mit " + counted(headerLength, "Byte", "Bytes") +
           " zu kurz (mindestens " + counted(needed, "Byte", "Bytes") + " nötig)";
}
std::string headerBeyondFile(uint32_t headerLength, uint64_t fileSize) {
    return "Der Tabellenkopf (" + counted(headerLength, "Byte", "Bytes") +
           ") ist länger als die Datei (" + counted(fileSize, "Byte", "Bytes") + ")";
}
std::string noDescriptorTerminator() {
    return "Die Feldbeschreibungen im Tabellenkopf sind nicht abgeschlossen (0x0D fehlt)";
}
// `fieldNumber` is printed as given, so it must already count from 1, unlike the index passed to
// noSuchField(). The type is shown in hex because a damaged byte may not be printable.
std::string badFieldType(int fieldNumber, uint8_t type) {
    return "Feld " + std::to_string(fieldNumber) + " hat einen ungültigen Typ (" + hex2(type) + ")";
}
std::string fieldsLongerThanRecord(uint64_t sum, uint32_t recordLength) {
    return "Die Felder sind zusammen " + counted(sum, "Byte", "Bytes") +
           " lang, ein Datensatz aber nur " + counted(recordLength, "Byte", "Bytes");
}
std::string structureChanged() {
    return "Die Struktur der Tabelle wurde von einem anderen Programm geändert";
}

// `number` is printed unchanged, while the count chooses its noun: number 7 in a table of 1 gives
// "Den Datensatz 7 gibt es nicht (die Tabelle hat 1 Datensatz)".
std::string recordOutOfRange(uint32_t number, uint32_t count) {
    return "Den Datensatz " + std::to_string(number) + " gibt es nicht (die Tabelle hat " +
           counted(count, "Datensatz", "Datensätze") + ")";
}
std::string recordTruncated(uint32_t number) {
    return "Der Datensatz " + std::to_string(number) + " ist unvollständig (Datei zu kurz)";
}
std::string wrongRecordSize(size_t size, uint32_t recordLength) {
    // The second number has no unit because it shares that of the first: "hat 99 Bytes statt 100".
    return "Der Datensatzpuffer hat " + counted(size, "Byte", "Bytes") + " statt " +
           std::to_string(recordLength);
}
std::string noSuchField(size_t index) {
    // The index counts from 0 and the text from 1, so index 0 is shown as field 1.
    return "Die Tabelle hat kein Feld Nummer " + std::to_string(index + 1);
}
std::string notAMemo(const std::string& field) {
    return "Das Feld " + field + " ist kein Memofeld";
}
std::string tableFull() {
    return "Die Tabelle kann keine weiteren Datensätze aufnehmen";
}

// The angle brackets of the cell texts set them apart from the memo contents that would otherwise
// be shown.
std::string memoFileMissingCell() {
    return "<Memodatei fehlt>";
}
std::string memoUnreadableCell() {
    return "<Memo nicht lesbar>";
}
std::string memoTooLongCell(uint64_t shownLimit) {
    // Shifting by 20 bits divides by 1,048,576 and drops the remainder: 16,777,216 gives 16, but
    // one and a half times 1,048,576 gives 1. The text is exact only for limits that are whole
    // multiples.
    return "<Memo länger als " + std::to_string(shownLimit >> 20) + " MB>";
}

std::string notWritableFile() {
    return "Die Datei kann nicht geschrieben werden (keine Schreibrechte oder schreibgeschützter "
           "Datenträger)";
}
std::string openedReadOnly() {
    return "Die Tabelle wurde nur zum Lesen geöffnet";
}
std::string productionIndexMissing(const std::string& indexFile) {
    return "Die Indexdatei " + indexFile + ", die der Tabellenkopf nennt, fehlt";
}
// `detail` continues the sentence after the colon, so it can be another message from this set,
// such as indexLocked().
std::string indexFileUnusable(const std::string& indexFile, const std::string& detail) {
    return "Die Indexdatei " + indexFile + " kann nicht mitgeführt werden: " + detail;
}
std::string indexNotSound(const std::string& problem) {
    return "Ein Index der Tabelle ist beschädigt: " + problem;
}
std::string indexNotMaintained(const std::string& indexFile) {
    return "Zur Tabelle gehört die Indexdatei " + indexFile +
           ", die dieses Programm nicht mitführen kann";
}
std::string encrypted() {
    return "Die Tabelle ist verschlüsselt";
}
std::string transactionOpen() {
    return "Die Tabelle enthält eine nicht abgeschlossene Transaktion";
}
std::string dbase2ReadOnly() {
    return "Tabellen im dBASE-II-Format werden nur gelesen";
}
std::string unwritableField(const std::string& field, char type) {
    // Makes a one-character string, so the type appears as its letter; std::to_string would print
    // its code, 77 for 'M' in ASCII.
    return "Das Feld " + quoted(field) + " (Typ " + std::string(1, type) +
           ") kann nicht geschrieben werden";
}
std::string autoIncrementField(const std::string& field) {
    return "Das Feld " + quoted(field) +
           " zählt automatisch hoch, was dieses Programm beim Anfügen nicht fortführen kann";
}
std::string autoIncrementExhausted(const std::string& field) {
    return "Das Feld " + quoted(field) + " hat keine weiteren Autoinkrement-Werte";
}
// `stored` is the length of the _NullFlags field and `needed` what the other fields call for; the
// order of the arguments decides which is blamed.
std::string nullFlagsMismatch(uint32_t stored, uint32_t needed) {
    return "Das Feld _NullFlags ist " + counted(stored, "Byte", "Bytes") +
           " lang, die Felder brauchen " + counted(needed, "Byte", "Bytes");
}
std::string codePageFileUnreadable(const std::string& file, const std::string& why) {
    return "Die Codepage-Datei " + file + " kann nicht gelesen werden (" + why + ")";
}
std::string memoFileMissing(const std::string& expected) {
    return "Die Memodatei " + expected + " fehlt";
}
// `reason` follows a colon and may be a whole sentence; encrypted(), transactionOpen() and
// dbase2ReadOnly() have the fitting form.
std::string readOnlyTable(const std::string& reason) {
    return "Die Tabelle kann nicht geändert werden: " + reason;
}

// `size` and `length` must both be in the unit that `unit` names, as one pair of nouns serves
// both. With 12, 10 and Bytes the end reads "Der Text ist 12 Bytes lang, das Feld fasst 10 Bytes".
// "Zeichen" is the same in singular and plural, hence the equal strings.
std::string textTooLong(const std::string& field, size_t size, uint32_t length, TextUnit unit) {
    const char* one = unit == TextUnit::Bytes ? "Byte" : "Zeichen";
    const char* many = unit == TextUnit::Bytes ? "Bytes" : "Zeichen";
    return "Feld " + quoted(field) + ": Der Text ist " + counted(size, one, many) +
           " lang, das Feld fasst " + counted(length, one, many);
}
std::string tooManyDigits(const std::string& field, uint32_t length) {
    return "Die Zahl passt nicht in das Feld " + quoted(field) + " (höchstens " +
           counted(length, "Stelle", "Stellen") + ")";
}
std::string tooManyDecimals(const std::string& field, int decimals) {
    // Zero needs a sentence of its own, and catching negative values here keeps the cast below
    // from turning -1 into a huge count.
    if (decimals <= 0)
        return "Das Feld " + quoted(field) + " hat keine Nachkommastellen";
    return "Das Feld " + quoted(field) + " hat nur " +
           counted(uint64_t(decimals), "Nachkommastelle", "Nachkommastellen");
}
std::string notANumber(const std::string& field) {
    return "Der Wert für das Feld " + quoted(field) + " ist keine Zahl";
}
std::string numberOutOfRange(const std::string& field) {
    return "Die Zahl liegt außerhalb des Wertebereichs des Feldes " + quoted(field);
}
std::string notADate(const std::string& field) {
    return "Der Wert für das Feld " + quoted(field) + " ist kein gültiges Datum";
}
std::string wrongValueKind(const std::string& field) {
    return "Der Wert passt nicht zum Typ des Feldes " + quoted(field);
}
std::string fieldNotWritable(const std::string& field) {
    return "Das Feld " + quoted(field) + " kann nicht geändert werden";
}
// Puts the field in front of a finished message about the text, which itself names no field;
// characterNotRepresentable() and invalidUtf8() give such messages.
std::string characterNotInCodePage(const std::string& field, const std::string& detail) {
    return "Feld " + quoted(field) + ": " + detail;
}

// `character` is a string rather than a char because one character can take several bytes in
// UTF-8.
std::string characterNotRepresentable(const std::string& character, const std::string& page) {
    return "Das Zeichen " + quoted(character) + " ist in der Codepage " + page +
           " nicht darstellbar";
}
std::string invalidUtf8() {
    return "Der Text enthält eine ungültige UTF-8-Zeichenfolge";
}
std::string codePageNotSupported(const std::string& name) {
    return "Die Codepage " + quoted(name) + " wird nicht unterstützt";
}
std::string conversionMissing(const std::string& page) {
    return "Die Zeichensatzumwandlung zwischen UTF-8 und " + page + " fehlt (iconv)";
}
std::string guessWouldChange(const std::string& field, const std::string& page) {
    return "Feld " + quoted(field) + ": Die Tabelle gibt keine Codepage an und wird als " + page +
           " gelesen; mit diesem Text würde sie beim nächsten Öffnen als eine andere Codepage "
           "erkannt und falsch angezeigt. Eine .cpg-Datei neben der Tabelle legt die Codepage fest";
}
std::string codePageReadOnly(int page) {
    return "Die Codepage " + std::to_string(page) +
           " der Tabelle wird nur lesend unterstützt; Text mit Sonderzeichen kann nicht "
           "gespeichert werden";
}

std::string memoHeaderTruncated(size_t bytes) {
    return "Der Kopf der Memodatei ist abgeschnitten (" + counted(bytes, "Byte", "Bytes") + ")";
}
std::string memoPointsAtHeader(uint32_t block) {
    return "Der Memoverweis zeigt auf den Kopf der Memodatei (Block " + std::to_string(block) + ")";
}
std::string memoBlockBeyondFile(uint32_t block) {
    return "Der Memoblock " + std::to_string(block) + " liegt hinter dem Ende der Memodatei";
}
std::string memoBlockTruncated(uint32_t block) {
    return "Der Memoblock " + std::to_string(block) + " ist abgeschnitten";
}
// In the dBASE III layout 0x1A marks the end of a memo, so a memo holding it would be cut off
// there when read back.
std::string memoHoldsTerminator() {
    return "Ein dBASE-III-Memo kann das Zeichen 0x1A nicht enthalten";
}
std::string memoTooLarge() {
    return "Das Memo ist zu groß für die Memodatei";
}
std::string memoNextFreeFarBeyondEnd(uint32_t block) {
    return "Der Zeiger auf den nächsten freien Memoblock (" + std::to_string(block) +
           ") liegt weit hinter dem Ende der Memodatei";
}
std::string memoFileFull() {
    return "Die Memodatei ist voll";
}

std::string recordLocked(uint32_t number) {
    return "Der Datensatz " + std::to_string(number) + " ist von einem anderen Programm gesperrt";
}
std::string headerLocked() {
    return "Die Tabelle ist von einem anderen Programm zum Anfügen gesperrt";
}
std::string tableLocked() {
    return "Die Tabelle ist von einem anderen Programm gesperrt";
}
std::string memoLocked() {
    return "Die Memodatei ist gesperrt";
}

// `position` is printed unchanged, so the caller supplies it counted the way the user should count
// it.
std::string expressionUnreadable(const std::string& expression, size_t position) {
    return "Der Ausdruck " + quoted(expression) + " ist ab Zeichen " + std::to_string(position) +
           " nicht lesbar";
}
std::string expressionTypes(const std::string& op) {
    return "Im Ausdruck passen die Typen beim Operator " + op + " nicht zusammen";
}
std::string expressionOtherTable(const std::string& alias) {
    return "Der Ausdruck verweist auf die Tabelle " + quoted(alias);
}
std::string expressionNameUnknown(const std::string& name) {
    return "Der Ausdruck nennt " + quoted(name) + ", das kein Feld der Tabelle ist";
}
std::string expressionFieldType(const std::string& field, char type) {
    return "Der Ausdruck verwendet das Feld " + quoted(field) + " vom Typ " + std::string(1, type) +
           ", das dieses Programm in Ausdrücken nicht auswerten kann";
}
std::string expressionNullableField(const std::string& field) {
    return "Der Ausdruck verwendet das Feld " + quoted(field) +
           ", das NULL sein kann; solche Schlüssel kann dieses Programm nicht bilden";
}
// The parentheses after the name are added here, so `function` is the bare name: UPPER becomes
// "UPPER()". The other messages about functions do the same.
std::string expressionFunctionUnknown(const std::string& function) {
    return "Der Ausdruck verwendet die Funktion " + function +
           "(), die dieses Programm nicht auswerten kann";
}
std::string expressionArguments(const std::string& function) {
    return "Die Funktion " + function +
           "() erhält im Ausdruck Argumente, die dieses Programm nicht auswerten kann";
}
std::string expressionCaseMapping(const std::string& function, const std::string& page) {
    return "Die Funktion " + function + "() kann in der Codepage " + page +
           " nicht ausgewertet werden";
}

std::string expressionDialect(const std::string& function, const std::string& dialect) {
    return "Die Funktion " + function +
           "() rechnet nicht in jedem xBase-Programm gleich; in einer Tabelle im Format " +
           dialect + " wertet dieses Programm sie nicht aus";
}
// An empty `program` means that the writer of the index is not known and selects other wording.
// Both variants lead into "wertet dieses Programm sie nicht aus"; the comma in the first closes
// its subordinate clause. The parentheses around the choice are needed because ?: binds more
// weakly than +.
std::string expressionWriter(const std::string& function, const std::string& program) {
    return "Die Funktion " + function + "() rechnet nicht in jedem xBase-Programm gleich; " +
           (program.empty() ? "ohne das Programm zu kennen, das den Index schrieb,"
                            : "in einem Index von " + program) +
           " wertet dieses Programm sie nicht aus";
}
std::string expressionHarbourCase(const std::string& function, const std::string& page) {
    return "Die Funktion " + function +
           "() rechnet in Harbour nach der Codepage des Programms, die keine Datei nennt; zu "
           "Tabellen in der Codepage " +
           page + " ist sie nicht bekannt";
}
// TRANSFORM() is fixed in the text, so this fits no other function that takes a picture.
std::string expressionPicture(const std::string& picture) {
    return "Die Funktion TRANSFORM() mit dem Bildformat " + quoted(picture) +
           " kann dieses Programm nicht auswerten";
}

std::string expressionTooDeep() {
    return "Der Ausdruck ist zu tief geschachtelt";
}

// `detail` gives the reason after the colon; keyTypeMismatch(), keyWidthMismatch() and
// forNotLogical() are worded to stand there.
std::string tagNotMaintained(const std::string& tag, const std::string& indexFile,
                             const std::string& detail) {
    return "Der Tag " + quoted(tag) + " der Indexdatei " + indexFile +
           " kann nicht mitgeführt werden: " + detail;
}
std::string keyTypeMismatch() {
    return "Der Schlüsselausdruck liefert einen anderen Typ, als der Tag speichert";
}
std::string keyWidthMismatch(size_t width, size_t stored) {
    return "Der Schlüsselausdruck ergibt " + std::to_string(width) +
           " Zeichen, der Tag speichert " + std::to_string(stored);
}
std::string forNotLogical() {
    return "Die FOR-Bedingung ist keine logische Bedingung";
}
// `tag` counts from 0 and is shown from 1, as in noSuchField().
std::string noSuchTag(size_t tag) {
    return "Die Indexdatei hat keinen Tag mit der Nummer " + std::to_string(tag + 1);
}
// Names the tag and its file in front of a finding. The findings that follow name neither, so
// alone they would not say which index is meant: "Satz 5 fehlt im Tag" needs this prefix.
std::string tagProblem(const std::string& tag, const std::string& indexFile,
                       const std::string& detail) {
    return "Tag " + quoted(tag) + " der Indexdatei " + indexFile + ": " + detail;
}
std::string tagRecordBeyondTable(uint32_t record, uint32_t count) {
    return "Der Tag nennt Satz " + std::to_string(record) + ", die Tabelle hat nur " +
           std::to_string(count) + " Sätze";
}
// "Schlüssel" has one form for singular and plural, so counted() is not needed. The stored count
// comes first: 3 and 5 give "3 Schlüssel gespeichert, nach der Tabelle 5 erwartet".
std::string tagKeyCount(size_t stored, size_t expected) {
    return std::to_string(stored) + " Schlüssel gespeichert, nach der Tabelle " +
           std::to_string(expected) + " erwartet";
}
std::string tagRecordMissing(uint32_t record) {
    return "Satz " + std::to_string(record) + " fehlt im Tag";
}
std::string tagRecordRepeated(uint32_t record, size_t times) {
    return "Satz " + std::to_string(record) + " steht " + std::to_string(times) + "-mal im Tag";
}
std::string tagRecordFailsFor(uint32_t record) {
    return "Satz " + std::to_string(record) + " steht im Tag, erfüllt aber die FOR-Bedingung nicht";
}
std::string tagKeyStale(uint32_t record) {
    return "Der gespeicherte Schlüssel von Satz " + std::to_string(record) +
           " passt nicht mehr zum Satz";
}
std::string tagOutOfOrder(uint32_t record) {
    return "Der Tag ist bei Satz " + std::to_string(record) + " nicht richtig sortiert";
}
std::string tagKeyRepeated(uint32_t record) {
    return "Der eindeutige Tag enthält den Schlüssel von Satz " + std::to_string(record) +
           " ein weiteres Mal";
}
// Shows the page as a hex offset, 1024 as 0x400, and ends with `problem`. The fragments from
// indexPageOutside() to indexTooDeep() begin in lower case, or with a number, to follow this
// colon.
std::string indexPage(const std::string& tag, uint64_t page, const std::string& problem) {
    return "Index-Tag " + quoted(tag) + ", Seite " + hexOffset(page) + ": " + problem;
}
std::string indexHeaderTruncated() {
    return "Der Kopf der Indexdatei ist abgeschnitten";
}
std::string indexKeyLengthBad(unsigned length) {
    return "Die Indexdatei gibt die unmögliche Schlüssellänge " + std::to_string(length) + " an";
}
std::string indexTagHeaderBad(uint64_t offset) {
    return "Der Tag-Kopf bei Offset " + hexOffset(offset) + " liegt außerhalb der Indexdatei";
}
std::string indexExpressionBad(const std::string& tag) {
    return "Der Ausdruck des Index-Tags " + quoted(tag) + " liegt außerhalb seines Tag-Kopfs";
}
std::string indexPageOutside() {
    return "die Seite liegt außerhalb der Indexdatei";
}
std::string indexPageVisitedTwice() {
    return "die Seite kommt im Baum zweimal vor";
}
std::string indexNodeTypeBad(unsigned attributes) {
    return "unbekannte Seitenart " + std::to_string(attributes);
}
std::string indexKeyCountBad(unsigned count) {
    return std::to_string(count) + " Schlüssel passen nicht in eine Seite";
}
std::string indexLeafPackingBad() {
    return "die Packung der Blattseite ist unmöglich";
}
// `stated` is what the page claims and `actual` what was worked out from it: 10 and 12 give "die
// Seite nennt 10 freie Bytes, hat aber 12".
std::string indexLeafFreeSpaceBad(unsigned stated, unsigned actual) {
    return "die Seite nennt " + std::to_string(stated) + " freie Bytes, hat aber " +
           std::to_string(actual);
}
// keyOutOfOrder() has the same wording, so the two should be changed together.
std::string indexKeysOutOfOrder(uint32_t record) {
    return "der Schlüssel von Datensatz " + std::to_string(record) + " steht außer der Reihe";
}
std::string indexRecordZero() {
    return "ein Schlüssel verweist auf Datensatz 0";
}
// A branch entry is expected to carry the last key of the page it leads to. The child is written
// in hex, as indexPage() writes the page itself.
std::string indexBranchKeyWrong(uint32_t child) {
    return "der Schlüssel zur Seite " + hexOffset(child) + " ist nicht ihr letzter";
}
std::string indexSiblingLinkWrong() {
    return "die Verweise auf die Nachbarseiten stimmen nicht";
}
std::string indexDepthUneven() {
    return "die Blattseiten liegen verschieden tief";
}
std::string indexTooDeep() {
    return "der Baum ist unmöglich tief";
}
// Unlike the page problems above, this is a whole sentence that names its own page, so it needs no
// indexPage() around it.
std::string indexFreeListBad(uint64_t page) {
    return "Die Liste freier Seiten der Indexdatei ist bei Seite " + hexOffset(page) +
           " beschädigt";
}
std::string indexKeyTypeBad(const std::string& tag) {
    return "Der Schlüsseltyp passt nicht zur Schlüssellänge des Index-Tags " + quoted(tag);
}
std::string indexKeyMissing(const std::string& tag, uint32_t record) {
    return "Der Index-Tag " + quoted(tag) + " enthält den Schlüssel von Datensatz " +
           std::to_string(record) + " nicht";
}
std::string indexDuplicateKey(const std::string& tag, uint32_t record) {
    return "Der Schlüssel von Datensatz " + std::to_string(record) +
           " ist im eindeutigen Index-Tag " + quoted(tag) + " schon vorhanden";
}
std::string indexCollationNotSupported(const std::string& tag, const std::string& collation) {
    return "Der Index-Tag " + quoted(tag) + " sortiert nach der Sortierfolge " + quoted(collation) +
           ", die dieses Programm nicht kennt";
}
// Characters below 0x80 are not in question here; the doubt is about the order of the ones above,
// which depends on the code page.
std::string indexCodePageOrder(const std::string& tag) {
    return "Der Index-Tag " + quoted(tag) +
           " sortiert Zeichen ab 0x80 (etwa Umlaute) nach der Sortierfolge einer Codepage, die "
           "dieses Programm nicht kennt";
}
// The size 512 is part of the wording, so the text has to change along with the page sizes the
// program accepts.
std::string indexPageSizeNotSupported(unsigned size) {
    return "Die Indexdatei hat Seiten von " + std::to_string(size) +
           " Bytes; dieses Programm kennt nur Seiten von 512 Bytes";
}
std::string indexLocked() {
    return "Die Indexdatei ist von einem anderen Programm gesperrt";
}
std::string notAnIndex(const std::string& kind) {
    return "Die Datei ist keine Indexdatei der Art " + kind;
}
// `problem` refers back to "Der Kopf", which is masculine, so a fragment with a pronoun must begin
// with "er", as indexSizeMismatch() does.
std::string indexHeaderBad(const std::string& problem) {
    return "Der Kopf der Indexdatei ist beschädigt: " + problem;
}
std::string indexPageBeyondFile(uint64_t page) {
    return "Die Indexseite bei Offset " + std::to_string(page) + " liegt hinter dem Dateiende";
}
// Here the subject is "Die Indexseite", so the matching fragments, such as pageOffBoundary() and
// pageItemCount(), begin with "sie". The offset is decimal, where indexPage() writes it in hex.
std::string indexPageBad(uint64_t page, const std::string& problem) {
    return "Die Indexseite bei Offset " + std::to_string(page) + " ist beschädigt: " + problem;
}
// `feature` is a noun phrase naming what stands in the way, not a sentence; indexKeyLength(),
// indexBlockSize(), compoundNtx() and languageDriverOrder() return such phrases.
std::string indexFeatureMissing(const std::string& tag, const std::string& feature) {
    return "Den Index " + tag + " kann dieses Programm nicht mitführen: " + feature;
}
std::string indexRebuildMissing() {
    return "Dieses Indexformat kann das Programm noch nicht neu aufbauen";
}
// The endings are listed in the text itself and have to be kept in step with the formats the
// program accepts.
std::string notAnIndexName() {
    return "Die Endung des Namens ist keine der Indexdateien (.cdx, .idx, .mdx, .ntx, .ndx)";
}
std::string keyNotInIndex(uint32_t record) {
    return "Der Schlüssel von Datensatz " + std::to_string(record) + " fehlt im Index";
}
std::string keyLengthWrong(size_t bytes, size_t keyLength) {
    return "Ein Schlüssel von " + std::to_string(bytes) + " Bytes passt nicht in einen Index mit " +
           std::to_string(keyLength) + " Bytes langen Schlüsseln";
}
std::string indexKeyLength(size_t bytes) {
    return "Schlüssellänge " + std::to_string(bytes);
}
std::string indexItemsPerPage(size_t items) {
    return std::to_string(items) + " Einträge je Seite";
}
std::string indexBlockSize(size_t bytes) {
    return "Blockgröße " + std::to_string(bytes);
}
std::string indexTagCount(size_t tags) {
    return std::to_string(tags) + " Indexe in der Tabelle der Indexe";
}
std::string indexKeyType(char type) {
    // A byte outside printable ASCII is replaced by '?', so a zero or control byte cannot get into
    // the text. Bytes from 0x80 fail the test whether char is signed or not. The explicit
    // std::string matters: adding a char to a literal would move the pointer instead of joining
    // text.
    return std::string("Schlüsselart '") + (type >= 0x20 && type < 0x7F ? type : '?') + "'";
}
std::string indexSizeMismatch(uint32_t blocks, uint64_t fileSize) {
    return "er zählt " + std::to_string(blocks) + " Seiten, die Datei ist aber nur " +
           std::to_string(fileSize) + " Bytes lang";
}
std::string pageOffBoundary() {
    return "sie liegt nicht auf einer Seitengrenze";
}
std::string pageItemCount(size_t count) {
    return "sie zählt " + std::to_string(count) + " Einträge";
}
std::string pageEntryOutside(size_t entry) {
    // Entries count from 0 in the code and from 1 in the text, so entry 0 is shown as 1.
    return "Eintrag " + std::to_string(entry + 1) + " liegt außerhalb der Seite";
}
std::string pageLeafAndBranch() {
    return "sie mischt Blatt- und Verzweigungseinträge";
}
std::string pageRecordZero() {
    return "ein Eintrag nennt den Datensatz 0";
}
std::string pageNotFree() {
    return "sie ist als freie Seite eingetragen, verweist aber ins Leere";
}
// `levels` is the greatest depth allowed, not the depth that was found.
std::string treeTooDeep(size_t levels) {
    return "der Baum ist tiefer als " + std::to_string(levels) + " Ebenen";
}
std::string pageTwiceInTree() {
    return "sie kommt im Baum mehrfach vor";
}
std::string leavesUneven() {
    return "die Blätter liegen in verschiedener Tiefe";
}
std::string keyOutOfOrder(uint32_t record) {
    return "der Schlüssel von Datensatz " + std::to_string(record) + " steht außer der Reihe";
}
std::string pageEmptyLeaf() {
    return "das Blatt ist leer";
}
std::string compoundNtx() {
    return "mehrere Indexe in einer Datei (CTX)";
}
std::string keptByItsProgram() {
    return "ein eigener Index, den nur sein Programm pflegt";
}
std::string keyKindMismatch() {
    return "der Schlüssel hat eine andere Art als der Index";
}
std::string languageDriverOrder(uint8_t driver) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", driver);
    // The literal becomes a std::string first, since two character arrays cannot be added. The
    // result is a noun phrase without a verb, ready to follow indexFeatureMissing(): driver 27
    // ends in 0x1B.
    return std::string("die Sortierfolge des Sprachtreibers ") + hex;
}

} // namespace dbf::msg
