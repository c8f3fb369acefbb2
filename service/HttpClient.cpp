#include "HttpClient.h"

#include "AutoResetEvent.h"
#include "BodySink.h"
#include "SuspendGate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Only the web protocols: the file host's address comes from a server reply, and another
// scheme (file:, smb:, ...) must not turn a download into something else.
constexpr const char* kProtocols = "http,https";
constexpr long kMaxRedirections = 10;

bool IsHttps(const std::string& url)
{
    return url.size() >= 6 && ::strncasecmp(url.c_str(), "https:", 6) == 0;
}

// How long no body byte must have come before the transfer-info callback, rather than the next
// chunk, looks at the events: long enough that it never runs between the chunks of a flowing
// transfer, nor after its last one.
constexpr auto kQuietSpell = std::chrono::milliseconds(500);

// libcurl's verbose trace is wanted only when chasing a transfer problem: one line per header
// of every map file would bury everything else on stderr.
long VerboseWanted()
{
    const char* value = std::getenv("TOVEK_CURL_VERBOSE");
    return value && *value && std::strcmp(value, "0") != 0 ? 1L : 0L;
}

// The cancel and pause events of one transfer, what stopped it, and how far its body has come.
struct TransferControl {
    CURL* curl = nullptr;
    const ProgressTarget* target = nullptr;
    int32_t abortStatus = 0;
    uint64_t bodyBytes = 0;
    // Once the whole body is in, the transfer ends with 0 and leaves the events for the next
    // test: a pause or cancel set at that moment must not undo a finished file.
    bool bodyComplete = false;
    // When no byte has come for this long the transfer ends as timed out; zero: never.
    Clock::duration noDataLimit {};
    bool timedOut = false;
    // When the last byte came; time held at the gate does not count as waiting for data.
    Clock::time_point lastArrival = Clock::now();

    // Passes the gate, then tests the cancel (and the stop test) and the pause event without
    // waiting; cancel wins and leaves the pause event as it is. The gate comes first so that a
    // pause freezes the transfer in place; a pause event found just as the gate closed freezes it
    // too, since the owner closed the gate with it, and only a pause without the gate ends the
    // transfer.
    bool StopRequested()
    {
        if (!target)
            return false;
        PassGate();
        if (!CancelRequested() && target->pauseEvent && target->pauseEvent->TestAndClear() && !PassGate())
            abortStatus = HttpClient::kPaused;
        return abortStatus != 0;
    }

    // Tests the cancel event and the stop test alone, without waiting at the gate.
    bool CancelRequested()
    {
        if (target && ((target->cancelEvent && target->cancelEvent->TestAndClear()) || (target->stop && target->stop())))
            abortStatus = HttpClient::kCancelled;
        return abortStatus == HttpClient::kCancelled;
    }

    // True when the gate held the transfer; time held does not count as waiting for data.
    bool PassGate()
    {
        if (!target->gate)
            return false;
        const auto start = Clock::now();
        const bool held = target->gate->Pass();
        lastArrival += Clock::now() - start;
        return held;
    }

    // Called with every chunk as it arrives, before it is written.
    void NoteBody(size_t received)
    {
        bodyBytes += received;
        lastArrival = Clock::now();
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        bodyComplete = length >= 0 && bodyBytes >= static_cast<uint64_t>(length);
    }

    // Writes out what arrived but is not written yet, once the transfer has gone quiet; false
    // when the events stopped it first.
    virtual bool WriteGathered() { return true; }

    // The transfer's result: a stop by an event or by the no-data limit is reported as such,
    // not as the library's abort.
    int32_t Result(CURLcode code) const
    {
        if (code == CURLE_OK)
            return 0;
        if (abortStatus != 0)
            return abortStatus;
        return timedOut ? CURLE_OPERATION_TIMEDOUT : static_cast<int32_t>(code);
    }
};

// Called by libcurl many times a second, also while nothing arrives. It looks at the cancel
// event every time, and at the pause event only when nothing has arrived for a while, so that a
// stalled or unanswered transfer still notices both while a flowing one pauses only before a
// block is written; and only then does the no-data limit run out.
int PollWhileWaiting(void* control, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<TransferControl*>(control);
    if (transfer.bodyComplete)
        return 0;
    // A cancel does not wait for a block to fill: a host that trickles a byte now and then would
    // hold it without end.
    if (transfer.CancelRequested())
        return 1;
    if (Clock::now() - transfer.lastArrival < kQuietSpell)
        return 0;
    // What came before the silence is on disk and counted while the transfer waits for more.
    if (!transfer.WriteGathered() || transfer.StopRequested())
        return 1;
    transfer.timedOut = transfer.noDataLimit != Clock::duration::zero()
                        && Clock::now() - transfer.lastArrival >= transfer.noDataLimit;
    return transfer.timedOut ? 1 : 0;
}

