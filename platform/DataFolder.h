#pragma once

#include <string>

// The per-user data folder: $XDG_DATA_HOME/TOVEK, by default ~/.local/share/TOVEK.
// It holds the activity log, the settings file, the manifest and the downloaded installer.
namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty when neither is known.
std::string UserDataHome();

// UserDataHome() + "/TOVEK"; empty when the data home is unknown.
std::string DataFolderPath();

// Creates the data folder (and the data home, 0700 as the XDG rules ask) when missing.
// Returns the folder's path; the caller learns of a failure when it opens a file there.
std::string EnsureDataFolder();

}  // namespace platform
