#pragma once

#include "WizardPage.h"

#include <string>

class BitmapButton;
class QLabel;
class QLineEdit;

// Page 4: the owner picks the destination folder with the desktop's folder chooser. The page shows
// the room the download still needs there, counted as that file system hands it out (MapRoom),
// and the free space of that disk, warns when the free space is smaller, refuses a set that can
// never be written there, and its Download button starts the download page. The folder chosen is
// the main window's m_destPath, which the download page reads.
class CStep4Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 133;

    explicit CStep4Dlg(CSkyrailDlg* mainWindow);

    // Writes the room of the map set, in GB, into the required-space text: on the chosen folder's
    // file system, or before one is chosen, on the chosen stick as this program formats it.
    void ShowRequiredSpace();

    // The folder field and the room of the map set.
    void FillFromState() override;
    // An empty folder field and free space.
    void ResetPage() override;

    void OnBrowseClicked();
    void OnDownloadClicked();

    QLineEdit* m_folderEdit = nullptr;
    BitmapButton* m_browseButton = nullptr;
    BitmapButton* m_downloadButton = nullptr;
    QLabel* m_requiredText = nullptr;
    QLabel* m_freeText = nullptr;
    BitmapButton* m_resetButton = nullptr;
    QFont m_pBoldFont;
};

// x with two decimals, "," between groups of three integer digits and "." before the decimals,
// whatever the locale: 1234.5 gives "1,234.50", 0.05 gives "0.05".
std::string FormatGroupedNumber(double x);