void WatchEvents(CURL* curl, TransferControl& control)
{
    control.curl = curl;
    if (!control.target && control.noDataLimit == Clock::duration::zero())
        return;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, PollWhileWaiting);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &control);
}

bool IsRedirection(CURL* curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 300 && status < 400;
}

// The chunk's record: the transfer's own record with this chunk's count.
std::unique_ptr<ProgressRecord> ChunkRecord(const ProgressRecord& transfer, size_t count)
{
    auto record = std::make_unique<ProgressRecord>(transfer);
    record->count = static_cast<uint32_t>(count);
    return record;
}

// --- FetchToBuffer ---

struct ReplyBuffer {
    char* buffer;
    uint32_t& length;
    uint32_t capacity;
};

size_t WriteToBuffer(char* data, size_t, size_t size, void* userdata)
{
    auto& reply = *static_cast<ReplyBuffer*>(userdata);
    const size_t room = reply.capacity > reply.length + 1u ? reply.capacity - reply.length - 1u : 0u;
    const size_t taken = std::min(size, room);
    std::memcpy(reply.buffer + reply.length, data, taken);
    reply.length += static_cast<uint32_t>(taken);
    return taken == size ? size : CURL_WRITEFUNC_ERROR;
}

// --- DownloadFile ---

// A file's body is gathered into blocks of the receive buffer's size and each block handed to the
// sink and reported once: libcurl hands over a few KiB at a time, and a write, a digest update and
// a hand-over to the page for each of those would cost more than the transfer.
struct DownloadContext : TransferControl {
    BodySink* sink = nullptr;
    uint64_t startOffset = 0;
    bool replyChecked = false;
    // A resume answered by anything but the rest of the file: refused before a byte is stored.
    bool rangeRefused = false;
    // More body than the caller allows: refused from the first byte past it.
    bool tooLong = false;
    int localError = 0;
    ProgressRecord record; // name and total of every block's record

    // The block being gathered, and the other one, which the sink may still be reading.
    char* block = nullptr;
    char* spare = nullptr;
    size_t gathered = 0;

    // Takes in one chunk from libcurl, handing over every block it fills; false when the events
    // stopped the transfer, the body is too long or the sink failed.
    bool Gather(const char* data, size_t size)
    {
        NoteBody(size);
        if (target && target->maxBytes != 0 && bodyBytes > target->maxBytes) {
            tooLong = true;
            return false;
        }
        while (size > 0) {
            const size_t taken = std::min(size, static_cast<size_t>(HttpClient::kReceiveBufferSize) - gathered);
            std::memcpy(block + gathered, data, taken);
            gathered += taken;
            data += taken;
            size -= taken;
            if (gathered == HttpClient::kReceiveBufferSize && !HandOver(true))
                return false;
        }
        // The last block goes out as soon as it is complete, not when libcurl returns.
        return !bodyComplete || HandOver(true);
    }

    bool WriteGathered() override { return HandOver(true); }

    // Hands the gathered bytes to the sink and reports them, testing the events first when asked.
    // False when they stopped the transfer or the sink failed.
    bool HandOver(bool testEvents)
    {
        if (gathered == 0)
            return true;
        if (testEvents && StopRequested())
            return false;
        localError = sink->Take(block, gathered);
        if (localError != 0)
            return false;
        if (target && target->receiver)
            target->receiver->SendProgress(ChunkRecord(record, gathered));
        // The sink may read the block until the next hand-over; the next one is gathered aside.
        std::swap(block, spare);
        gathered = 0;
        return true;
    }
};

// True when a file resumed from startOffset is answered with the whole file (200) or with the
// range refused (416) instead of the rest.
bool RangeRefused(CURL* curl, uint64_t startOffset)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return startOffset != 0 && (status == 200 || status == 416);
}

