// SPDX-License-Identifier: MIT
// The browser window: a navigator bar over a grid, both bound to one table.
#pragma once

#include "data/TDataSource.h"
#include "data/TTable.h"
#include "ui/TDBGrid.h"
#include "ui/TDBNavigator.h"
#include "ui/TForm.h"
#include "ui/TOpenDialog.h"
#include "ui/TPanel.h"

class TForm2 : public ui::TForm {
    Q_OBJECT
public:
    explicit TForm2(core::TComponent* owner);

    ui::TPanel* Panel1;
    ui::TDBNavigator* DBNavigator;
    ui::TPanel* Panel2;
    ui::TDBGrid* DBGrid1;
    data::TDataSource* DataSource1;
    data::TTable* Table1;
    ui::TOpenDialog* OpenDialog1;

    // Chooses the table (argument 1, or the open dialog when there is none), names it in
    // the caption and opens it.
    void FormCreate(core::TComponent* sender);
};
