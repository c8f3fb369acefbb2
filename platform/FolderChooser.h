#pragma once

#include <optional>
#include <string>

class QWidget;

// The desktop's folder chooser, titled "Choose a folder". Tests install a stand-in that answers
// without a window.
class FolderChooser {
public:
    static constexpr const char* kTitle = "Choose a folder";

    virtual ~FolderChooser() = default;

    // The chosen folder's path, or nothing when the owner cancelled.
    static std::optional<std::string> Choose(QWidget* owner);

    // nullptr restores the real chooser. The stand-in is not owned.
    static void SetChooser(FolderChooser* chooser);

protected:
    virtual std::optional<std::string> Ask(QWidget* owner) = 0;
};
