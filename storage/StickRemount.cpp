#include "StickRemount.h"

#include <sys/stat.h>

StickRemount::StickRemount(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !m_service.Connect())
        return;
    m_device = st.st_dev;
    m_found = m_service.FindBlock(m_device, m_block) && m_block.hasFileSystem && m_block.drive.removable;
}

StickRemount::Result StickRemount::Remount()
{
    Result result;
    if (!m_found)
        return result;
    std::size_t unmounted = 0;
    if (!m_service.UnmountEvery(m_device, m_block, unmounted)) {
        result.note = "unmount: " + m_service.ErrorText();
        return result;
    }
    // A check that could not be made, or a repair that did not hold, leaves the stick as it was:
    // mounted again, it is no worse than the desktop left it.
    if (!m_service.Mend(m_block, result.repaired))
        result.note = "repair: " + m_service.ErrorText();
    if (!m_service.Mount(m_block, &result.mountPoint)) {
        result.note += (result.note.empty() ? "" : "; ") + std::string("mount: ") + m_service.ErrorText();
        return result;
    }
    result.remounted = true;
    return result;
}
