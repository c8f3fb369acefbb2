#pragma once

#include "RemovableDriveInfo.h"
#include "WizardPage.h"

#include <optional>
#include <string>
#include <vector>

class BitmapButton;
class QComboBox;
class QLabel;

// Page 3: how much room the map data needs, the removable USB drives with their capacities, and
// an optional FAT32 format of the chosen drive. The forward button reads Skip until a format here
// succeeds and Next afterwards; either way it leads to the folder page. The medium chosen in the
// list is kept in the main window's m_chosenDrive.
class CStep3Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 132;

    explicit CStep3Dlg(CSkyrailDlg* mainWindow);

    // Rebuilds the list from the drives present now. The owner's choice stays chosen while that
    // medium is still listed, otherwise the first item is.
    void RefreshDriveList();
    // Writes the room the map data needs on the chosen stick, in whole gigabytes, into the notice.
    void ShowSpaceNotice();

    void FillFromState() override { ShowSpaceNotice(); }
    // The forward button reads Skip again.
    void ResetPage() override;

    void OnFormatClicked();
    void OnNextClicked();

    BitmapButton* m_nextButton = nullptr;
    BitmapButton* m_formatButton = nullptr;
    QComboBox* m_driveCombo = nullptr;
    BitmapButton* m_resetButton = nullptr;
    QLabel* m_noticeText = nullptr;
    QFont m_pNoticeFont;
    // The drive of each list item, by position: item k shows m_driveLetters[k].
    std::vector<RemovableDriveInfo> m_driveLetters;

private:
    // The drive of the selected item; none when nothing is selected, or the owner typed over it.
    std::optional<RemovableDriveInfo> SelectedDrive() const;
    // The selected item's medium into the main window's state, and the room the map needs on it
    // into the notice.
    void NoteChoice();
};
