#pragma once

#include <string>

class QWidget;

// Every notice, failure and question the program shows goes through here: a modal box with the
// caption "TOVEK MAP Update", owned by the window it is about, so that it opens centred over that
// window, stays above it and has no taskbar entry of its own. Only boxes shown before any window
// exists (start-up) have no owner. Tests install a presenter that records what would have been
// shown and answers from a script.
enum class MessageIcon { Information, Error, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    std::string text;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    QWidget* owner = nullptr; // the box belongs to owner's window
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual MessageAnswer Present(const MessageRequest& request) = 0;
};

class MessageBox final {
public:
    static constexpr const char* kCaption = "TOVEK MAP Update";

    static void Inform(const std::string& text, QWidget* owner = nullptr);
    static void Fail(const std::string& text, QWidget* owner = nullptr);
    // Question icon, Yes and No; true on Yes.
    static bool Ask(const std::string& text, QWidget* owner = nullptr);

    // nullptr restores the real message box. The presenter is not owned.
    static void SetPresenter(MessagePresenter* presenter);

private:
    static MessageAnswer Show(const MessageRequest& request);
};
