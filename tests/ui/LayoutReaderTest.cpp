// SPDX-License-Identifier: MIT
#include <QHeaderView>
#include <QTest>

#include "data/TDataSource.h"
#include "ui/ComponentRegistry.h"
#include "ui/LayoutReader.h"
#include "ui/TDBGrid.h"
#include "ui/TForm.h"
#include "ui/TPanel.h"

namespace {

// A window read from a layout given as text.
struct TextForm : ui::TForm {
    // The window has no owner and lives on the test's stack. If the layout is rejected,
    // LayoutError leaves this constructor and the test sees it directly.
    explicit TextForm(std::string_view layout) : ui::TForm(nullptr) {
        // Registered before reading, since a handler name unknown at that point is reported as a
        // mistake.
        SetHandlers({{"FormCreate", [this](core::TComponent*) { ++created; }}});
        ui::ReadLayout(layout, *this, "TTextForm", ui::ComponentRegistry::Standard());
        // Comes after reading, because only the layout connects OnCreate to the handler.
        DoCreate();
    }
    int created = 0;
};

// ActiveControl and DataSource name components that appear further down, so references can be
// resolved only once the whole tree has been read. A doubled quote inside a text stands for one
// quote.
constexpr std::string_view kGood = R"(object Form9: TTextForm
  Caption = 'It''s 9'
  OnCreate = FormCreate
  ActiveControl = Grid
  object Panel: TPanel
    Align = alClient
    BorderWidth = 4
    object Grid: TDBGrid
      Left = -3
      DataSource = Source
      Options = [dgTitles, dgIndicator]
    end
  end
  // comment lines are skipped
  object Source: TDataSource
    AutoEdit = False
  end
end
)";

} // namespace

class LayoutReaderTest : public QObject {
    Q_OBJECT
private slots:
    void buildsTreeAndResolvesReferencesByName() {
        TextForm form(kGood);
        QCOMPARE(form.Name(), std::string("Form9"));
        QCOMPARE(form.Caption(), QString("It's 9"));
        QCOMPARE(form.created, 1);
        // The search starts at the window and still finds nested components, because ownership is
        // flat while the widget parents follow the nesting.
        auto* panel = dynamic_cast<ui::TPanel*>(form.FindComponent("Panel"));
        auto* grid = dynamic_cast<ui::TDBGrid*>(form.FindComponent("grid")); // names ignore case
        auto* source = dynamic_cast<data::TDataSource*>(form.FindComponent("Source"));
        QVERIFY(panel && grid && source);
        QCOMPARE(form.ComponentCount(), 3);    // the window owns every component
        QCOMPARE(grid->parentWidget(), panel); // placed in the enclosing object
        QCOMPARE(grid->DataSource(), source);
        QCOMPARE(form.ActiveControl(), grid);
        QVERIFY(!source->AutoEdit());
    }

