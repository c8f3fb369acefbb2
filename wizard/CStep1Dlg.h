#pragma once

#include "WizardPage.h"

class BitmapButton;
class QLineEdit;

// Page 1: the owner types the last seven characters of the vehicle number and presses OK; the
// page asks the service about the vehicle into the main window's record (and says so, which
// fills the summary page), downloads and loads the version's manifest, saves the settings and
// moves on to page 2.
class CStep1Dlg final : public WizardPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 130;

    explicit CStep1Dlg(CSkyrailDlg* mainWindow);

    // true: the field's text into the main window's m_strVin; false: m_strVin into the field, as
    // typing would have put it there (capitals, at most 7 characters) or, when typing could not
    // have, nothing.
    void UpdateData(bool saveAndValidate);

    void OnOkClicked();

    QLineEdit* m_vinEdit = nullptr;
    BitmapButton* m_okButton = nullptr;

private:
    // Runs the lookup; the message to show when it stopped early, else empty.
    std::string Lookup();
};
