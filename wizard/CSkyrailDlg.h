#pragma once

#include "SettingsFile.h"
#include "UpdateInfo.h"
#include "VolumeEvents.h"

#include <QDialog>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

class ActivityLog;
class BitmapButton;
class CStep1Dlg;
class CStep2Dlg;
class CStep3Dlg;
class CStep4Dlg;
class CStep5Dlg;
class Picture;
class QSocketNotifier;
class WebView;

// The wizard's frame: an 800 x 500 window without a system title bar. A picture strip at the top
// is the title bar (the window is dragged by it) with a close button; below it the banner web
// page, the current page, and a one-line notice web page. It holds what the pages share (the
// vehicle's update information, the settings), rebuilds the drive page's list when volumes come
// or go, and offers the Reset that every later page uses.
class CSkyrailDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFirstPage = 130;
    static constexpr int kTitleHeight = 35;

    // baseUrl is the service the banner, the notice, the lookup and the completion report use;
    // log receives what the download reports. Without volumeEvents the window listens to udev.
    CSkyrailDlg(std::string baseUrl, ActivityLog& log, std::unique_ptr<VolumeEvents> volumeEvents = nullptr);
    ~CSkyrailDlg() override;

    // Shows the page with that id and gives it the keyboard focus; every other page is hidden.
    void ShowPage(int id);
    // Empties the summary, restores the drive page's Skip button, clears the folder page, stops a
    // download and shows page 1. The vehicle number, the record and the settings stay.
    void ResetWizard();
    // Stores page 1's vehicle number (as last taken from its field) and page 5's two options.
    void SaveSettings();

    const std::string& BaseUrl() const { return m_baseUrl; }
    ActivityLog& Log() const { return m_log; }

    UpdateInfo m_updateInfo;
    std::unique_ptr<SettingsFile> m_pSettings;
    CStep1Dlg* m_pStep1 = nullptr;
    CStep2Dlg* m_pStep2 = nullptr;
    CStep3Dlg* m_pStep3 = nullptr;
    CStep4Dlg* m_pStep4 = nullptr;
    CStep5Dlg* m_pStep5 = nullptr;
    std::map<int, QWidget*> m_pages;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab walk the close button and the shown page's controls in reading order,
    // round and round. The web views are never a stop: inside them Tab would walk the web page.
    bool focusNextPrevChild(bool next) override;
    // Lets the desktop move the window, as a drag on a title bar does.
    virtual void StartWindowMove();

private:
    void OnInitDialog();
    void OnCloseClicked();
    void WatchVolumes();
    void OnVolumesReady();
    void SetCloseHover(bool hover);

    std::string m_baseUrl;
    ActivityLog& m_log;
    WebView* m_bannerView = nullptr;
    WebView* m_noticeView = nullptr;
    Picture* m_titleImage = nullptr;
    BitmapButton* m_closeButton = nullptr;
    int m_closeHover = 0;
    Picture* m_altTitleImage = nullptr;

    std::unique_ptr<VolumeEvents> m_volumeEvents;
    QSocketNotifier* m_volumeNotifier = nullptr;
    // A stick brings its disk and each partition as events of their own, a moment apart; they
    // are gathered into one rebuild of the list.
    QTimer m_driveRefresh;
};
