// SPDX-License-Identifier: MIT
// Every text of the program's own, in one place. The user-facing ones are German; the
// layout reader's messages are for developers and name the line and word at fault.
#pragma once

#include <QString>
#include <string_view>

namespace ui::texts {

// Buttons of our message boxes (set explicitly, so they never depend on a translation).
inline const QString kOk = QStringLiteral("OK");
inline const QString kCancel = QStringLiteral("Abbrechen");

// The exception report adds this to every message, whatever it ends with.
inline const QString kReportPeriod = QStringLiteral(".");
inline const QString kUnknownException = QStringLiteral("Unbekannter Fehler");
inline const QString kOutOfMemory =
    QStringLiteral("Nicht genug Arbeitsspeicher für diesen Vorgang");

// Delete question of the navigator and the grid.
inline const QString kConfirmCaption = QStringLiteral("Bestätigen");
inline const QString kDeleteRecordQuestion = QStringLiteral("Datensatz löschen?");

// The open-file dialog's read-only check box.
inline const QString kOpenReadOnly = QStringLiteral("Schreibgeschützt öffnen");

// The browser window's title once a table is chosen (two blanks before the parenthesis).
inline QString BrowserTitle(const QString& tablePath) {
    return QStringLiteral("VELDRIN DBF Browser  (") + tablePath + QStringLiteral(")");
}

// Layout reader (developer messages).
inline QString LayoutAtLine(int line, const QString& what) {
    return QStringLiteral("Layout, Zeile %1: %2").arg(line).arg(what);
}
inline const QString kLayoutUnknownClass = QStringLiteral("unbekannte Klasse '%1'");
inline const QString kLayoutWrongRootClass = QStringLiteral("Klasse '%1' erwartet, '%2' gefunden");
inline const QString kLayoutUnknownProperty =
    QStringLiteral("'%1' (%2) hat keine Eigenschaft '%3' mit dem Wert '%4'");
inline const QString kLayoutUnknownReference =
    QStringLiteral("'%1' ist keine passende Komponente für '%2.%3'");
inline const QString kLayoutDuplicateName = QStringLiteral("Name '%1' ist doppelt vergeben");
inline const QString kLayoutSyntax = QStringLiteral("unverständlich: '%1'");
inline const QString kLayoutMissingEnd = QStringLiteral("'end' fehlt für '%1'");
inline const QString kLayoutMissingComponent =
    QStringLiteral("Komponente '%1' fehlt im Layout oder hat eine andere Klasse");
inline const QString kLayoutUnreadable = QStringLiteral("Layout '%1' ist nicht lesbar");

} // namespace ui::texts
