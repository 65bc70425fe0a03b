#include "Messages.h"

#include <cstdio>

namespace dbf::msg {
namespace {

std::string hex2(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string quoted(const std::string& field) { return "„" + field + "“"; }

}  // namespace

std::string engineStart(int code) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Bei der Initialisierung der Tabellen-Engine ist ein Fehler aufgetreten "
                  "(Fehler $%.4x)",
                  static_cast<unsigned>(code));
    return buf;
}

std::string fileNotFound() { return "Die Datei existiert nicht"; }
std::string accessDenied(const std::string& doing) { return "Zugriff verweigert " + doing; }
std::string isFolder() { return "Der Pfad ist ein Ordner, keine Tabelle"; }
std::string notRegularFile() { return "Der Pfad ist keine gewöhnliche Datei"; }
std::string readOnlyFileSystem() { return "Das Dateisystem ist schreibgeschützt"; }
std::string diskFull(const std::string& doing) {
    return "Kein Platz mehr auf dem Datenträger " + doing;
}
std::string ioError(const std::string& doing, const std::string& systemText) {
    return "Ein-/Ausgabefehler " + doing + " (" + systemText + ")";
}
std::string openedForReadingOnly() { return "Die Datei ist nur zum Lesen geöffnet"; }
std::string openedExclusively() {
    return "Die Tabelle ist von einem anderen Programm exklusiv geöffnet";
}
std::string rangeLocked() { return "Der Bereich ist von einem anderen Programm gesperrt"; }
std::string inFile(const std::string& detail, const std::string& file) {
    return detail + " (Datei: " + file + ")";
}

std::string fileTooShort(uint64_t size) {
    return "Die Datei ist zu kurz für eine dBASE-Tabelle (" + std::to_string(size) + " Bytes)";
}
std::string notATable(uint8_t version) {
    return "Die Datei ist keine dBASE-Tabelle (unbekanntes Kennbyte " + hex2(version) + ")";
}
std::string recordLengthZero() { return "Der Tabellenkopf gibt die Datensatzlänge 0 an"; }
std::string headerTooShort(uint32_t headerLength, uint32_t needed) {
    return "Der Tabellenkopf ist mit " + std::to_string(headerLength) +
           " Bytes zu kurz (mindestens " + std::to_string(needed) + " Bytes nötig)";
}
std::string headerBeyondFile(uint32_t headerLength, uint64_t fileSize) {
    return "Der Tabellenkopf (" + std::to_string(headerLength) +
           " Bytes) ist länger als die Datei (" + std::to_string(fileSize) + " Bytes)";
}
std::string noDescriptorTerminator() {
    return "Die Feldbeschreibungen im Tabellenkopf sind nicht abgeschlossen (0x0D fehlt)";
}
std::string badFieldType(int fieldNumber, uint8_t type) {
    return "Feld " + std::to_string(fieldNumber) + " hat einen ungültigen Typ (" + hex2(type) +
           ")";
}
std::string fieldsLongerThanRecord(uint64_t sum, uint32_t recordLength) {
    return "Die Felder sind zusammen " + std::to_string(sum) +
           " Bytes lang, ein Datensatz aber nur " + std::to_string(recordLength) + " Bytes";
}
std::string structureChanged() {
    return "Die Tabellenstruktur wurde von einem anderen Programm geändert";
}

std::string recordOutOfRange(uint32_t number, uint32_t count) {
    return "Den Datensatz " + std::to_string(number) + " gibt es nicht (die Tabelle hat " +
           std::to_string(count) + " Datensätze)";
}
std::string recordTruncated(uint32_t number) {
    return "Der Datensatz " + std::to_string(number) + " ist unvollständig (Datei zu kurz)";
}
std::string wrongRecordSize(size_t size, uint32_t recordLength) {
    return "Der Datensatzpuffer hat " + std::to_string(size) + " Bytes statt " +
           std::to_string(recordLength);
}
std::string noSuchField(size_t index) {
    return "Die Tabelle hat kein Feld Nummer " + std::to_string(index + 1);
}
std::string tableFull() { return "Die Tabelle kann keine weiteren Datensätze aufnehmen"; }

std::string memoFileMissingCell() { return "<Memodatei fehlt>"; }
std::string memoUnreadableCell() { return "<Memo nicht lesbar>"; }

