#pragma once

// What the desktop needs from the running program, set once right after the QApplication exists:
// the names that match its windows to the .desktop entry, the program icon every window and
// message box carries, and Qt's own Korean texts (standard buttons, the folder chooser), since
// the whole program speaks Korean whatever the desktop's language is.
namespace platform {

// The name of the .desktop entry, the AppStream id and the theme icon's name.
inline constexpr const char* kApplicationId = "kr.co.tovek.MapUpdate";

// False when Qt's Korean translation is not installed; the standard dialogs then speak English.
bool IntegrateWithDesktop();

}  // namespace platform
