#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// A misbehaviour the demo shows on request, for one URL path.
struct Fault {
    enum class Kind {
        Status,      // answer with `status` and a small error page
        Drop,        // close the connection after `bytes` body bytes
        Stall,       // send `bytes` body bytes, then nothing until the client gives up
        WrongBytes,  // the file's last byte altered, so its digest no longer matches
        IgnoreRange, // answer 200 with the whole file even when a range was asked for
        Chunked,     // send the file in chunks, without a Content-Length
        Redirect,    // answer `status` (302 unless a 3xx is given) with a Location and a short page
        Short,       // serve the file as if it were `bytes` long: a stale, shorter object
    };

    Kind kind = Kind::Status;
    int status = 0;
    uint64_t bytes = 0;
    uint32_t times = 0; // how many requests it applies to; 0 = every one

    // "status", "drop", "stall", "wrong-bytes", "ignore-range", "chunked", "redirect" or "short".
    static std::optional<Kind> KindNamed(const std::string& name);
};

// The faults in force, keyed by the decoded URL path. Shared by the server's threads.
class FaultRules final {
public:
    void Set(const std::string& path, const Fault& fault);
    void Clear();

    // The fault for a request to path, counted against its `times`.
    std::optional<Fault> Take(const std::string& path);

    // How many requests met a fault so far.
    uint64_t Applied() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Fault> m_rules;
    uint64_t m_applied = 0;
};
