#pragma once

#include <string>

namespace platform {

// The two service base URLs and the test-mode marker. Defaults are fixed at configure time;
// TOVEK_PRODUCTION_URL, TOVEK_TEST_URL and TOVEK_TEST_MARKER in the environment override them,
// so that tests and the demo never reach outside their own folders and servers.
struct ServiceSettings {
    std::string productionUrl;
    std::string testUrl;
    std::string testMarkerPath;

    static ServiceSettings FromEnvironment();
};

}  // namespace platform