size_t WriteToSink(char* data, size_t, size_t size, void* userdata)
{
    auto& context = *static_cast<DownloadContext*>(userdata);
    // A redirection's page is not the file; it is refused before anything of it is stored.
    if (!context.replyChecked) {
        if (IsRedirection(context.curl))
            return CURL_WRITEFUNC_ERROR;
        context.rangeRefused = RangeRefused(context.curl, context.startOffset);
        if (context.rangeRefused)
            return CURL_WRITEFUNC_ERROR;
        context.replyChecked = true;
    }
    return context.Gather(data, size) ? size : CURL_WRITEFUNC_ERROR;
}

// --- DownloadFileInet ---

struct InetContext : TransferControl {
    const std::string* localPath = nullptr;
    std::FILE* file = nullptr;
    int32_t refusal = 0; // why the reply was not taken, once the write callback refused it
    ProgressRecord record; // name of every chunk's record; the total comes with the reply

    // 0 when the reply is one to store: 200 or 206 with a non-empty Content-Length.
    int32_t CheckReply()
    {
        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (status != 200 && status != 206)
            return static_cast<int32_t>(status);
        if (length < 0)
            return CURLE_WEIRD_SERVER_REPLY;
        if (length == 0)
            return CURLE_GOT_NOTHING;
        record.total = static_cast<uint32_t>(length);
        return 0;
    }

    // The file is opened only for a reply worth storing, and emptied then: the body is the whole
    // file, and old bytes in front of it would spoil it.
    int32_t OpenFile()
    {
        if (const int32_t refused = CheckReply())
            return refused;
        file = std::fopen(localPath->c_str(), "wbe");
        return file ? 0 : CURLE_WRITE_ERROR;
    }
};

size_t WriteInetChunk(char* data, size_t, size_t size, void* userdata)
{
    auto& context = *static_cast<InetContext*>(userdata);
    if (context.StopRequested())
        return CURL_WRITEFUNC_ERROR;
    if (!context.file) {
        context.refusal = context.OpenFile();
        if (context.refusal != 0)
            return CURL_WRITEFUNC_ERROR;
    }
    const size_t written = std::fwrite(data, 1, size, context.file);
    context.NoteBody(written);
    if (context.target && context.target->receiver && written > 0)
        context.target->receiver->PostProgress(ChunkRecord(context.record, written));
    return written;
}

}  // namespace

HttpClient::HttpClient()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_hInternet = curl_easy_init();
    m_pCurl = curl_easy_init();
}

HttpClient::~HttpClient()
{
    if (m_hInternet)
        curl_easy_cleanup(m_hInternet);
    if (m_pCurl)
        curl_easy_cleanup(m_pCurl);
}

void HttpClient::ApplyServiceOptions(CURL* curl, const std::string& url) const
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_VERBOSE, VerboseWanted());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "TOVEK");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
    // A request that set out over https must not be carried on in the clear: the vehicle number
    // would cross the network readable, and anyone on the path could swap the installer.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : kProtocols);
    if (!m_caBundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caBundle.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirections);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeoutMs));
    // The receive time-out: the transfer ends once no byte has come for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(m_timeoutMs / 1000)));
}

int32_t HttpClient::FetchToBuffer(const std::string& url, char* buffer, uint32_t& length, uint32_t capacity,
                                  const ProgressTarget* target)
{
    if (!m_hInternet)
        return CURLE_FAILED_INIT;
    ReplyBuffer reply {buffer, length, capacity};
    TransferControl control;
    control.target = target;
    curl_easy_reset(m_hInternet);
    ApplyServiceOptions(m_hInternet, url);
    curl_easy_setopt(m_hInternet, CURLOPT_WRITEFUNCTION, WriteToBuffer);
    curl_easy_setopt(m_hInternet, CURLOPT_WRITEDATA, &reply);
    WatchEvents(m_hInternet, control);
    return control.Result(curl_easy_perform(m_hInternet));
}

