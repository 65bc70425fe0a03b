// SPDX-License-Identifier: MIT
#include "Dbrowu2.h"

#include <QFile>

#include "ui/TApplication.h"
#include "ui/Texts.h"

// Builds the window from its layout resource, fetches the components by name and opens the table
// in FormCreate. The member pointers are set before DoCreate runs, because FormCreate uses
// OpenDialog1 and Table1.
TForm2::TForm2(core::TComponent* owner) : ui::TForm(owner) {
    SetHandlers({{"FormCreate", [this](core::TComponent* sender) { FormCreate(sender); }}});
    ReadLayout(QStringLiteral(":/browser/Dbrowu2.layout"), "TForm2");
    Panel1 = Component<ui::TPanel>("Panel1");
    DBNavigator = Component<ui::TDBNavigator>("DBNavigator");
    Panel2 = Component<ui::TPanel>("Panel2");
    DBGrid1 = Component<ui::TDBGrid>("DBGrid1");
    DataSource1 = Component<data::TDataSource>("DataSource1");
    Table1 = Component<data::TTable>("Table1");
    OpenDialog1 = Component<ui::TOpenDialog>("OpenDialog1");
    DoCreate();
}

void TForm2::FormCreate(core::TComponent*) {
    const ui::TApplication& application = *ui::TApplication::Instance();
    std::string path;
    if (application.ParamCount() < 1) {
        // When Execute returns false, no table is opened and the caption stays as it was.
        if (!OpenDialog1->Execute())
            return;
        path = OpenDialog1->FileName();
    } else {
        path = application.ParamStr(1);
    }
    Table1->SetDatabaseName("");
    Table1->SetTableName(path);
    // decodeName converts the path's bytes from the file system's encoding for display.
    SetCaption(ui::texts::BrowserTitle(QFile::decodeName(path.c_str())));
    Table1->Open();
}
