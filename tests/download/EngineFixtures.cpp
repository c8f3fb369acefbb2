/*
 * Supports download tests by recording what a download reports and comparing the resulting files
 * with the manifest. PageRun wires a DownloadSession to a RecordingPage through a task queue;
 * RunToEnd works that queue on the calling thread until the page hears that the worker ended.
 * Reports pass through Keep, which stores them and then calls the test's hook. The free functions
 * load the map set, build local paths and measure the destination.
 */
#include "EngineFixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

void RecordingPage::Keep(PageReport report)
{
    // Stored before the hook runs, so the hook finds the current report last in Reports(). The
    // reference it gets points into the vector and may dangle after the next push_back, so a hook
    // that needs the report later must copy it.
    m_reports.push_back(report);
    if (onReport)
        onReport(m_reports.back());
}

void RecordingPage::OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit)
{
    PageReport report;
    report.kind = PageReport::Kind::Progress;
    report.record = record;
    report.credit = credit;
    Keep(report);
}

void RecordingPage::OnDownloadError(const std::string& text)
{
    // The braces fill kind, text, record, credit and exitCode by position, so reordering
    // PageReport's members would break this.
    Keep({PageReport::Kind::Error, text, {}, {}, 0});
}

void RecordingPage::OnDownloadLog(const std::string& text)
{
    Keep({PageReport::Kind::Log, text, {}, {}, 0});
}

void RecordingPage::OnLocalFailure(LocalFailure failure, const std::string& text)
{
    PageReport report;
    report.kind = PageReport::Kind::LocalFailure;
    report.text = text;
    report.failure = failure;
    Keep(report);
}

void RecordingPage::OnCheckingStick(uint64_t read, uint64_t total)
{
    PageReport report;
    report.kind = PageReport::Kind::CheckingStick;
    report.read = read;
    report.total = total;
    Keep(report);
}

void RecordingPage::OnFlushingStick(bool on)
{
    PageReport report;
    report.kind = PageReport::Kind::Flushing;
    report.on = on;
    Keep(report);
}

void RecordingPage::OnWorkerEnded(int exitCode)
{
    // Set before Keep, so a hook on the Ended report already sees Ended() true and the final exit
    // code.
    m_ended = true;
    m_exitCode = exitCode;
    Keep({PageReport::Kind::Ended, {}, {}, {}, exitCode});
}

std::vector<std::string> RecordingPage::Texts(PageReport::Kind kind) const
{
    std::vector<std::string> texts;
    for (const auto& report : m_reports)
        if (report.kind == kind)
            texts.push_back(report.text);
    return texts;
}

std::vector<PageReport> RecordingPage::ProgressOf(std::string_view name) const
{
    std::vector<PageReport> reports;
    for (const auto& report : m_reports)
        if (report.kind == PageReport::Kind::Progress && name == report.record.name)
            reports.push_back(report);
    return reports;
}

UpdateInfo LoadMapSet(const DemoService& demo, const std::string& filesUrl)
{
    UpdateInfo info;
    // On a nonzero result info goes back without the host, src and ver assigned below.
    if (info.LoadManifest(demo.LocalMapFile("data.json")) != 0)
        return info;
    info.VehicleInfo.host = filesUrl;
    info.VehicleInfo.src = std::string(demo::kMapSrc);
    info.VehicleInfo.ver = std::string(demo::kMapVer);
    return info;
}

size_t RequestsOnceStill(const DemoService& service)
{
    return CountOnceStill([&] { return service.Requests().size(); },
                          [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
}

std::string SlashedPath(std::string_view manifestPath)
{
    std::string path(manifestPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string LocalPathOf(const std::string& dest, std::string_view manifestPath)
{
    return dest + "/" + SlashedPath(manifestPath);
}

std::string DifferenceFromManifest(const UpdateInfo& info, const std::string& dest)
{
    if (info.FileCount == 0 && !info.list)
        return {};
    for (uint32_t i = 0; i < info.FileCount; ++i) {
        const ManifestEntry& entry = info.list[i];
        const std::string local = LocalPathOf(dest, entry.path);
        if (entry.isFolder) {
            if (!std::filesystem::is_directory(local))
                return "no folder " + local;
            continue;
        }
        // Size is compared before the digest, so a file cut short is reported with its byte count
        // and is not hashed.
        if (FileSize(local) != static_cast<uint32_t>(entry.size))
            return local + " has " + std::to_string(FileSize(local)) + " bytes";
        if (Md5OfFile(local) != Lower(entry.md5))
            return local + " has the wrong digest";
    }
    return {};
}

PageRun::PageRun(const UpdateInfo& info_, std::string dest_, DownloadSession::Tuning tuning_)
    : info(info_), dest(std::move(dest_)), tuning(tuning_)
{
}

void PageRun::Start()
{
    // The counters get their totals before the session that is handed them exists.
    progress.Start(info.TotalSize, info.FileCount);
    session = std::make_unique<DownloadSession>(info, dest, progress, page, queue.Dispatcher(), tuning);
}

int PageRun::RunToEnd()
{
    // Ended() turns true inside a queued report, so the condition can only change while this loop
    // handles tasks.
    queue.RunUntil([this] { return page.Ended(); });
    return page.ExitCode();
}

uint64_t BytesOnDisk(const std::string& folder)
{
    uint64_t bytes = 0;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty walk and a result of 0
    // instead of an exception.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder, error))
        if (item.is_regular_file(error))
            bytes += item.file_size(error);
    return bytes;
}
