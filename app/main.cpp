#include "CSkyrailApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CSkyrailApp app;
    app.InitInstance();
    return 0;
}
