#include "CSkyrailApp.h"

#include "DataFolder.h"
#include "Files.h"
#include "MessageBox.h"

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
    // The version check and the main window join the sequence here.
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
