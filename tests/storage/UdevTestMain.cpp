// libudev only sees the fake devices when umockdev's preload library is loaded before everything
// else, so the executable starts itself again under umockdev-wrapper when it is not.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kRestartedMark = "TOVEK_UMOCKDEV_RESTARTED";

int RestartUnderWrapper(char** argv)
{
    if (std::getenv(kRestartedMark) != nullptr) {
        std::fprintf(stderr, "the umockdev preload library did not load\n");
        return 1;
    }
    ::setenv(kRestartedMark, "1", 1);
    // The preload library comes before AddressSanitizer's runtime, which it refuses by default.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string("verify_asan_link_order=0") + (asanOptions ? ":" : "")
        + (asanOptions ? asanOptions : "");
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);

    // Resolved now: the wrapper is a script, for which /proc/self/exe would be its shell.
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("/proc/self/exe");
        return 1;
    }
    std::vector<char*> args {const_cast<char*>("umockdev-wrapper"), self};
    for (char** arg = argv + 1; *arg != nullptr; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("umockdev-wrapper");
    return 1;
}

bool PreloadActive()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!PreloadActive())
        return RestartUnderWrapper(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
