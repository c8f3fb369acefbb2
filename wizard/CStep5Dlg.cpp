#include "CStep5Dlg.h"

#include "BitmapCheckBox.h"

CStep5Dlg::CStep5Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1019, 156)
{
    m_exitWhenDone = new BitmapCheckBox(QStringLiteral("다운로드 완료 후 프로그램 종료"), 160, 161, this);
    m_exitWhenDone->setObjectName(QStringLiteral("1030"));
    m_exitWhenDone->move(277, 232);
    m_shutdownWhenDone = new BitmapCheckBox(QStringLiteral("다운로드 완료 후 PC 종료"), 160, 161, this);
    m_shutdownWhenDone->setObjectName(QStringLiteral("1031"));
    m_shutdownWhenDone->move(545, 232);
}

void CStep5Dlg::StartDownload() {}

bool CStep5Dlg::ConfirmExit()
{
    return true;
}

void CStep5Dlg::ResetDownload() {}
