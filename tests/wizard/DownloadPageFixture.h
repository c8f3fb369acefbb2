#pragma once

#include "CStep5Dlg.h"
#include "LogindMock.h"
#include "LoopStick.h"
#include "WizardFixture.h"

#include <cstddef>
#include <functional>
#include <string>

inline const std::string kDone = "다운로드가 완료되었습니다";
inline const std::string kExitQuestion = "다운로드 중입니다. 프로그램을 종료하시겠습니까?";

// The wizard driven to its download page against the demo service, with a fake logind.
class DownloadPageTest : public WizardTest {
protected:
    explicit DownloadPageTest(const DemoService::Options& service = {}) : WizardTest(service) {}

    // From the vehicle number to page 5, skipping the format, into the test's destination.
    CStep5Dlg& Download(const std::string& vin, bool exitWhenDone = false, bool shutdownWhenDone = false);
    CStep5Dlg& DownloadInto(const std::string& folder, const std::string& vin, bool exitWhenDone = false,
                            bool shutdownWhenDone = false);

    // Until the download completes or a message box is shown.
    bool WaitForCompletion(CStep5Dlg& page);

    // The request for the zip of codes of the vehicle that has them, and where the service keeps it.
    static std::string ArchiveTarget();
    std::string ArchiveOnService() const;
    // The download of the vehicle with codes onto stick, made to write 2 MiB a second, up to the
    // moment everything written is being sent on to it, "USB 메모리에 저장하는 중입니다...": codes
    // of 8 MiB, which the ext4 on it holds in its cache until the flush and which take it about
    // four seconds. There the stick stands still, so that the flush lasts until LetTheFlushEnd
    // whatever the test and the machine do meanwhile. The codes' size goes into codes; nullptr
    // when the download never gets there.
    CStep5Dlg* DownloadUntilASlowFlush(const LoopStick& stick, uint64_t& codes);
    // The stick takes the rest.
    bool LetTheFlushEnd(const LoopStick& stick);
    // The owner asks to close through close (the close button, or the desktop's way) and answers
    // yes while that stick takes what is left: the window stays, saying so, until the flush has
    // ended, and closes then; by then the codes are on the device below the file system's cache.
    void ExpectClosedOnceTheStickHasEverything(const CStep5Dlg& page, const LoopStick& stick, uint64_t codes,
                                               const std::function<void()>& close);
    // The map set's bytes, as the demo's manifest gives them.
    uint64_t MapSetBytes() const;

    // Every file of the manifest lies in the destination with its digest.
    void ExpectEveryFileExact(const std::string& folder) const;

    // Requests for map files so far; the window's web views ask the service for pages too.
    size_t MapFileRequests() const;
    // The same once they have stood still, the window handling its events meanwhile: those on
    // their way when the download held are in it.
    size_t MapFileRequestsOnceStill() const;
    // Completion reports the service has received.
    size_t Reports() const { return demo.Reports().size(); }

    // The activity log as written so far.
    std::string LogText() const;

    // How DownloadInto has the page download.
    DownloadSession::Tuning tuning = kPageTestTuning;
    LogindMock logind;
    TempDir destination;
    TempDir logFolder;
};

// A host slow enough that the stick can be pulled, or the page looked at, while a file arrives.
class PacedDownloadPageTest : public DownloadPageTest {
protected:
    static DemoService::Options Paced();
    PacedDownloadPageTest() : DownloadPageTest(Paced()) {}
};
