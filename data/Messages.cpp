// SPDX-License-Identifier: MIT
#include "Messages.h"

#include "dbf/Messages.h"
#include "dbf/Table.h"

namespace data::msg {

std::string TableNotOpen() {
    return "Die Tabelle ist nicht geöffnet";
}
std::string NoRecordToDelete() {
    return "Die Tabelle enthält keinen Datensatz zum Löschen";
}
std::string RecordDeletedElsewhere(uint32_t number) {
    return "Datensatz " + std::to_string(number) + " wurde von einem anderen Programm gelöscht";
}
std::string SettingNeedsClosedTable() {
    return "Diese Einstellung kann bei geöffneter Tabelle nicht geändert werden";
}
std::string NoTableName() {
    return "Kein Tabellenname angegeben";
}
std::string OutOfMemoryCell() {
    return "<Nicht genug Arbeitsspeicher>";
}
std::string DeletionFlagsUnreadable(uint32_t first, uint32_t last) {
    if (first == last)
        return "Die Löschmarke des Datensatzes " + std::to_string(first) +
               " konnte nicht gelesen werden";
    return "Die Löschmarken der Datensätze " + std::to_string(first) + " bis " +
           std::to_string(last) + " konnten nicht gelesen werden";
}

std::string ValueRejected(const std::string& field, const std::string& text,
                          const std::string& why) {
    return "Feld " + field + ": \"" + text + "\" " + why;
}
std::string NotANumber() {
    return "ist keine gültige Zahl";
}
std::string NotAWholeNumber() {
    return "ist keine ganze Zahl";
}
std::string TooManyDecimals(int decimals) {
    return "hat mehr als " +
           dbf::msg::counted(uint64_t(decimals), "Nachkommastelle", "Nachkommastellen");
}
std::string NumberTooLarge() {
    return "ist zu groß";
}
std::string NotALogical() {
    return "ist kein Wahrheitswert (Wahr oder Falsch)";
}
std::string NotADate() {
    return "ist kein gültiges Datum (TT.MM.JJJJ)";
}
std::string NotADateTime() {
    return "ist kein gültiger Zeitpunkt (TT.MM.JJJJ hh:mm:ss)";
}
std::string FieldNotEditable(const std::string& field, const std::string& reason) {
    return "Feld " + field + " kann nicht bearbeitet werden" +
           (reason.empty() ? "" : ": " + reason);
}
std::string MemoTooLongToEdit() {
    return "Das Memo ist länger als " + std::to_string(dbf::MemoShownLimit >> 20) +
           " MB und kann hier nicht bearbeitet werden";
}

} // namespace data::msg
