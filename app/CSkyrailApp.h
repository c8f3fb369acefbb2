#pragma once

#include "ActivityLog.h"
#include "InstanceLock.h"
#include "ServiceSettings.h"
#include "UpdateInfo.h"

#include <string>

// The application object: runs the start-up sequence and owns, for the life of the process,
// the test-mode flag, the newest-version reply and the activity log.
class CSkyrailApp final {
public:
    static constexpr const char* kTitle = "TOVEK MAP Update";
    static constexpr const char* kLogFileName = "TOVEKMapUpdate.log";

    CSkyrailApp();
    CSkyrailApp(const CSkyrailApp&) = delete;
    CSkyrailApp& operator=(const CSkyrailApp&) = delete;
    ~CSkyrailApp();

    // The start-up sequence. Returns false on every path: when it returns, the program ends.
    bool InitInstance();

    // The service base URL that every service request starts with (no trailing slash).
    std::string BaseUrl() const;

    // The one application object, or nullptr before it exists.
    static CSkyrailApp* Instance();

    int m_testMode = 0;
    UpdateInfo m_launcherInfo;
    ActivityLog m_log;

private:
    bool HoldSingleInstance();
    bool OpenActivityLog();
    void ChooseServer();

    platform::ServiceSettings m_settings;
    platform::InstanceLock m_instanceLock;
};
