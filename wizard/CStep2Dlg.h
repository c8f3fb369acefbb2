#pragma once

#include "WizardPage.h"

class BitmapButton;
class QLabel;

// Page 2: what the service said about the vehicle, the newest map version with its release date
// above the model. Page 1 writes both texts, Reset empties them; Next leads to the drive page.
class CStep2Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 131;

    explicit CStep2Dlg(CSkyrailDlg* mainWindow);

    void OnNextClicked();

    BitmapButton* m_nextButton = nullptr;
    QLabel* m_modelText = nullptr;
    QLabel* m_versionText = nullptr;
    BitmapButton* m_resetButton = nullptr;
    QFont m_pBoldFont;
};
