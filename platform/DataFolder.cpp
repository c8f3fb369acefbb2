/*
 * Works out the data folder from the environment, then the user database, and creates it on
 * request; an empty string travels up through the steps when no absolute base is found.
 */
#include "DataFolder.h"

#include "Files.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    // Reached when HOME is unset, empty or relative.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return entry->pw_dir;
    return {};
}

}  // namespace

std::string UserDataHome()
{
    // A relative XDG_DATA_HOME is invalid under the XDG rules and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string DataFolderPath()
{
    const std::string base = UserDataHome();
    return base.empty() ? std::string() : base + "/TOVEK";
}

std::string EnsureDataFolder()
{
    const std::string base = UserDataHome();
    if (base.empty())
        return {};
    // The mkdir below makes only the last level, so its parent has to exist first.
    MakeFolders(base, 0700);
    const std::string folder = base + "/TOVEK";
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

}  // namespace platform
