#pragma once

#include "WizardPage.h"

class BitmapButton;
class QLabel;

// Page 2: what the service said about the vehicle, the newest map version with its release date
// above the model, both from the main window's record as a lookup leaves it; Reset empties them.
// Next leads to the drive page.
class CStep2Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 131;

    explicit CStep2Dlg(CSkyrailDlg* mainWindow);

    // The version and, when the service named one, the model of the record. A lookup that
    // names no model leaves the model shown before.
    void FillFromState() override;
    void ResetPage() override;
    void OnNextClicked();

    BitmapButton* m_nextButton = nullptr;
    QLabel* m_modelText = nullptr;
    QLabel* m_versionText = nullptr;
    BitmapButton* m_resetButton = nullptr;
    QFont m_pBoldFont;
};
