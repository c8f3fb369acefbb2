#pragma once

#include "AutoResetEvent.h"
#include "ProgressTarget.h"
#include "UpdateInfo.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

// The upgrade dialog: downloads the newer installer into the data folder on a thread of its own,
// shows the progress in KiB, hands the finished installer to the desktop's opener and closes.
// Cancel, the window's close button or a failure end it; Return, Enter and Escape do nothing.
class CUpgradeDlg final : public QDialog, private ProgressReceiver {
    Q_OBJECT

public:
    // What a file_name that is not a plain file name gives in the failure text: the name is
    // refused before anything is downloaded.
    static constexpr int32_t kUnsafeFileName = 43; // CURLE_BAD_FUNCTION_ARGUMENT
    // What an installer URL less safe than the service gives: the installer's scripts run as
    // root, so it comes over https whenever the service is reached over https.
    static constexpr int32_t kInsecureInstaller = 1; // CURLE_UNSUPPORTED_PROTOCOL

    // serviceUrl is the base URL the version reply came from.
    CUpgradeDlg(const LauncherInfo& launcher, const std::string& serviceUrl, QWidget* parent = nullptr);
    ~CUpgradeDlg() override;

    // Cancel button 2 and the window's close button both end here: the download thread is
    // stopped and awaited before the dialog ends.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnProgress(uint32_t total, uint32_t count);
    void OnDownloadError(const std::string& text);
    void DownloadThread();
    void StopDownload();
    void PostToDialog(std::function<void(CUpgradeDlg&)> call);

    void SendProgress(std::unique_ptr<ProgressRecord> record) override;
    void PostProgress(std::unique_ptr<ProgressRecord> record) override;

    std::unique_ptr<std::thread> m_pDownloadThread;
    std::unique_ptr<AutoResetEvent> m_pCancelEvent;
    QProgressBar* m_progress = nullptr;
    uint32_t m_receivedBytes = 0;
    std::string m_installerUrl;
    std::string m_installerPath;
    int32_t m_refusal = 0; // kUnsafeFileName or kInsecureInstaller when nothing may be fetched
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_label = nullptr;

    bool m_bStarted = false;
    bool m_bClosing = false;      // reports that arrive after this are dropped
    int32_t m_downloadResult = 0; // written by the thread, read after it was joined
};
