#include "ServiceSettings.h"

#include "BuildConfig.h"

#include <cstdlib>

namespace platform {

namespace {

std::string FromEnv(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Every request form appends a path that begins with "/", so a base URL carries no trailing slash.
std::string WithoutTrailingSlash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

}  // namespace

ServiceSettings ServiceSettings::FromEnvironment()
{
    return {
        WithoutTrailingSlash(FromEnv("TOVEK_PRODUCTION_URL", tovek::build::kProductionUrl)),
        WithoutTrailingSlash(FromEnv("TOVEK_TEST_URL", tovek::build::kTestUrl)),
        FromEnv("TOVEK_TEST_MARKER", tovek::build::kTestMarker),
    };
}

}  // namespace platform
