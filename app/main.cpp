// SPDX-License-Identifier: MIT
#include "FirstPaintReport.h"
#include "browser/Dbrowu2.h"
#include "ui/TApplication.h"

int main(int argc, char** argv) {
    ui::TApplication application(argc, argv);
    FirstPaintReport::InstallWhenAsked(application);
    application.CreateForm<TForm2>();
    return application.Run();
}
