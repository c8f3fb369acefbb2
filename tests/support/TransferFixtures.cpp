/*
 * Gives transfer tests what they measure against: digests and sizes of files, manifest entries, a
 * listener that stays silent, a recorder of progress and hosts that serve the same map files.
 * StartFileHost hides behind FileHost whether the demo service or nginx answers; both kinds hold a
 * demo service, whose data folder and paths they share. RecordingReceiver guards its records with
 * a mutex, so a test can read them while other threads deliver more.
 */
#include "TransferFixtures.h"

#include "StickFile.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

// A file that cannot be opened gives an empty string, which no digest equals.
std::string Md5OfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr);
    // Not a fresh MiB per file: the tests digest tens of thousands of small files.
    std::array<char, 1 << 16> block;
    // The last block is usually short and makes read fail, so gcount has to let it through: a file
    // of 70000 bytes comes as 65536 and then 4464. The next read gets nothing and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        EVP_DigestUpdate(digest.get(), block.data(), static_cast<size_t>(in.gcount()));
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        // The upper four bits come first, so the byte 0xa7 becomes "a7".
        hex += kHex[value[i] >> 4];
        hex += kHex[value[i] & 0x0f];
    }
    return hex;
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, which a plain char can have, so the characters are
    // taken as unsigned.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ManifestFile ManifestEntryOf(const DemoService& demo, std::string_view relative)
{
    Json::Value root;
    std::istringstream text(ReadFile(demo.LocalMapFile("data.json")));
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &root, nullptr))
        return {};
    // Goes down from "list" by one member for each part of the path. Looking up a missing name
    // adds a null member, so an unknown path ends as size 0 with an empty digest.
    const Json::Value* node = &root["list"];
    for (const auto& part : std::filesystem::path(relative))
        node = &(*node)[part.string()];
    ManifestFile file;
    // "value" is an array with the size first and the digest second.
    file.size = (*node)["value"][0].asUInt64();
    file.md5 = Lower((*node)["value"][1].asString());
    return file;
}

int32_t DownloadToFile(HttpClient& client, const std::string& url, const std::string& path, uint64_t offset,
                       const ProgressTarget* target)
{
    StickFile file;
    if (file.Open(path, offset) != 0)
        return CURLE_WRITE_ERROR;
    return client.DownloadFile(url, file, target);
}

SilentListener::SilentListener(int backlog)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one at bind, and getsockname reads it
    // back. If any step fails, m_url stays empty.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_fd, backlog) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

SilentListener::~SilentListener()
{
    for (const int fd : m_fillers)
        ::close(fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

void SilentListener::FillQueue(int connections)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    for (int i = 0; i < connections; ++i) {
        // Non-blocking, so that connect returns at once even when the queue is full and the kernel
        // leaves the attempt unanswered; its result does not matter here. The sockets stay open
        // until the destructor, as closing them would stop the attempts.
        m_fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(m_fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
}

bool SilentListener::Reached() const
{
    // A listening socket is readable while a connection waits to be accepted, and the timeout of 0
    // only looks. Connections made by FillQueue count too, so after it this no longer tells that a
    // client came.
    pollfd listening {m_fd, POLLIN, 0};
    return ::poll(&listening, 1, 0) == 1 && (listening.revents & POLLIN) != 0;
}

size_t CountOnceStill(const std::function<size_t()>& count, const std::function<void(std::chrono::milliseconds)>& wait)
{
    constexpr std::chrono::milliseconds kStill(300);
    size_t seen = count();
    // Two equal counts in a row end the loop: 3, 5, 5 gives 5 after two waits. 100 looks of 300 ms
    // make the limit of 30 s, after which the last count is returned though it may still be
    // rising.
    for (int looks = 0; looks < 100; ++looks) {
        wait(kStill);
        const size_t now = count();
        if (now == seen)
            break;
        seen = now;
    }
    return seen;
}

uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string FirstBytes(const std::string& path, uint64_t count)
{
    // The whole file is read before it is cut, so this suits small files; a file shorter than
    // count comes back whole.
    return ReadFile(path).substr(0, static_cast<size_t>(count));
}

std::vector<RecordingReceiver::Entry> RecordingReceiver::Entries() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

uint64_t RecordingReceiver::Bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

void RecordingReceiver::Keep(std::unique_ptr<ProgressRecord> record, bool sent)
{
    uint64_t bytes = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_bytes += record->count;
        // The total is taken under the lock, so the hook gets the sum up to and including its own
        // record even if another thread adds one right after.
        bytes = m_bytes;
        m_entries.push_back({*record, sent, std::this_thread::get_id()});
    }
    // Runs after the lock is released, because a hook that calls Entries or Bytes would otherwise
    // wait for itself.
    if (onRecord)
        onRecord(bytes);
}

namespace {

class DemoFileHost final : public FileHost {
public:
    std::string Problem() const override
    {
        return m_demo.Running() ? std::string() : "the demo service did not start: " + m_demo.StartupLog();
    }

    std::string FilesUrl() const override { return m_demo.FileHostUrl(); }

    std::string MapUrl(std::string_view relative) const override
    {
        return m_demo.BaseUrl() + DemoService::MapPath(relative);
    }

    std::string RangeIgnoringMapUrl(std::string_view relative) override
    {
        // The fault is tied to the map path, and the URL returned is the same one that MapUrl
        // gives.
        m_demo.SetFault(DemoService::MapPath(relative), DemoService::Fault::IgnoreRange());
        return MapUrl(relative);
    }
};

// nginx with the demo's data folder as its root; under /whole/ it answers without ranges.
class NginxFileHost final : public FileHost {
public:
    // m_demo belongs to the base class, so it is built before m_nginx and outlives it; that is why
    // its data folder can be named in the configuration here.
    NginxFileHost()
        : m_nginx({m_demo.DataFolder(),
                   "    location /whole/ { alias " + m_demo.DataFolder() + "/; max_ranges 0; }", "", ""})
    {
    }

    std::string Problem() const override
    {
        // Asked first, so that a machine without nginx is told apart from an nginx that failed to
        // start.
        if (NginxServer::Binary().empty())
            return "nginx is not installed";
        return m_nginx.Running() ? std::string() : "nginx did not start: " + m_nginx.ErrorLog();
    }

    std::string FilesUrl() const override { return m_nginx.BaseUrl() + std::string(demo::kFilesPath); }

    std::string MapUrl(std::string_view relative) const override
    {
        return m_nginx.BaseUrl() + DemoService::MapPath(relative);
    }

    std::string RangeIgnoringMapUrl(std::string_view relative) override
    {
        // The alias replaces /whole/ with the data folder, so this leads to the same file as
        // MapUrl, only without ranges.
        return m_nginx.BaseUrl() + "/whole" + DemoService::MapPath(relative);
    }

private:
    NginxServer m_nginx;
};

}  // namespace

std::unique_ptr<FileHost> StartFileHost(HostKind kind)
{
    if (kind == HostKind::Demo)
        return std::make_unique<DemoFileHost>();
    return std::make_unique<NginxFileHost>();
}

std::string HostName(HostKind kind)
{
    return kind == HostKind::Demo ? "Demo" : "Nginx";
}

// GoogleTest finds this function by its name and parameters when it prints a HostKind, so messages
// show Demo or Nginx instead of a bare value.
void PrintTo(HostKind kind, std::ostream* out)
{
    *out << HostName(kind);
}
