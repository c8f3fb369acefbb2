#pragma once

#include "RemovableDriveInfo.h"
#include "SettingsFile.h"
#include "UpdateInfo.h"
#include "VolumeEvents.h"

#include <QDialog>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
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
// vehicle number, the vehicle's update information, the chosen drive and folder, the two
// options, the settings), rebuilds the drive page's list when volumes come or go, and offers the
// Reset that every later page uses.
//
// The pages read and write the shared state here, never each other's widgets. A page fills its
// own widgets from the state when it is shown and when StateChanged is emitted.
class CSkyrailDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFirstPage = 130;
    static constexpr int kTitleHeight = 35;

    // baseUrl is the service the banner, the notice, the lookup and the completion report use;
    // log receives what the download reports. Without volumeEvents the window listens to udev.
    CSkyrailDlg(std::string baseUrl, ActivityLog& log, std::unique_ptr<VolumeEvents> volumeEvents = nullptr);
    ~CSkyrailDlg() override;

    // Fills the page with that id from the shared state, shows it and gives it the keyboard focus;
    // every other page is hidden.
    void ShowPage(int id);
    // Forgets the destination folder, asks every page to reset itself (the summary empties, the
    // drive page's button reads Skip again, the folder page clears, a download stops) and shows
    // page 1. The vehicle number, the record, the chosen drive, the options and the settings stay.
    void ResetWizard();
    // Stores the vehicle number and the two options.
    void SaveSettings();
    // Closes the window without a question: the owner answered one already, or nothing is at
    // stake. Later, from the event loop, so that whoever asks returns first.
    void CloseNow();

    const std::string& BaseUrl() const { return m_baseUrl; }
    ActivityLog& Log() const { return m_log; }

    // What the pages share.
    std::string m_strVin;     // the vehicle number: from the settings, then as page 1 last took it
    UpdateInfo m_updateInfo;  // the last lookup's vehicle and manifest
    // The medium chosen in the drive page's list, with its size.
    std::optional<RemovableDriveInfo> m_chosenDrive;
    std::string m_destPath;   // the destination folder chosen on the folder page; empty: none yet
    bool m_bExitWhenDone = false;     // close the program when the download is done
    bool m_bShutdownWhenDone = false; // shut the PC down when the download is done

    std::unique_ptr<SettingsFile> m_pSettings;
    CStep1Dlg* m_pStep1 = nullptr;
    CStep2Dlg* m_pStep2 = nullptr;
    CStep3Dlg* m_pStep3 = nullptr;
    CStep4Dlg* m_pStep4 = nullptr;
    CStep5Dlg* m_pStep5 = nullptr;
    std::map<int, QWidget*> m_pages;

signals:
    // A page changed the shared state in a way that other pages show (a lookup filled the record).
    void StateChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // A close that the desktop asks for (Alt+F4, the taskbar's or the window menu's Close) goes the
    // way of the close button: a download asks first, and the window stays unless the owner says
    // yes; a second request while the question is open asks nothing more.
    void closeEvent(QCloseEvent* event) override;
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
    bool m_closeApproved = false; // CloseNow was asked: the next close goes through
    bool m_askingToClose = false; // the question whether to close is open
    Picture* m_altTitleImage = nullptr;

    std::unique_ptr<VolumeEvents> m_volumeEvents;
    QSocketNotifier* m_volumeNotifier = nullptr;
    // A stick brings its disk and each partition as events of their own, a moment apart; they
    // are gathered into one rebuild of the list.
    QTimer m_driveRefresh;
};
