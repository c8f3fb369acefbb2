/*
 * Shows the vehicle's version, release date and model from the shared record and leads on to the
 * drive page. Resetting empties only the labels, not the record, so the next fill brings the same
 * text back unless a lookup has changed it.
 */
#include "CStep2Dlg.h"

#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "CStep3Dlg.h"
#include "UiFont.h"
#include "UpdateInfo.h"

#include <QLabel>

CStep2Dlg::CStep2Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1017, 154)
{
    m_nextButton = AddButton(1003, "다음", {393, 228}, 145, 147, 146);
    connect(m_nextButton, &BitmapButton::clicked, this, &CStep2Dlg::OnNextClicked);

    m_pBoldFont = UiFont(20, QFont::Bold);
    m_modelText = AddText(1022, "", {277, 159, 440, 20}, m_pBoldFont, Qt::AlignHCenter);
    m_versionText = AddText(1023, "", {277, 135, 440, 20}, m_pBoldFont, Qt::AlignHCenter);

    m_resetButton = AddResetButton();
    SetTabOrder({m_nextButton, m_resetButton});
    setFocusProxy(m_nextButton);
}

void CStep2Dlg::FillFromState()
{
    const VehicleInfo& vehicle = MainWindow()->m_updateInfo.VehicleInfo;
    if (!vehicle.car.empty())
        m_modelText->setText(QString::fromStdString(vehicle.car));
    // Set without a check, unlike the model: with an empty version and date the line still shows
    // its two captions.
    m_versionText->setText(QString::fromStdString("버전 : " + vehicle.ver + " / 배포일 : " + vehicle.date));
}

void CStep2Dlg::ResetPage()
{
    m_modelText->clear();
    m_versionText->clear();
}

void CStep2Dlg::OnNextClicked()
{
    MainWindow()->ShowPage(CStep3Dlg::kPageId);
}
