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

DownloadProgress::Figures DownloadProgress::Tick()
{
    const uint64_t total = m_totalSize;
    const uint64_t done = m_doneBytes.load();
    Figures figures = CountOf(done);
    const uint64_t remaining = total - done;

    // A count that went back (a file's credit taken back) starts the next sample from where
    // it now stands, rather than showing the wrapped difference as a speed.
    if (done < m_lastTickBytes)
        m_lastTickBytes = done;
    const auto sample = static_cast<uint32_t>(static_cast<uint32_t>(done) - static_cast<uint32_t>(m_lastTickBytes));
    if (!m_paused && sample != 0 && !m_verifying) {
        figures.speed = Format("%.2f MB/Sec", static_cast<double>(static_cast<float>(sample) / 1024.0f / 1024.0f));
        m_lastTickBytes = done;
        const auto seconds = static_cast<uint32_t>(remaining / sample);
        if (seconds >= 3600) {
            const uint32_t hours = seconds / 3600;
            figures.time = Format("%02d:%02d:%02d", static_cast<int>(hours),
                                  static_cast<int>((seconds - 3600 * hours) / 60), static_cast<int>(seconds % 60));
        } else {
            figures.time = Format("%02d Min %02d Sec", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
        }
    }
    return figures;
}
