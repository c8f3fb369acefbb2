#include "CSkyrailApp.h"

#include "BuildConfig.h"
#include "CSkyrailDlg.h"
#include "CUpgradeDlg.h"
#include "DataFolder.h"
#include "Files.h"
#include "HttpClient.h"
#include "MessageBox.h"
#include "ServiceReplies.h"
#include "ServiceRequests.h"

namespace {

CSkyrailApp* g_app = nullptr;

}  // namespace

CSkyrailApp::CSkyrailApp() : m_instanceLock(kTitle)
{
    g_app = this;
}

CSkyrailApp::~CSkyrailApp()
{
    if (g_app == this)
        g_app = nullptr;
}

CSkyrailApp* CSkyrailApp::Instance()
{
    return g_app;
}

bool CSkyrailApp::InitInstance()
{
    m_settings = platform::ServiceSettings::FromEnvironment();
    if (!HoldSingleInstance())
        return false;
    if (!OpenActivityLog())
        return false;
    ChooseServer();
    if (OfferUpgrade())
        RunMainWindow();
    return false;
}

bool CSkyrailApp::HoldSingleInstance()
{
    // Only a lock that another process holds stops the start; without a lock file the program
    // runs unguarded rather than not at all.
    if (m_instanceLock.Acquire() != platform::InstanceLock::Result::HeldElsewhere)
        return true;
    MessageBox::Inform(std::string(kTitle) + " 프로그램이 이미 실행중입니다.");
    return false;
}

bool CSkyrailApp::OpenActivityLog()
{
    const std::string folder = platform::EnsureDataFolder();
    if (!folder.empty() && m_log.Open(folder + "/" + kLogFileName))
        return true;
    MessageBox::Inform("로그 파일 생성에 실패하였습니다.");
    return false;
}

void CSkyrailApp::ChooseServer()
{
    m_testMode = 0;
    if (platform::PathExists(m_settings.testMarkerPath)) {
        m_testMode = 1;
        MessageBox::Inform("테스트 모드로 동작합니다.");
    }
}

std::string CSkyrailApp::BaseUrl() const
{
    return m_testMode ? m_settings.testUrl : m_settings.productionUrl;
}

bool CSkyrailApp::OfferUpgrade()
{
    if (!CheckLauncherVersion())
        return true;
    if (MessageBox::Ask(std::string(kTitle) + " 를 업그레이드 하시겠습니까?")) {
        CUpgradeDlg dialog(m_launcherInfo.LauncherInfo, BaseUrl());
        dialog.exec();
        return false;
    }
    // Only the exact "Y" makes the update mandatory.
    if (m_launcherInfo.LauncherInfo.force == "Y") {
        MessageBox::Inform("업데이트하지 않으면 더이상 진행할 수 없습니다.");
        return false;
    }
    return true;
}

void CSkyrailApp::RunMainWindow()
{
    CSkyrailDlg window(BaseUrl(), m_log);
    window.exec();
}

bool CSkyrailApp::CheckLauncherVersion()
{
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    if (const int32_t result = client.FetchToBuffer(ServiceRequests::LauncherQuery(BaseUrl()), reply, length);
        result != 0) {
        MessageBox::Fail("Launcher 버전 정보를 받지 못했습니다. : " + std::to_string(result));
        return false;
    }
    if (ParseLauncherReply(m_launcherInfo.LauncherInfo, reply) != 0) {
        MessageBox::Fail("Launcher 버전 정보 취득 시 에러가 발생했습니다.");
        return false;
    }
    return IsNewerVersion(m_launcherInfo.LauncherInfo.ver, GetOwnVersion());
}

std::string CSkyrailApp::GetOwnVersion()
{
    return tovek::build::kVersion;
}

bool CSkyrailApp::IsNewerVersion(std::string_view offered, std::string_view own)
{
    // string_view compares its characters as unsigned bytes, like the C library's strcmp.
    return !own.empty() && offered.compare(own) > 0;
}
