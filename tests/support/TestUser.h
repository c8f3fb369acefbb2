#pragma once

#include "ExternalTool.h"
#include "TempDir.h"

#include <string>
#include <vector>

// An ordinary local user for what must not run as root: the system account "tovek-test", made on
// first use (the tests run as root in CI). Programs run as that user with a clean environment plus
// the variables given, so nothing of root's environment (sanitizer options included) reaches them.
// Where the test is not root, or the account cannot be made, Why() says so.
class TestUser final {
public:
    static constexpr const char* kName = "tovek-test";

    TestUser();

    bool Ready() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // Runs argv[0] (a path) as the user; environment holds "NAME=value" entries. The user runs a
    // copy of the program: the build tree may lie below folders that only root can enter (a
    // checkout in a mkdtemp folder, a home of mode 0700).
    ToolRun Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) const;

private:
    std::string m_why;
    TempDir m_programs;
};
