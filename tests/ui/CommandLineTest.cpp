// SPDX-License-Identifier: MIT
#include <QTest>

#include "ui/CommandLine.h"

using Arguments = std::vector<std::string>;
// Lets addColumn and QFETCH carry the argument list through Qt's meta-type system.
Q_DECLARE_METATYPE(Arguments)

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void splitsRawLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Arguments>("expected"); // program name first
        QTest::newRow("no arguments") << QByteArray("veldrin") << Arguments{"veldrin"};
        QTest::newRow("only an empty pair") << QByteArray("veldrin \"\"") << Arguments{"veldrin"};
        QTest::newRow("quoted path with blank")
            << QByteArray("veldrin \"C:\\Meine Daten\\kunden.dbf\"")
            << Arguments{"veldrin", "C:\\Meine Daten\\kunden.dbf"};
        // Quotes only switch blanks between separating and ordinary and are dropped themselves:
        // ab, then c d, then e join to the single argument "abc de".
        QTest::newRow("quoted stretch inside")
            << QByteArray("veldrin ab\"c d\"e") << Arguments{"veldrin", "abc de"};
        QTest::newRow("empty pair skipped")
            << QByteArray("veldrin \"\" kunden.dbf") << Arguments{"veldrin", "kunden.dbf"};
        // Both blanks survive, as everything after the open quote is taken literally.
        QTest::newRow("unclosed quote runs to the end")
            << QByteArray("veldrin \"a b  c") << Arguments{"veldrin", "a b  c"};
        QTest::newRow("tabs and control characters separate")
            << QByteArray("veldrin\t\x01one\x1ftwo  three")
            << Arguments{"veldrin", "one", "two", "three"};
        // These bytes are negative where char is signed, so a plain comparison with the blank
        // would make separators of them. The literal is split before "e.dbf" because e is a hex
        // digit and would otherwise extend the \xa0 escape.
        QTest::newRow("bytes above 127 are ordinary")
            << QByteArray("veldrin Gr\xc3\xb6\xc3\x9f\xa0"
                          "e.dbf")
            << Arguments{"veldrin", "Gr\xc3\xb6\xc3\x9f\xa0"
                                    "e.dbf"};
        // Four quotes are two empty pairs; together they still add no characters and so no
        // argument.
        QTest::newRow("empty pairs between arguments vanish")
            << QByteArray("veldrin a \"\"\"\" b") << Arguments{"veldrin", "a", "b"};
        QTest::newRow("empty pair inside an argument vanishes")
            << QByteArray("veldrin a \"\"x\"\"y") << Arguments{"veldrin", "a", "xy"};
        QTest::newRow("adjacent stretches")
            << QByteArray("veldrin \"a\"\"b\"c") << Arguments{"veldrin", "abc"};
        // The length 11 is given because the constructor would otherwise stop at the NUL and the
        // row would test nothing: 7 letters, blank, a, NUL, b.
        QTest::newRow("NUL ends the line")
            << QByteArray("veldrin a\0b", 11) << Arguments{"veldrin", "a"};
        QTest::newRow("long argument kept whole") << QByteArray("veldrin ") + QByteArray(300, 'x')
                                                  << Arguments{"veldrin", std::string(300, 'x')};
        // Not even a program name comes out, so callers can't count on a first element.
        QTest::newRow("empty line") << QByteArray("") << Arguments{};
    }
    void splitsRawLine() {
        QFETCH(QByteArray, line);
        QFETCH(Arguments, expected);
        // Passing the size keeps an embedded NUL in the view, leaving it to SplitCommandLine to
        // stop there.
        QCOMPARE(ui::SplitCommandLine(std::string_view(line.constData(), line.size())), expected);
    }

    void argvSkipsEveryEmptyArgument() {
        const char* argv[] = {"veldrin", "a.dbf", "", "b.dbf"};
        // Unlike SplitCommandLine, the result leaves out the program name, and empty arguments
        // vanish wherever they stand.
        QCOMPARE(ui::ArgumentsFromArgv(4, argv), (Arguments{"a.dbf", "b.dbf"}));
        const char* emptyFirst[] = {"veldrin", "", "kunden.dbf"}; // veldrin "" kunden.dbf
        QCOMPARE(ui::ArgumentsFromArgv(3, emptyFirst), Arguments{"kunden.dbf"});
        const char* onlyEmpty[] = {"veldrin", ""};
        QVERIFY(ui::ArgumentsFromArgv(2, onlyEmpty).empty());
        // Arguments from argv are already separated, so a blank inside one must not split it
        // again.
        const char* blank[] = {"veldrin", "mit blank.dbf"};
        QCOMPARE(ui::ArgumentsFromArgv(2, blank), Arguments{"mit blank.dbf"});
    }

    void title_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "veldrin"
                               << "veldrin";
        QTest::newRow("folder dropped") << "/usr/bin/veldrin"
                                        << "veldrin";
        // The folder has to go before the cut at the first dot; the other way round "/opt/v1"
        // would be left.
        QTest::newRow("dotted folder") << "/opt/v1.2/veldrin"
                                       << "veldrin";
        // Either slash ends a folder. "DBROWSE.EXE" remains, the dot cuts it to "DBROWSE", and all
        // but the first letter turn lower case.
        QTest::newRow("upper case") << "C:\\x/DBROWSE.EXE"
                                    << "Dbrowse";
        QTest::newRow("from the first dot") << "my.prog.bin"
                                            << "my";
        // The first letter is left as it is, not capitalised.
        QTest::newRow("first kept") << "vELDRIN"
                                    << "veldrin";
        QTest::newRow("umlauts") << "ÜBERSICHT"
                                 << "Übersicht";
        // Once the folder is gone the name starts with its first dot, so nothing is left for a
        // title.
        QTest::newRow("hidden file") << "./.veldrin"
                                     << "";
    }
    void title() {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(ui::ApplicationTitle(executable), title);
    }
};

// The tested functions need no application object, so none is created.
QTEST_APPLESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
