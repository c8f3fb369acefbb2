#pragma once

#include "ProgressTarget.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class BodySink;

// Every HTTP transfer of the program, on libcurl. One client belongs to one task and one
// thread. Results: 0 success, -1 stopped by the cancel event, -2 stopped by the pause event,
// otherwise a libcurl code (or, for DownloadFileInet, the HTTP status it refused).
class HttpClient final {
public:
    static constexpr uint32_t kReplyBufferSize = 4096;
    static constexpr long kReceiveBufferSize = 524288;
    static constexpr int32_t kCancelled = -1;
    static constexpr int32_t kPaused = -2;

    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // Appends a short service reply at buffer + length and adds its size to length. The HTTP
    // status is not examined. Nothing is written at or past buffer[capacity - 1], so a zeroed
    // buffer always ends in a NUL; a longer reply keeps what fits and gives CURLE_WRITE_ERROR.
    // This and DownloadFileInet follow redirections, but from an https URL only to https ones:
    // a redirection to plain http fails with CURLE_UNSUPPORTED_PROTOCOL. Only the target's cancel
    // event and stop test are looked at: either stops the request with kCancelled.
    int32_t FetchToBuffer(const std::string& url, char* buffer, uint32_t& length,
                          uint32_t capacity = kReplyBufferSize, const ProgressTarget* target = nullptr);

    // Downloads url into sink, asking the server for the bytes from sink.Offset() on. An HTTP
    // error status, or a redirection (which is not followed), hands nothing to the sink and gives
    // CURLE_HTTP_RETURNED_ERROR; a server that will not send the rest (it answers the range with
    // the whole file, or with 416) hands nothing over and gives CURLE_RANGE_ERROR; a body longer
    // than target->maxBytes ends at once with CURLE_FILESIZE_EXCEEDED; m_noDataSeconds without a
    // byte, connecting included, gives CURLE_OPERATION_TIMEDOUT. The body is handed to the sink
    // and reported by SendProgress to target->receiver one block of kReceiveBufferSize at a time;
    // the last block may be shorter, and so may one handed over because nothing more came for a
    // while or because the transfer broke off. The pause event is tested only before a block is
    // handed over and while nothing arrives, the cancel event also while a block fills: once the
    // whole body is in, the result is 0 and the events stay as they are. The sink is finished
    // before this returns, whole only when the result is 0.
    //
    // The sink's own failures give CURLE_WRITE_ERROR with LocalError() telling why.
    int32_t DownloadFile(const std::string& url, BodySink& sink, const ProgressTarget* target);

    // Downloads url whole into localPath (asking for the range from byte 0). A status other than
    // 200 or 206 is returned as the result and leaves localPath untouched, as does a reply
    // without a Content-Length (CURLE_WEIRD_SERVER_REPLY) or with an empty body
    // (CURLE_GOT_NOTHING). The file is emptied when the first body byte arrives; a body that
    // ends early gives CURLE_PARTIAL_FILE. Progress goes to target->receiver by PostProgress.
    int32_t DownloadFileInet(const std::string& url, const std::string& localPath,
                             const ProgressTarget* target);

    // The errno of the sink's failure that ended the last DownloadFile; 0 when the sink was fine
    // (whatever the transfer's result).
    int LocalError() const { return m_localError; }

    // Percent-encodes every byte but ASCII letters, digits and @ . / \ - _ : with lower-case hex
    // digits. Null when memory runs out.
    static std::unique_ptr<char[]> EscapeUrl(std::string_view url);

    // Connect and receive time-out of FetchToBuffer and DownloadFileInet; also how long the
    // download worker waits before it retries.
    uint32_t m_timeoutMs = 10000;

    // DownloadFile gives up after this many seconds in which no byte arrived or no connection
    // was made; time that a paused owner holds the transfer at its gate does not count.
    uint32_t m_noDataSeconds = 60;

    // A PEM file of the authorities that FetchToBuffer and DownloadFileInet trust for https
    // instead of the system's store. Only tests set it, to reach a server with a certificate of
    // their own; the program never does, so nothing outside it can widen what it trusts.
    std::string m_caBundle;

private:
    void ApplyServiceOptions(CURL* curl, const std::string& url) const;

    CURL* m_hInternet = nullptr; // service requests and the installer
    CURL* m_pCurl = nullptr;     // files from the file host
    int m_localError = 0;
    // DownloadFile's two blocks of kReceiveBufferSize: one gathers the body while the sink may
    // still read the other. Kept from file to file.
    std::unique_ptr<char[]> m_blocks;
};
