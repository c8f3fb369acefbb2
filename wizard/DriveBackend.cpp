#include "DriveBackend.h"

#include "DriveEnumeration.h"
#include "Fat32Formatter.h"
#include "FormatFailure.h"

namespace {

class SystemDrives final : public DriveBackend {
public:
    std::vector<RemovableDriveInfo> Enumerate() override { return EnumerateUsbDrives(); }
    bool Format(const std::string& name) override { return FormatVolumeFat32(name, 0); }
    std::string FailureText() const override { return FormatFailureText; }
};

SystemDrives g_systemDrives;
DriveBackend* g_backend = &g_systemDrives;

}  // namespace

DriveBackend& DriveBackend::Current()
{
    return *g_backend;
}

void DriveBackend::Set(DriveBackend* backend)
{
    g_backend = backend ? backend : &g_systemDrives;
}
