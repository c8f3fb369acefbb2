/*
 * Answers path questions, reads and writes whole files and creates folder chains directly on POSIX
 * calls. The functions share no state and do not call one another. Failure shows in the return
 * value.
 */
#include "Files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool PathExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    // readlink() writes no terminating null, so the string below is built from the returned count.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    // Room for the whole file at once where its size is known, not twice it as it grows.
    struct stat found {};
    if (::fstat(fd, &found) == 0 && found.st_size > 0)
        text.reserve(static_cast<size_t>(found.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // close() may change errno, and the caller is to see why the read failed.
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

size_t WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Leaving on zero as well as on an error keeps a write without progress from looping for
        // ever.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    // For "/a/b" this tries "/a", then "/a/b"; starting at 1 skips the empty prefix before a
    // leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir() reports EEXIST for a plain file too, so only this check proves that a folder is
    // there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
