/*
 * Gives the drive page its drive list and FAT32 format through one replaceable pointer, which
 * starts at the real USB drives.
 */
#include "DriveBackend.h"

#include "DriveEnumeration.h"
#include "FormatFailure.h"

namespace {

class SystemDrives final : public DriveBackend {
public:
    std::vector<RemovableDriveInfo> Enumerate() override { return EnumerateUsbDrives(); }
    DriveFormat Format(const RemovableDriveInfo& drive) override
    {
        return FormatDriveFat32(drive.name, drive.identity, 0);
    }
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
