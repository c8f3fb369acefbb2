/*
 * Runs programs under an ordinary account by way of setpriv. The constructor makes the account
 * where it is missing and keeps the reason in m_why when it cannot. Run does not look at m_why, so
 * a test asks Ready first.
 */
#include "TestUser.h"

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists()
{
    return ::getpwnam(TestUser::kName) != nullptr;
}

}  // namespace

TestUser::TestUser()
{
    // Entered by anyone, listed by nobody but root; the copies in it are only read and run.
    ::chmod(m_programs.Path().c_str(), 0711);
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
    namespace fs = std::filesystem;
    // setpriv changes the user and groups and clears the environment; env then sets the NAME=value
    // entries that stand before the program.
    std::vector<std::string> command {"setpriv", std::string("--reuid=") + kName, std::string("--regid=") + kName,
                                      "--init-groups", "--reset-env", "env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    if (!argv.empty()) {
        // Copies go by file name alone, so a program of the same name from another folder replaces
        // the earlier copy.
        const fs::path copy = fs::path(m_programs.Path()) / fs::path(argv.front()).filename();
        std::error_code error;
        fs::copy_file(argv.front(), copy, fs::copy_options::overwrite_existing, error);
        if (error)
            return ToolRun {-1, "cannot copy " + argv.front() + " for " + kName + ": " + error.message()};
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // The arguments end the command: with 6 fixed words, 1 variable and 2 arguments, the
        // program stands at 9 - 2 = 7.
        command[command.size() - argv.size()] = copy.string();
    }
    return RunTool(command);
}
