// The drive page's format as the owner does it, in a process of its own so that a test can run it
// as an ordinary user: the stick named on the command line is the page's only drive, the question
// is answered Yes, and every message box the page shows is printed as "icon|text".
//
//   wizard_format_client NAME

#include "ActivityLog.h"
#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "CStep3Dlg.h"
#include "DriveBackend.h"
#include "Fat32Formatter.h"
#include "FormatFailure.h"
#include "ScriptedMessages.h"
#include "WebView.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <cstdio>

// Qt WebEngine's own faults, as in the test programs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n";
}

namespace {

// The one stick of the command line; its format is the real one.
class OneStick final : public DriveBackend {
public:
    explicit OneStick(std::string name) : m_name(std::move(name)) { DriveBackend::Set(this); }
    ~OneStick() override { DriveBackend::Set(nullptr); }

    std::vector<RemovableDriveInfo> Enumerate() override
    {
        RemovableDriveInfo drive {m_name, "/dev/" + m_name, 64ull << 20};
        ReadDriveIdentity(m_name, drive.identity);
        return {drive};
    }
    DriveFormat Format(const RemovableDriveInfo& drive) override
    {
        return FormatDriveFat32(drive.name, drive.identity, 0);
    }
    std::string FailureText() const override { return FormatFailureText; }

private:
    std::string m_name;
};

const char* IconName(MessageIcon icon)
{
    return icon == MessageIcon::Question ? "question" : icon == MessageIcon::Error ? "error" : "information";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: wizard_format_client NAME\n", stderr);
        return 2;
    }
    platform::PrepareWebEngine();
    QApplication application(argc, argv);
    const OneStick stick(argv[1]);
    ScriptedMessages messages;
    messages.AnswerNext(MessageAnswer::Yes);
    ActivityLog log;
    CSkyrailDlg window("http://127.0.0.1:9", log);
    window.show();
    window.ShowPage(CStep3Dlg::kPageId);
    CStep3Dlg& page = *window.m_pStep3;
    QTest::mouseClick(page.m_formatButton, Qt::LeftButton);
    for (const MessageRequest& shown : messages.Shown())
        std::printf("%s|%s\n", IconName(shown.icon), shown.text.c_str());
    std::printf("next button %d\n", page.m_nextButton->NormalBitmap());
    return 0;
}
