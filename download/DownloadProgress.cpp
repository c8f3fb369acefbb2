#include "DownloadProgress.h"

#include "TextFormat.h"

#include <algorithm>

using platform::Format;

void DownloadProgress::Start(uint64_t totalSize, uint32_t entryCount)
{
    m_totalSize = totalSize;
    m_entryCount = entryCount;
    m_doneBytes = 0;
    m_finishedEntries = 0;
    m_verifying = false;
    m_checked = false;
    m_paused = false;
    m_fileBytes = 0;
    m_fileCredit = 0;
    m_lastTickBytes = 0;
    m_work = std::make_shared<StickWork>();
    m_samples.clear();
    m_writeRate = 0;
    m_readRate = 0;
}

DownloadProgress::Credit DownloadProgress::CreditReport(const ProgressRecord& record)
{
    Credit credit;
    credit.firstOfFile = m_fileBytes == 0;
    credit.fileBarMax = record.total / 1024;
    const uint64_t total = m_totalSize;
    uint64_t done = m_doneBytes.load();
    if (done < total) {
        m_fileBytes += record.count;
        const uint64_t added = std::min<uint64_t>(record.count, total - done);
        done = m_doneBytes.fetch_add(added) + added;
        m_fileCredit += added;
    }
    credit.fileBarPos = m_fileBytes / 1024;
    if (record.total <= m_fileBytes) {
        m_fileBytes = 0;
        credit.fileComplete = true;
    }
    return credit;
}

void DownloadProgress::TakeBackFile()
{
    m_doneBytes.fetch_sub(std::min(m_fileCredit, m_doneBytes.load()));
    m_fileCredit = 0;
    m_fileBytes = 0;
}

void DownloadProgress::FinishEntry()
{
    m_fileCredit = 0;
    m_fileBytes = 0;
    ++m_finishedEntries;
}

void DownloadProgress::TakeBackFinished(uint64_t size)
{
    m_doneBytes.fetch_sub(std::min(size, m_doneBytes.load()));
    if (m_finishedEntries.load() > 0)
        --m_finishedEntries;
}

bool DownloadProgress::Complete() const
{
    return m_doneBytes.load() == m_totalSize.load() && m_finishedEntries.load() == m_entryCount.load();
}

DownloadProgress::Figures DownloadProgress::Count()
{
    return CountOf(m_doneBytes.load());
}

DownloadProgress::Figures DownloadProgress::CountOf(uint64_t done)
{
    Figures figures;
    const uint64_t total = m_totalSize;
    figures.complete = Complete();

    // Whole KiB on both sides, the product in 64 bits, the division in single precision. Below
    // one KiB in all there is nothing to divide by: 0 until the download is complete. Complete
    // and checked is exactly 100, which the division may miss by a rounding; anything short of it
    // is at most 99.9, which "%.01f" of 99.96 would round up to a 100.0 that is not true yet.
    const uint64_t totalKiB = total / 1024;
    const bool whole = figures.complete && m_checked.load();
    float percent = whole ? 100.0f : 0.0f;
    if (totalKiB != 0 && !whole)
        percent = std::min(static_cast<float>(done / 1024 * 100) / static_cast<float>(totalKiB), kMostBeforeComplete);
    figures.percentValue = percent;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        figures.percent = Format("%.01f", static_cast<double>(percent));
    }
    figures.totalBarPos = static_cast<uint32_t>(done / 1024);
    figures.remain = Format("%.2f / %.2f (GB)", static_cast<double>(platform::Gigabytes<float>(total - done)),
                            static_cast<double>(platform::Gigabytes<float>(total)));
    return figures;
}

void DownloadProgress::LearnRates(double seconds, double written, double read)
{
    // A stick either writes or reads at any one moment: where one of them filled the window, its
    // rate shows; where both shared it, the one known tells how much time the other took.
    constexpr double kAside = 8;
    if (written > 0 && read * kAside <= written) {
        m_writeRate = written / seconds;
    } else if (read > 0 && written * kAside <= read) {
        m_readRate = read / seconds;
    } else if (written > 0 && read > 0) {
        if (m_readRate > 0 && seconds - read / m_readRate > seconds / kAside)
            m_writeRate = written / (seconds - read / m_readRate);
        else if (m_writeRate > 0 && seconds - written / m_writeRate > seconds / kAside)
            m_readRate = read / (seconds - written / m_writeRate);
        else if (m_writeRate == 0)
            m_writeRate = (written + read) / seconds;
    }
}

