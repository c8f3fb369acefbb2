// The main of every test executable: windows render off screen unless the caller chose a display.
#include <gtest/gtest.h>

#include <cstdlib>

// Leaks inside system libraries that no code of ours can free; read by LeakSanitizer at start.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt6WebEngineCore.so\n"
           "leak:libglib-2.0.so\n"; // GTK's, under Qt's GTK platform theme
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
