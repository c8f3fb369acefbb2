/*
 * Takes a vehicle number from a field, looks it up at the service and opens the wizard's next
 * page. Pressing OK copies the field into the main window's shared number, then the lookup runs as
 * one chain: vehicle reply, manifest download, manifest load, settings, page 2. The first failure
 * ends the chain with a text that the click handler shows, and page 1 stays open.
 */
#include "CStep1Dlg.h"

#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "CStep2Dlg.h"
#include "DataFolder.h"
#include "HttpClient.h"
#include "KeyFilter.h"
#include "MessageBox.h"
#include "ServiceReplies.h"
#include "ServiceRequests.h"
#include "StickFile.h"
#include "TextFormat.h"
#include "UiFont.h"
#include "VinValidator.h"

#include <QLineEdit>

namespace {

constexpr size_t kVinLength = 7;

}  // namespace

CStep1Dlg::CStep1Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1016, 153)
{
    m_vinEdit = new QLineEdit(this);
    m_vinEdit->setObjectName(QStringLiteral("1010"));
    m_vinEdit->setAlignment(Qt::AlignCenter);
    m_vinEdit->setFont(UiFont(25)); // the page font, 14 points
    m_vinEdit->setValidator(new VinValidator(m_vinEdit));
    m_vinEdit->setMaxLength(kVinLength);
    m_vinEdit->setAccessibleName(QStringLiteral("차대번호"));
    m_vinEdit->setGeometry(393, 121, 200, 30);

    m_okButton = AddButton(1002, "확인", {393, 162}, 139, 140, 141);
    connect(m_okButton, &BitmapButton::clicked, this, &CStep1Dlg::OnOkClicked);
    KeyFilter::PressOnEnter(m_vinEdit, m_okButton);
    SetTabOrder({m_vinEdit, m_okButton});
    setFocusProxy(m_vinEdit);
    // The number from the settings; afterwards the field is where it is typed.
    UpdateData(false);
}

void CStep1Dlg::UpdateData(bool saveAndValidate)
{
    std::string& number = MainWindow()->m_strVin;
    if (saveAndValidate) {
        number = m_vinEdit->text().toStdString();
        return;
    }
    // The settings file may have been edited by hand: its number passes the field's own filter, or
    // the field stays empty.
    QString vin = QString::fromStdString(number).left(kVinLength);
    // validate takes the text by reference and may rewrite it, so this copy goes into the field
    // and the stored number is left alone. It is cut first: of 9 stored characters, the first 7
    // are judged.
    int position = 0;
    if (m_vinEdit->validator()->validate(vin, position) != QValidator::Acceptable)
        vin.clear();
    m_vinEdit->setText(vin);
}

void CStep1Dlg::OnOkClicked()
{
    // The query is built from the shared number, so the field has to be copied before the lookup.
    UpdateData(true);
    // Declared outside the block, so that the wait cursor's scope has ended before a message box
    // opens.
    std::string failure;
    {
        // The lookup holds the window until both transfers are over; the pointer says so.
        const WaitCursor waiting;
        failure = Lookup();
    }
    if (!failure.empty())
        MessageBox::Fail(failure, this);
}

std::string CStep1Dlg::Lookup()
{
    CSkyrailDlg& main = *MainWindow();
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    if (const int32_t result = client.FetchToBuffer(ServiceRequests::VehicleQuery(main.BaseUrl(), main.m_strVin),
                                                    reply, length))
        return platform::Format("해당 VIN의 데이터 정보를 받지 못했습니다. : %ld", static_cast<long>(result));

    switch (ParseVehicleReply(main.m_updateInfo.VehicleInfo, reply)) {
    case 0:
        break;
    case -1:
        return "확인되지 않는 차대번호입니다.";
    default:
        return "VIN 정보 취득 시 에러가 발생했습니다.";
    }

    // From here the shared record describes the new vehicle, even when a manifest step below
    // fails.
    const VehicleInfo& vehicle = main.m_updateInfo.VehicleInfo;
    emit main.StateChanged();

    const std::string manifestPath = platform::EnsureDataFolder() + "/data.json";
    StickFile manifest;
    // A file that can't be opened skips the transfer and counts as libcurl's write error, so the
    // message ends in 23.
    const int32_t result = manifest.Open(manifestPath) != 0
                               ? CURLE_WRITE_ERROR
                               : client.DownloadFile(ServiceRequests::ManifestUrl(vehicle), manifest, nullptr);
    if (result != 0)
        return platform::Format("해당 VIN의 MAP DATA 정보를 받지 못했습니다. : %ld", static_cast<long>(result));
    if (main.m_updateInfo.LoadManifest(manifestPath) != 0)
        return "MAP DATA 정보 취득 시 에러가 발생했습니다.";

    // Reached only once the manifest has loaded: a failed lookup writes no settings.
    main.SaveSettings();
    main.m_updateInfo.DumpManifest(manifestPath + ".out");
    main.ShowPage(CStep2Dlg::kPageId);
    return {};
}
