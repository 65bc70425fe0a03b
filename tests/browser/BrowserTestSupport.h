// SPDX-License-Identifier: MIT
// What the browser window tests share: fixtures in a private folder, starting the window
// with given arguments, and a grid row as one string.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "browser/Dbrowu2.h"
#include "tests/ui/FakeDialogs.h"
#include "ui/TApplication.h"

// A private copy of the fixture tables (tests/browser/fixtures and the example table).
struct TableFolder {
    TableFolder() {
        for (const QString& name : QDir(VELDRIN_FIXTURES).entryList(QDir::Files))
            QFile::copy(QString(VELDRIN_FIXTURES "/") + name, dir.filePath(name));
        for (const char* name : {"kunden.dbf", "kunden.dbt"})
            QFile::copy(QString(VELDRIN_SOURCE_DIR "/examples/") + name, dir.filePath(name));
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Creates Form2 as the program does, with `arguments` on the command line.
inline TForm2* StartBrowser(const QStringList& arguments) {
    ui::TApplication* app = ui::TApplication::Instance();
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a).toStdString());
    app->SetArguments(args);
    return app->CreateForm<TForm2>();
}

// The cells of a grid row as the user reads them, separated by "|".
inline QString RowText(const ui::TDBGrid& grid, int row) {
    QStringList cells;
    const QAbstractItemModel* model = grid.model();
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(row, c).data().toString();
    return cells.join(QLatin1Char('|'));
}

inline int EnabledButtons(const ui::TDBNavigator& navigator) {
    int n = 0;
    for (int i = 0; i < ui::kNavigateButtonCount; ++i)
        n += navigator.Button(static_cast<ui::TNavigateBtn>(i))->isEnabled();
    return n;
}

// Runs the test object's slots with a TApplication, as the program has one.
#define BROWSER_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char** argv) {                                                              \
        ui::TApplication app(argc, argv);                                                          \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// The records of a table as dbfread (a peer reader) sees them, one line per record with
// the values separated by "|"; empty with `skipped` set when dbfread is not installed.
inline QStringList ReadWithDbfread(const QString& path, bool& skipped) {
    skipped = !QFile::exists("/usr/bin/python3");
    if (skipped)
        return {};
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys\n"
                  "try:\n    import dbfread\nexcept ImportError:\n    sys.exit(3)\n"
                  "for r in dbfread.DBF(sys.argv[1], encoding='cp850'):\n"
                  "    print('|'.join(str(v).replace('\\r\\n', '/') for v in r.values()))\n",
                  path});
    python.waitForFinished(30000);
    skipped = python.exitCode() == 3;
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

#define READ_WITH_DBFREAD(records, path)                                                           \
    bool skipped_ = false;                                                                         \
    const QStringList records = ReadWithDbfread(path, skipped_);                                   \
    if (skipped_)                                                                                  \
        QSKIP("dbfread (python3-dbfread for /usr/bin/python3) is not installed");

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Types text where the keyboard focus is, key by key, as a user does (umlauts too).
inline void TypeText(const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(),
                            Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}
