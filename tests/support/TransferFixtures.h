#pragma once

#include "DemoService.h"
#include "HttpClient.h"
#include "NginxServer.h"
#include "ProgressTarget.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// MD5 of a file as lower-case hex, computed with OpenSSL: an oracle independent of the program.
std::string Md5OfFile(const std::string& path);
std::string Lower(std::string text);

// Size and digest (lower-case) of a map-set file as the demo's data.json lists them.
struct ManifestFile {
    uint64_t size = 0;
    std::string md5;
};
ManifestFile ManifestEntryOf(const DemoService& demo, std::string_view relative);

// Downloads url into the file at path as the program does, through a StickFile opened at offset.
// A file that cannot be opened gives CURLE_WRITE_ERROR before any request, as the program's
// callers do.
int32_t DownloadToFile(HttpClient& client, const std::string& url, const std::string& path, uint64_t offset,
                       const ProgressTarget* target);

// A count of what keeps coming, such as the requests that reached a service, once it has stood
// still for 300 ms (at most 30 s), waiting through wait: what was already on its way is in it,
// however long a loaded machine takes to hand it over.
size_t CountOnceStill(const std::function<size_t()>& count, const std::function<void(std::chrono::milliseconds)>& wait);

uint64_t FileSize(const std::string& path); // 0 when missing
bool FileExists(const std::string& path);
std::string FirstBytes(const std::string& path, uint64_t count);

// Keeps every progress record, tells how it came (sent or posted) and on which thread, and
// runs an optional hook inside the call, where a test can set an event at a chosen moment.
class RecordingReceiver final : public ProgressReceiver {
public:
    struct Entry {
        ProgressRecord record;
        bool sent;
        std::thread::id thread;
    };

    std::function<void(uint64_t bytesSoFar)> onRecord;

    void SendProgress(std::unique_ptr<ProgressRecord> record) override { Keep(std::move(record), true); }
    void PostProgress(std::unique_ptr<ProgressRecord> record) override { Keep(std::move(record), false); }

    std::vector<Entry> Entries() const;
    uint64_t Bytes() const;

private:
    void Keep(std::unique_ptr<ProgressRecord> record, bool sent);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_bytes = 0;
};

// A TCP listener on 127.0.0.1 that never accepts and never says a word: up to backlog
// connections wait in its queue, and the kernel leaves later ones unanswered.
class SilentListener final {
public:
    explicit SilentListener(int backlog);
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener();

    // "http://127.0.0.1:PORT", or empty when the listener could not be made.
    const std::string& Url() const { return m_url; }
    // Takes up room in the queue, as a client that never gives up would.
    void FillQueue(int connections);
    // A connection waits in the queue: a client has reached the listener.
    bool Reached() const;

private:
    int m_fd = -1;
    std::string m_url;
    std::vector<int> m_fillers;
};

// A file host under test: the demo service, or nginx serving the demo's data folder.
class FileHost {
public:
    virtual ~FileHost() = default;

    // Empty when the host is up; otherwise why it is not.
    virtual std::string Problem() const = 0;
    // The file host's address as the vehicle reply names it (the map set lies below it).
    virtual std::string FilesUrl() const = 0;
    // URL of a map-set file.
    virtual std::string MapUrl(std::string_view relative) const = 0;
    // URL of a map-set file on a host that answers every request with the whole file.
    virtual std::string RangeIgnoringMapUrl(std::string_view relative) = 0;

    const DemoService& Demo() const { return m_demo; }

protected:
    DemoService m_demo;
};

enum class HostKind { Demo, Nginx };
std::unique_ptr<FileHost> StartFileHost(HostKind kind);
std::string HostName(HostKind kind);
void PrintTo(HostKind kind, std::ostream* out);