std::optional<double> DownloadProgress::StickSeconds(double writes, double reads) const
{
    if (m_writeRate <= 0)
        return std::nullopt;
    // Until the stick has read for a while its reading is taken for twice its writing, as on
    // most sticks.
    const double readRate = m_readRate > 0 ? m_readRate : 2 * m_writeRate;
    return writes / m_writeRate + reads / readRate;
}

DownloadProgress::Figures DownloadProgress::Tick(std::chrono::steady_clock::time_point now)
{
    const uint64_t total = m_totalSize;
    const uint64_t done = m_doneBytes.load();
    Figures figures = CountOf(done);
    const StickWork& work = *m_work;
    // Every byte is in, and the stick is still being checked.
    const bool ending = work.ending.load() && done == total && !m_checked.load();

    // A count that went back (a file's credit taken back) starts the rates afresh from where it
    // now stands, rather than showing the difference as a speed.
    if (done < m_lastTickBytes)
        m_samples.clear();
    m_lastTickBytes = done;
    // So do a pause and a check of a file found on disk, which the rates are not to take in.
    if (m_paused || (m_verifying && !ending)) {
        m_samples.clear();
        return figures;
    }
    m_samples.push_back({now, done, work.written.load(), work.read.load()});
    while (m_samples.size() > 2 && now - m_samples[1].at >= kRateWindow)
        m_samples.pop_front();
    const Sample& first = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - first.at).count();
    if (seconds <= 0)
        return figures;
    const auto written = static_cast<double>(work.written.load() - first.written);
    const auto read = static_cast<double>(work.read.load() - first.read);
    LearnRates(seconds, written, read);
    const double fetched = static_cast<double>(done - first.done);
    const double speed = (ending ? written + read : fetched) / seconds;
    if (speed <= 0)
        return figures;
    figures.speed = Format("%.2f MB/Sec", speed / 1024.0 / 1024.0);

    // What the stick still has to do, and how long that takes beside what is left to fetch.
    const auto left = static_cast<double>(total - done);
    std::optional<double> stick;
    if (ending) {
        const auto writes = static_cast<double>(work.endWritesLeft.load());
        const auto reads = static_cast<double>(work.endReadsLeft.load());
        stick = StickSeconds(writes, reads);
        // Shown against the set's size, which the end's work may pass at its start.
        const uint64_t endLeft = std::min(static_cast<uint64_t>(writes + reads), total);
        figures.remain = Format("%.2f / %.2f (GB)", static_cast<double>(platform::Gigabytes<float>(endLeft)),
                                static_cast<double>(platform::Gigabytes<float>(total)));
    } else if (work.readingBack.load()) {
        const uint64_t readSoFar = work.read.load();
        stick = StickSeconds(left + static_cast<double>(work.scratchBytes.load()),
                             static_cast<double>(total > readSoFar ? total - readSoFar : 0));
    } else {
        stick = StickSeconds(left, 0);
    }
    const double fetch = fetched > 0 ? left / (fetched / seconds) : 0;
    const auto secondsLeft = static_cast<uint32_t>(std::min(std::max(fetch, stick.value_or(0)), 4e9));
    if (secondsLeft >= 3600) {
        const uint32_t hours = secondsLeft / 3600;
        figures.time = Format("%02d:%02d:%02d", static_cast<int>(hours),
                              static_cast<int>((secondsLeft - 3600 * hours) / 60), static_cast<int>(secondsLeft % 60));
    } else {
        figures.time =
            Format("%02d Min %02d Sec", static_cast<int>(secondsLeft / 60), static_cast<int>(secondsLeft % 60));
    }
    return figures;
}
