#pragma once

#include "ProgressTarget.h"
#include "StickWork.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

// The download page's counters and what its bars and texts show, without any widget: the page
// hosts the widgets and puts in them what this class returns.
//
// The counting never counts a byte twice: the current file's credit is kept apart until the
// worker finishes the entry, and every way a file can lose its bytes (a transfer error, a
// transfer ended by the pause event, a failed check) takes that credit back whole, so that
// DoneBytes() stays at most the finished files' sizes plus the current file's bytes on disk.
//
// Threads: the report handlers (CreditReport, TakeBackFile, FinishEntry, TakeBackFinished) and
// Tick run on the page's thread; SetVerifying comes from the worker, SetPaused from whoever
// pauses; every reader may be on any thread.
class DownloadProgress final {
public:
    // What a credited report asks the page to show.
    struct Credit {
        bool firstOfFile = false;  // set the file bar's range to 0 .. fileBarMax, show the name
        bool fileComplete = false; // show the name followed by kVerifyingSuffix
        uint32_t fileBarMax = 0;   // KiB of the whole file
        uint32_t fileBarPos = 0;   // KiB credited to the current file
    };

    // What one timer tick shows. Texts that are absent keep what they showed before. The
    // percentage, the overall bar and the remaining size always describe the same count.
    struct Figures {
        std::optional<std::string> percent; // "%.01f" of percentValue, when it changed
        float percentValue = 0.0f;          // the share of the total counted, 0 to 100; 100 only once checked
        uint32_t totalBarPos = 0;           // KiB counted, for the overall bar
        std::string remain;                 // remaining and total size in GB
        std::optional<std::string> speed;   // MB per second over the last sample
        std::optional<std::string> time;    // remaining time at that speed
        // Show kCompleteText, stop the timer and run the completion actions.
        bool complete = false;
    };

    static constexpr const char* kVerifyingSuffix = " 무결성 검사중";
    static constexpr const char* kNetworkErrorText = "넷트워크 에러가 발생하여 재시도중입니다.";
    static constexpr const char* kCompleteText = "다운로드 완료";
    static constexpr const char* kDownloadingText = "다운로드 중...";
    static constexpr const char* kCheckingStickText = "USB 메모리를 확인하는 중입니다...";
    static constexpr const char* kSavingText = "USB 메모리에 저장하는 중입니다...";

    // A new download of entryCount manifest entries with totalSize bytes: every counter back
    // to 0 and not paused. The percentage last shown is kept, as the page's text is.
    void Start(uint64_t totalSize, uint32_t entryCount);

    // A progress report, from a chunk written or a file found on disk. Credits stop at the
    // total size.
    Credit CreditReport(const ProgressRecord& record);

    // The current file's credit goes: after a transfer error, a transfer ended by the pause
    // event, or a check that failed. Its bytes will be counted again as they come back.
    void TakeBackFile();

    // The worker has finished the current entry; its credit stays for good.
    void FinishEntry();

    // A finished file of size bytes is to be written again (it came back wrong from the stick):
    // it no longer counts, neither its bytes nor its entry.
    void TakeBackFinished(uint64_t size);

    // The timer routine's figures, about once a second. The speed and the remaining time come from
    // the rates of the last seconds, the network's and the stick's (writing and reading apart),
    // and the time counts what the stick still has to do besides taking what is left to fetch:
    // read back everything written, and at the end write its scratch and read the rest; during
    // the end the speed is the stick's, and the remaining size what the end still has to move.
    Figures Tick(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The percentage, the overall bar and the remaining size of the count as it stands now, for a
    // count that changed between two ticks; no speed and no time.
    Figures Count();

    // Every file counted came back from the stick as written: only then is a complete count shown
    // as 100.0, and before that at most 99.9, so that the page never says 100 while the stick may
    // still be found to have lost something.
    void SetChecked(bool checked) { m_checked.store(checked); }

    // Where the pass tells what it does to the stick; a new one with every Start.
    const std::shared_ptr<StickWork>& Work() const { return m_work; }

    void SetVerifying(bool verifying) { m_verifying.store(verifying); }
    bool Verifying() const { return m_verifying.load(); }
    void SetPaused(bool paused) { m_paused.store(paused); }
    bool Paused() const { return m_paused.load(); }

    uint64_t TotalSize() const { return m_totalSize.load(); }
    uint64_t DoneBytes() const { return m_doneBytes.load(); }
    uint32_t FinishedEntries() const { return m_finishedEntries.load(); }

    // Every byte counted and every entry finished: a total that the files reach before their
    // last entry is done does not end the download early.
    bool Complete() const;

private:
    static constexpr float kMostBeforeComplete = 99.9f;
    // How far back the rates look: long enough that the stick's writes, which leave the PC in
    // steps of several MiB, count at their pace, short enough to follow a change of it.
    static constexpr std::chrono::seconds kRateWindow {8};

    // What was counted at one tick.
    struct Sample {
        std::chrono::steady_clock::time_point at;
        uint64_t done = 0;
        uint64_t written = 0;
        uint64_t read = 0;
    };

    Figures CountOf(uint64_t done);
    // Learns the stick's write and read rates from the window's samples.
    void LearnRates(double seconds, double written, double read);
    // Seconds the stick needs for writes and reads bytes more, at the rates learnt; none while
    // they are unknown.
    std::optional<double> StickSeconds(double writes, double reads) const;

    std::atomic<uint64_t> m_totalSize {0};
    std::atomic<uint32_t> m_entryCount {0};
    std::atomic<uint64_t> m_doneBytes {0};
    std::atomic<uint32_t> m_finishedEntries {0};
    std::atomic<bool> m_verifying {false};
    std::atomic<bool> m_checked {false};
    std::atomic<bool> m_paused {false};

    // Page thread only.
    uint32_t m_fileBytes = 0;  // credited to the current file; 0 again once its bytes are all in
    uint64_t m_fileCredit = 0; // what the current file added to m_doneBytes until it is finished
    uint64_t m_lastTickBytes = 0;
    float m_lastPercent = -1.0f; // none shown yet
    std::shared_ptr<StickWork> m_work = std::make_shared<StickWork>();
    std::deque<Sample> m_samples;
    double m_writeRate = 0; // bytes a second, once known
    double m_readRate = 0;
};
