#include "TestUser.h"

#include <pwd.h>
#include <unistd.h>

namespace {

bool Exists()
{
    return ::getpwnam(TestUser::kName) != nullptr;
}

}  // namespace

TestUser::TestUser()
{
    if (::geteuid() != 0) {
        m_why = std::string("only root can run programs as ") + kName;
        return;
    }
    if (Exists())
        return;
    const ToolRun made = RunTool({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                                  "--shell", "/usr/sbin/nologin", kName});
    // Another test may have made it meanwhile.
    if (!Exists())
        m_why = std::string("cannot make the user ") + kName + ": " + made.output;
}

ToolRun TestUser::Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) const
{
    std::vector<std::string> command {"setpriv", std::string("--reuid=") + kName, std::string("--regid=") + kName,
                                      "--init-groups", "--reset-env", "env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return RunTool(command);
}
