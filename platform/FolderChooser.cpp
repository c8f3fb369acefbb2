/*
 * Sends the folder question to whichever chooser g_chooser points at, at first the one that opens
 * Qt's directory dialog in the home folder.
 */
#include "FolderChooser.h"

#include <QDir>
#include <QFileDialog>

namespace {

class DesktopFolderChooser final : public FolderChooser {
protected:
    std::optional<std::string> Ask(QWidget* owner) override
    {
        const QString folder = QFileDialog::getExistingDirectory(owner, QString::fromUtf8(kTitle), QDir::homePath(),
                                                                 QFileDialog::ShowDirsOnly);
        // Qt answers a cancelled dialog with an empty string.
        if (folder.isEmpty())
            return std::nullopt;
        return folder.toStdString();
    }
};

DesktopFolderChooser g_desktopChooser;
FolderChooser* g_chooser = &g_desktopChooser;

}  // namespace

std::optional<std::string> FolderChooser::Choose(QWidget* owner)
{
    return g_chooser->Ask(owner);
}

void FolderChooser::SetChooser(FolderChooser* chooser)
{
    g_chooser = chooser ? chooser : &g_desktopChooser;
}
