#pragma once

#include "ActivityLog.h"
#include "InstanceLock.h"
#include "ServiceSettings.h"
#include "UpdateInfo.h"

#include <string>
#include <string_view>

// The application object: runs the start-up sequence and owns, for the life of the process,
// the test-mode flag, the newest-version reply and the activity log.
class CSkyrailApp {
public:
    static constexpr const char* kTitle = "TOVEK MAP Update";
    static constexpr const char* kLogFileName = "TOVEKMapUpdate.log";

    CSkyrailApp();
    CSkyrailApp(const CSkyrailApp&) = delete;
    CSkyrailApp& operator=(const CSkyrailApp&) = delete;
    virtual ~CSkyrailApp();

    // The start-up sequence. Returns false on every path: when it returns, the program ends.
    bool InitInstance();

    // Asks the service for the newest version of the program into m_launcherInfo. True only
    // when that version is newer than ours; a failed request or reply is shown as an error.
    bool CheckLauncherVersion();

    // The program's own version: the project version it was built with, "2.0.0.1" here.
    static std::string GetOwnVersion();

    // Versions compare as text, byte by byte from the left, a prefix being the smaller: 2.0.0.10
    // and 2.1 are newer than 2.0.0.1, 10.0.0.0 is older. An unknown own version offers nothing.
    static bool IsNewerVersion(std::string_view offered, std::string_view own);

    // The service base URL that every service request starts with (no trailing slash).
    std::string BaseUrl() const;

    // The one application object, or nullptr before it exists.
    static CSkyrailApp* Instance();

    int m_testMode = 0;
    UpdateInfo m_launcherInfo;
    ActivityLog m_log;

protected:
    // The main window, run modally; its closing ends the program. Tests count this step
    // instead of showing the window.
    virtual void RunMainWindow();

private:
    bool HoldSingleInstance();
    bool OpenActivityLog();
    void ChooseServer();
    // Offers a newer version when there is one. True when the start goes on to the main window.
    bool OfferUpgrade();

    platform::ServiceSettings m_settings;
    platform::InstanceLock m_instanceLock;
};
