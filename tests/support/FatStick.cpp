/*
 * Makes a FAT32 image, lets the caller fill it, and only then has a fusefat process mount it, so
 * the file system is served with its content already in place. Each failed step leaves a problem
 * text and ends the setup.
 */
#include "FatStick.h"

#include "ExternalTool.h"
#include "TestSticks.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFusefat = "/usr/bin/fusefat";

}  // namespace

std::string FatStick::SkipReason()
{
    if (::access(kFusefat, X_OK) != 0)
        return "fusefat is not installed";
    return FaultyStick::SkipReason();
}

FatStick::FatStick(unsigned long long sizeBytes, const Making& making) : m_mountPoint(m_dir / "stick")
{
    const std::string image = Image();
    ::mkdir(m_mountPoint.c_str(), 0755);
    std::vector<std::string> mkfs {"mkfs.fat", "-F", "32"};
    // The caller's options follow -F 32 and precede the image, which has to be the last argument.
    mkfs.insert(mkfs.end(), making.mkfsOptions.begin(), making.mkfsOptions.end());
    mkfs.push_back(image);
    if (RunTool({"truncate", "-s", std::to_string(sizeBytes), image}).exitCode != 0 || RunTool(mkfs).exitCode != 0) {
        m_problem = "mkfs.fat did not make the image";
        return;
    }
    if (making.fill && !making.fill(image)) {
        m_problem = "the image was not filled";
        return;
    }
    // In the foreground, so that the test owns the process and ends it.
    if (!m_process.Start({kFusefat, "-f", "-o", "rw+", image, m_mountPoint}, m_dir / "fusefat.log", false)) {
        m_problem = "fusefat did not start";
        return;
    }
    if (!WaitForMount(m_mountPoint))
        m_problem = "fusefat did not mount " + m_mountPoint;
}

// Unmounts before ending the process that serves the mount. The lazy detach works even while files
// on it are open.
FatStick::~FatStick()
{
    ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    m_process.Stop();
}
