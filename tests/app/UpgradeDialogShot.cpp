// Shows the upgrade dialog half-way through a download that the demo service holds up, and saves
// a picture of it. Run it on a display with the real fonts, for example:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/app/upgrade_dialog_shot docs/screenshots/upgrade-dialog.png
#include "CUpgradeDlg.h"
#include "DemoService.h"
#include "TempDir.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>

#include <iostream>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: upgrade_dialog_shot OUTPUT.png\n";
        return 2;
    }
    TestHome home;
    DemoService demo;
    LauncherInfo launcher;
    launcher.host = demo.FileHostUrl();
    launcher.src = std::string(demo::kInstallerSrc);
    launcher.ver = std::string(demo::kDefaultLauncherVer);
    launcher.file_name = std::string(demo::kInstallerName);
    const std::string urlPath = std::string(demo::kFilesPath) + launcher.src + "/Win/" + launcher.ver + "/"
                                + launcher.file_name;
    if (!demo.Running() || !demo.SetFault(urlPath, DemoService::Fault::StallAfter(600000))) {
        std::cerr << "the demo service did not start: " << demo.StartupLog() << "\n";
        return 1;
    }

    CUpgradeDlg dialog(launcher, demo.BaseUrl());
    dialog.show();
    const auto* bar = dialog.findChild<QProgressBar*>("1038");
    if (!QTest::qWaitFor([bar] { return bar->value() > 0; })) {
        std::cerr << "no progress arrived\n";
        return 1;
    }
    QTest::qWait(200);
    const bool saved = dialog.grab().save(QString::fromLocal8Bit(argv[1]));
    dialog.reject();
    return saved ? 0 : 1;
}
