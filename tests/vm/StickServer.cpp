/*
 * Puts together nbdkit's command line from the wanted pace and counterfeit, starts it and waits
 * until its socket exists, so that QEMU can connect as soon as the constructor succeeds.
 */
#include "StickServer.h"

#include "TempDir.h"

StickServer::StickServer(const std::string& image, const std::string& socket, const std::string& logPath,
                         std::uint64_t bytesPerSecond, const Counterfeit& counterfeit)
{
    std::vector<std::string> argv {TOVEK_NBDKIT_PATH, "--foreground", "--exit-with-parent", "--unix", socket};
    std::vector<std::string> parameters {"file=" + image};
    if (bytesPerSecond != 0) {
        // The rate filter counts bits.
        argv.push_back("--filter=rate");
        // For example, 5,000,000 bytes a second becomes rate=40000000.
        parameters.push_back("rate=" + std::to_string(bytesPerSecond * 8));
    }
    if (counterfeit.mode != Counterfeit::Mode::None) {
        argv.push_back(std::string("--filter=") + TOVEK_COUNTERFEIT_FILTER_PATH);
        parameters.push_back("real-size=" + std::to_string(counterfeit.realBytes));
        parameters.push_back(counterfeit.mode == Counterfeit::Mode::Wrap ? "mode=wrap" : "mode=drop");
    }
    argv.push_back("file");
    // nbdkit wants its options first, then the plugin's name, then the key=value parameters, hence
    // the two lists.
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    if (!m_process.Start(argv, logPath, false) || !m_process.WaitForFile(socket))
        m_why = "nbdkit did not start: " + ReadFile(logPath);
}
