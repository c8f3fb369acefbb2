#include "StickEject.h"

#include "BlockDeviceFacts.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// A block device on the USB bus: its place in sysfs lies below a USB device.
bool IsOnUsb(dev_t device)
{
    return SysfsBlockPlace(device).find("/usb") != std::string::npos;
}

}  // namespace

StickEject::StickEject(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        m_result = {Outcome::Failed, false, false, std::strerror(errno)};
        return;
    }
    m_device = st.st_dev;
    if (!m_service.Connect()) {
        // Without the service nothing can be unmounted the desktop's way; a stick is left to the
        // owner, who is told so.
        if (IsOnUsb(m_device))
            m_result = {Outcome::Failed, false, false, "the disk service is not there: " + m_service.ErrorText()};
        return;
    }
    // A folder on a file system of no block device (tmpfs, a network share) is unknown to it.
    m_found = m_service.FindBlock(m_device, m_block) && m_block.hasFileSystem && m_block.drive.removable;
}

StickEject::Result StickEject::Eject()
{
    if (!m_found)
        return m_result;
    std::size_t unmounted = 0;
    if (!m_service.UnmountEvery(m_device, m_block, unmounted))
        return {errno == EBUSY ? Outcome::Busy : Outcome::Failed, false, false, m_service.ErrorText()};
    m_result = {Outcome::Ejected, false, false, ""};
    // Once unmounted the stick is safe to pull: what fails from here on is told, not held against it.
    if (!m_service.Mend(m_block, m_result.repaired))
        Note("repair");
    if (m_block.drive.canPowerOff) {
        m_result.poweredOff = m_service.PowerOff(m_block);
        if (!m_result.poweredOff)
            Note("power off");
    }
    return m_result;
}

void StickEject::Note(const char* step)
{
    m_result.note += (m_result.note.empty() ? "" : "; ") + std::string(step) + ": " + m_service.ErrorText();
}
