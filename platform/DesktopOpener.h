#pragma once

#include <string>

// Hands a file to the desktop's default application for its type, the way a file manager opens
// it on a double click. The downloaded installer goes this way: the program never runs it itself
// nor marks it executable, so the desktop's own rules for untrusted downloads apply. Tests
// install an opener that records the path instead.
class PathOpener {
public:
    virtual ~PathOpener() = default;
    virtual void Open(const std::string& path) = 0;
};

class DesktopOpener final {
public:
    // The desktop's answer is not waited for: whatever it does with the file runs on by itself.
    static void Open(const std::string& path);

    // nullptr restores the desktop's opener. The opener is not owned.
    static void SetOpener(PathOpener* opener);
};
