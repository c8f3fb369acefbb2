/*
 * Holds a lock by keeping a locked file open. Acquire gets the path from LockFilePath, creates its
 * folder, opens the file and tries flock() once; the destructor releases the lock by closing the
 * descriptor.
 */
#include "InstanceLock.h"

#include "DataFolder.h"
#include "Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(std::string name) : m_name(std::move(name)) {}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string InstanceLock::LockFilePath(const std::string& name)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/" + name + ".lock";
    const std::string home = UserDataHome();
    return home.empty() ? std::string() : home + "/" + name + ".lock";
}

InstanceLock::Result InstanceLock::Acquire()
{
    // A second open of the same file would conflict with our own flock() and look like another
    // holder.
    if (m_fd >= 0)
        return Result::Acquired;
    const std::string path = LockFilePath(m_name);
    if (path.empty())
        return Result::Unavailable;
    const auto slash = path.rfind('/');
    // The result can be ignored: without the folder, the open below fails.
    MakeFolders(path.substr(0, slash), 0700);

    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close() can change it, since it decides between the two answers.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    }
    m_fd = fd;
    return Result::Acquired;
}

}  // namespace platform
