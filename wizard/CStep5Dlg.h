#pragma once

#include "WizardPage.h"

class BitmapCheckBox;

// Page 5: the download's progress, and the two options for its end (close the program, shut
// the PC down), which the settings fill at start.
class CStep5Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 134;

    explicit CStep5Dlg(CSkyrailDlg* mainWindow);

    void StartDownload();
    // Whether the program may close now.
    bool ConfirmExit();
    void ResetDownload();

    BitmapCheckBox* m_exitWhenDone = nullptr;
    BitmapCheckBox* m_shutdownWhenDone = nullptr;
};