std::string notWritableFile() {
    return "Die Datei kann nicht geschrieben werden (keine Schreibrechte oder schreibgeschützter "
           "Datenträger)";
}
std::string openedReadOnly() { return "Die Tabelle wurde nur zum Lesen geöffnet"; }
std::string indexNotMaintained(const std::string& indexFile) {
    return "Zur Tabelle gehört die Indexdatei " + indexFile +
           ", die dieses Programm nicht mitführen kann";
}
std::string encrypted() { return "Die Tabelle ist verschlüsselt"; }
std::string transactionOpen() {
    return "Die Tabelle enthält eine nicht abgeschlossene Transaktion";
}
std::string dbase2ReadOnly() { return "Tabellen im dBASE-II-Format werden nur gelesen"; }
std::string unwritableField(const std::string& field, char type) {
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
std::string nullFlagsMismatch(uint32_t stored, uint32_t needed) {
    return "Das Feld _NullFlags ist " + std::to_string(stored) + " Bytes lang, die Felder " +
           "brauchen " + std::to_string(needed) + " Bytes";
}
std::string memoFileMissing(const std::string& expected) {
    return "Die Memodatei " + expected + " fehlt";
}
std::string readOnlyTable(const std::string& reason) {
    return "Die Tabelle kann nicht geändert werden: " + reason;
}

std::string textTooLong(const std::string& field, size_t bytes, uint32_t length) {
    return "Der Text für das Feld " + quoted(field) + " ist " + std::to_string(bytes) +
           " Zeichen lang, das Feld fasst nur " + std::to_string(length);
}
std::string tooManyDigits(const std::string& field, uint32_t length) {
    return "Die Zahl passt nicht in das Feld " + quoted(field) + " (höchstens " +
           std::to_string(length) + " Stellen)";
}
std::string tooManyDecimals(const std::string& field, int decimals) {
    return "Das Feld " + quoted(field) + " hat nur " + std::to_string(decimals) +
           " Nachkommastellen";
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
std::string characterNotInCodePage(const std::string& field, const std::string& detail) {
    return "Feld " + quoted(field) + ": " + detail;
}

std::string characterNotRepresentable(const std::string& character, const std::string& page) {
    return "Das Zeichen " + quoted(character) + " ist in der Codepage " + page +
           " nicht darstellbar";
}
std::string invalidUtf8() { return "Der Text enthält eine ungültige UTF-8-Zeichenfolge"; }
std::string codePageNotSupported(const std::string& name) {
    return "Die Codepage " + quoted(name) + " wird nicht unterstützt";
}
std::string conversionMissing(const std::string& page) {
    return "Die Zeichensatzumwandlung zwischen UTF-8 und " + page + " fehlt (iconv)";
}
std::string codePageReadOnly(int page) {
    return "Die Codepage " + std::to_string(page) +
           " der Tabelle wird nur lesend unterstützt; Text mit Sonderzeichen kann nicht "
           "gespeichert werden";
}

std::string memoHeaderTruncated(size_t bytes) {
    return "Der Kopf der Memodatei ist abgeschnitten (" + std::to_string(bytes) + " Bytes)";
}
std::string memoPointsAtHeader(uint32_t block) {
    return "Der Memoverweis zeigt auf den Kopf der Memodatei (Block " + std::to_string(block) +
           ")";
}
std::string memoBlockBeyondFile(uint32_t block) {
    return "Der Memoblock " + std::to_string(block) + " liegt hinter dem Ende der Memodatei";
}
std::string memoBlockTruncated(uint32_t block) {
    return "Der Memoblock " + std::to_string(block) + " ist abgeschnitten";
}
std::string memoHoldsTerminator() {
    return "Ein dBASE-III-Memo kann das Zeichen 0x1A nicht enthalten";
}
std::string memoTooLarge() { return "Das Memo ist zu groß für die Memodatei"; }
std::string memoNextFreeFarBeyondEnd(uint32_t block) {
    return "Der Zeiger auf den nächsten freien Memoblock (" + std::to_string(block) +
           ") liegt weit hinter dem Ende der Memodatei";
}
std::string memoFileFull() { return "Die Memodatei ist voll"; }

std::string recordLocked(uint32_t number) {
    return "Der Datensatz " + std::to_string(number) +
           " ist von einem anderen Programm gesperrt";
}
std::string headerLocked() {
    return "Die Tabelle ist von einem anderen Programm zum Anfügen gesperrt";
}
std::string memoLocked() { return "Die Memodatei ist gesperrt"; }

}  // namespace dbf::msg