int32_t HttpClient::DownloadFile(const std::string& url, BodySink& sink, const ProgressTarget* target)
{
    m_localError = 0;
    if (!m_pCurl) {
        sink.Finish(false);
        return CURLE_FAILED_INIT;
    }
    DownloadContext context;
    context.target = target;
    context.sink = &sink;
    context.startOffset = sink.Offset();
    context.record = *ProgressRecord::About(sink.Name(), target ? target->expectedSize : 0, 0);

    const std::unique_ptr<char[]> escaped = EscapeUrl(url);
    if (!escaped) {
        sink.Finish(false);
        return CURLE_OUT_OF_MEMORY;
    }
    if (!m_blocks)
        m_blocks = std::make_unique<char[]>(2 * kReceiveBufferSize);
    context.block = m_blocks.get();
    context.spare = m_blocks.get() + kReceiveBufferSize;

    curl_easy_reset(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, escaped.get());
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, VerboseWanted());
    curl_easy_setopt(m_pCurl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_TCP_KEEPIDLE, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_TCP_KEEPINTVL, 2L);
    curl_easy_setopt(m_pCurl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(m_pCurl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(context.startOffset));
    // An error page is not the file: with this the body of a status of 400 or more is never
    // written, and the transfer ends with CURLE_HTTP_RETURNED_ERROR.
    curl_easy_setopt(m_pCurl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_PROTOCOLS_STR, kProtocols);
    // The no-data window covers connecting too, so a host that never answers cannot hold the
    // caller for libcurl's own five minutes. It is measured here rather than by libcurl's speed
    // limit, whose average over several seconds lets a stalled transfer run on well past it.
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_noDataSeconds));
    context.noDataLimit = std::chrono::seconds(m_noDataSeconds);
    WatchEvents(m_pCurl, context);

    int32_t result = context.Result(curl_easy_perform(m_pCurl));
    // Whatever arrived before the body ended, or broke off, belongs in the file; only a stop by
    // the events leaves the block they were found before unwritten.
    if (context.abortStatus == 0 && context.localError == 0 && !context.tooLong)
        context.HandOver(false);
    // Redirections are not followed, and what they carry is not the file: an error, retried
    // like any other, whether or not the reply had a body.
    if (result >= 0 && IsRedirection(m_pCurl))
        result = CURLE_HTTP_RETURNED_ERROR;
    // libcurl lets a 416 to a resume pass as if nothing were wrong, and refuses a 200 itself.
    if (result >= 0 && (context.rangeRefused || RangeRefused(m_pCurl, context.startOffset)))
        result = CURLE_RANGE_ERROR;
    if (context.tooLong)
        result = CURLE_FILESIZE_EXCEEDED;
    const int finished = sink.Finish(result == 0 && context.localError == 0);
    if (context.localError == 0 && result >= 0)
        context.localError = finished;
    if (context.localError != 0 && result >= 0 && !context.tooLong) {
        m_localError = context.localError;
        result = CURLE_WRITE_ERROR;
    }
    return result;
}

int32_t HttpClient::DownloadFileInet(const std::string& url, const std::string& localPath,
                                     const ProgressTarget* target)
{
    if (!m_hInternet)
        return CURLE_FAILED_INIT;
    InetContext context;
    context.target = target;
    context.localPath = &localPath;
    context.record = *ProgressRecord::About(localPath, 0, 0);

    curl_easy_reset(m_hInternet);
    ApplyServiceOptions(m_hInternet, url);
    curl_easy_setopt(m_hInternet, CURLOPT_RANGE, "0-");
    curl_easy_setopt(m_hInternet, CURLOPT_WRITEFUNCTION, WriteInetChunk);
    curl_easy_setopt(m_hInternet, CURLOPT_WRITEDATA, &context);
    WatchEvents(m_hInternet, context);

    const CURLcode code = curl_easy_perform(m_hInternet);
    int32_t result = 0;
    if (code != CURLE_OK) {
        result = context.refusal != 0 ? context.refusal : context.Result(code);
    } else if (!context.file) {
        // No body byte came: the reply is refused for its status or its length.
        result = context.CheckReply();
        if (result == 0)
            result = CURLE_GOT_NOTHING;
    }
    if (context.file && std::fclose(context.file) != 0 && result == 0)
        result = CURLE_WRITE_ERROR;
    return result;
}

std::unique_ptr<char[]> HttpClient::EscapeUrl(std::string_view url)
{
    std::unique_ptr<char[]> escaped(new (std::nothrow) char[3 * url.size() + 1]);
    if (!escaped)
        return nullptr;
    static constexpr char kHex[] = "0123456789abcdef";
    char* out = escaped.get();
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                          || std::string_view("@./\\-_:").find(c) != std::string_view::npos;
        if (kept) {
            *out++ = c;
        } else {
            *out++ = '%';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0x0f];
        }
    }
    *out = '\0';
    return escaped;
}
