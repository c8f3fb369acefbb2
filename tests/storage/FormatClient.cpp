// Formats one volume as the drive page does and prints the outcome, so that a test can run the
// format as an ordinary user: "formatted", "not found", or "failed" and the failure text.
//
//   tovek-format-client NAME [DISKSEQ]
//
// With DISKSEQ the volume is formatted only while it still holds the medium of that disk sequence
// number, as the page formats the medium it listed.

#include "Fat32Formatter.h"
#include "FormatFailure.h"

#include <cstdio>
#include <cstdlib>

namespace {

DriveFormat Format(const char* name, const char* diskSequence)
{
    if (!diskSequence)
        return FormatVolumeFat32(name, 0) ? DriveFormat::Formatted : DriveFormat::Failed;
    DriveIdentity listed;
    ReadDriveIdentity(name, listed);
    listed.diskSequence = std::strtoull(diskSequence, nullptr, 10);
    return FormatDriveFat32(name, listed, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s NAME [DISKSEQ]\n", argv[0]);
        return 2;
    }
    switch (Format(argv[1], argc == 3 ? argv[2] : nullptr)) {
    case DriveFormat::Formatted:
        std::printf("formatted\n");
        return 0;
    case DriveFormat::DriveNotFound:
        std::printf("not found\n");
        return 1;
    case DriveFormat::Failed:
        break;
    }
    std::printf("failed\n%s", FormatFailureText);
    return 1;
}
