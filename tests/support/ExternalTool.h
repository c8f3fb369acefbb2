#pragma once

#include <string>
#include <vector>

// What a command-line tool printed (standard output and error together) and how it ended.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Runs argv[0] found on PATH (and in the sbin folders, where fsck.fat and friends live), feeding it
// input on standard input.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& input = {});
