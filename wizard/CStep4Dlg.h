#pragma once

#include "WizardPage.h"

#include <cstdint>
#include <string>

class BitmapButton;
class QLabel;
class QLineEdit;
struct UpdateInfo;

// Page 4: the owner picks the destination folder with the desktop's folder chooser. The page shows
// the space the download still needs there and the free space of that disk, warns when the free
// space is smaller, and its Download button starts the download page. The folder chosen is the
// main window's m_destPath, which the download page reads.
class CStep4Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 133;

    explicit CStep4Dlg(CSkyrailDlg* mainWindow);

    // Writes the manifest's whole size, in GB, into the required-space text.
    void ShowRequiredSpace();

    // The folder field and the manifest's whole size.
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

// The bytes of the manifest's files that already lie in folder, each at its present length.
uint64_t SumExistingFileBytes(const UpdateInfo& info, const std::string& folder);

// x with two decimals, "," between groups of three integer digits and "." before the decimals,
// whatever the locale: 1234.5 gives "1,234.50", 0.05 gives "0.05".
std::string FormatGroupedNumber(double x);
