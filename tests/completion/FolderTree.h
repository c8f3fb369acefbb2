#pragma once

#include <map>
#include <string>

// Everything under folder, by path relative to it: a file maps to its content, a folder (its path
// ending in "/") to "", a link to "-> " and its target. Links are listed, never followed.
std::map<std::string, std::string> FolderTree(const std::string& folder);