    // Qt draws different parts of a widget from different palette roles, so each colour is checked
    // in the role that the part in question uses.
    void coloursAndFontsReachThePalettes() {
        TextForm form(R"(object Form9: TTextForm
  object Panel: TPanel
    Color = clBlack
    Font.Color = clWhite
    Font.Style = [fsBold]
    object Grid: TDBGrid
      Color = clWhite
      FixedColor = clBlack
      TitleFont.Color = clWhite
      TitleFont.Style = [fsItalic]
    end
  end
end
)");
        auto& panel = dynamic_cast<ui::TPanel&>(*form.FindComponent("Panel"));
        auto& grid = dynamic_cast<ui::TDBGrid&>(*form.FindComponent("Grid"));
        const QPalette p = panel.Widget().palette();
        QCOMPARE(p.color(panel.Widget().backgroundRole()), QColor(Qt::black));
        // A child widget doesn't paint its own background by default, so without this flag the
        // colour would be set but not seen.
        QVERIFY(panel.Widget().autoFillBackground());
        // Font.Color has to reach both text roles, as labels draw with WindowText and input fields
        // with Text.
        QCOMPARE(p.color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(p.color(QPalette::Text), QColor(Qt::white));
        QVERIFY(panel.Widget().font().bold());

        // The cells are painted on the viewport, so the grid's own colour is checked there and not
        // on the frame.
        QCOMPARE(grid.viewport()->palette().color(QPalette::Base), QColor(Qt::white));
        // FixedColor covers the title row and the indicator column alike, in both roles a header
        // may fill with.
        for (QHeaderView* header : {grid.horizontalHeader(), grid.verticalHeader()}) {
            QCOMPARE(header->palette().color(QPalette::Button), QColor(Qt::black));
            QCOMPARE(header->palette().color(QPalette::Window), QColor(Qt::black));
        }
        QCOMPARE(grid.horizontalHeader()->palette().color(QPalette::ButtonText), QColor(Qt::white));
        QVERIFY(grid.horizontalHeader()->font().italic());
        // The enclosing panel is bold and Qt hands fonts down to child widgets; TitleFont.Style =
        // [fsItalic] replaces that style instead of adding to it.
        QVERIFY(!grid.horizontalHeader()->font().bold());
    }

    void reportsMistakesWithLineAndWord_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected"); // part of the message
        const QString head = "object Form9: TTextForm\n";
        QTest::newRow("misspelt class") << head + "  object Panel1: TPanl\n  end\nend\n"
                                        << "Zeile 2: unbekannte Klasse 'TPanl'";
        QTest::newRow("misspelt property")
            << head + "  object Panel1: TPanel\n    Algn = alTop\n  end\nend\n"
            << "Zeile 3: 'Panel1' (TPanel) hat keine Eigenschaft 'Algn'";
        // For a known property with a bad value the message also names the value; for an unknown
        // property it stops at the name.
        QTest::newRow("misspelt value")
            << head + "  object Panel1: TPanel\n    Align = alTp\n  end\nend\n"
            << "Zeile 3: 'Panel1' (TPanel) hat keine Eigenschaft 'Align' mit dem Wert 'alTp'";
        // One bad identifier rejects the whole set, even though dgEditing before it is valid.
        QTest::newRow("misspelt identifier in a set")
            << head + "  object Grid: TDBGrid\n    Options = [dgEditing, dgTitels]\n  end\nend\n"
            << "Zeile 3: 'Grid' (TDBGrid) hat keine Eigenschaft 'Options' mit dem Wert";
        QTest::newRow("value of the wrong form")
            << head + "  object Panel1: TPanel\n    BevelWidth = 'breit'\n  end\nend\n"
            << "Zeile 3: 'Panel1' (TPanel) hat keine Eigenschaft 'BevelWidth' mit dem Wert";
        QTest::newRow("unknown colour")
            << head + "  object Grid: TDBGrid\n    FixedColor = clBlau\n  end\nend\n"
            << "Zeile 3: 'Grid' (TDBGrid) hat keine Eigenschaft 'FixedColor' mit dem Wert 'clBlau'";
        QTest::newRow("misspelt key of a font")
            << head + "  object Panel1: TPanel\n    Font.Heigth = -11\n  end\nend\n"
            << "Zeile 3: 'Panel1' (TPanel) hat keine Eigenschaft 'Font.Heigth'";
        QTest::newRow("misspelt reference")
            << head + "  object Grid: TDBGrid\n    DataSource = DataSorce1\n  end\n"
                      "  object DataSource1: TDataSource\n  end\nend\n"
            << "Zeile 3: 'DataSorce1' ist keine passende Komponente für 'Grid.DataSource'";
        // The name exists, but a grid is no data source: the type is checked as well as the name.
        QTest::newRow("reference of the wrong kind")
            << head + "  object Grid: TDBGrid\n    DataSource = Grid\n  end\nend\n"
            << "Zeile 3: 'Grid' ist keine passende Komponente";
        QTest::newRow("unknown handler") << head + "  OnCreate = FormCreat\nend\n"
                                         << "Zeile 2: 'Form9' (TTextForm) hat keine Eigenschaft "
                                            "'OnCreate' mit dem Wert 'FormCreat'";
        // Leaves out head, as the fault is in the first line: TextForm asks for TTextForm.
        QTest::newRow("wrong top class")
            << QString("object Form9: TForm3\nend\n")
            << "Zeile 1: Klasse 'TTextForm' erwartet, 'TForm3' gefunden";
        // Names clash regardless of case, and the first panel still counts although its block has
        // ended.
        QTest::newRow("duplicate name")
            << head + "  object P: TPanel\n  end\n  object p: TPanel\n  end\nend\n"
            << "Zeile 4: Name 'p' ist doppelt vergeben";
        QTest::newRow("missing end") << head + "  object P: TPanel\nend\n"
                                     << "Zeile 1: 'end' fehlt für 'Form9'";
        // The outer quotes belong to the message and the inner one to the layout, which is why two
        // stand in front of Form2.
        QTest::newRow("unclosed text") << head + "  Caption = 'Form2\nend\n"
                                       << "Zeile 2: unverständlich: ''Form2'";
        QTest::newRow("line without =") << head + "  Caption 'x'\nend\n"
                                        << "Zeile 2: unverständlich";
        QTest::newRow("text after the end") << head + "end\nobject X: TPanel\n"
                                            << "Zeile 3: unverständlich";
    }
    void reportsMistakesWithLineAndWord() {
        QFETCH(QString, layout);
        QFETCH(QString, expected);
        // Held in a variable because the string_view below only points into it. UTF-8 is also what
        // the message is decoded from.
        const QByteArray text = layout.toUtf8();
        try {
            TextForm form(std::string_view(text.constData(), text.size()));
            // Reached only if no exception came; QFAIL records the failure and returns from the
            // test.
            QFAIL("the layout was accepted");
        } catch (const ui::LayoutError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(expected), qPrintable(message));
        }
    }
};

// Creates the application object that the widgets in these layouts can't do without.
QTEST_MAIN(LayoutReaderTest)
#include "LayoutReaderTest.moc"
