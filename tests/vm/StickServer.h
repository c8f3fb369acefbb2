#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <string>

// nbdkit serving the stick's image on a Unix socket to the emulated USB stick, at the pace of a
// cheap stick (its rate filter) and, for a counterfeit, through the project's filter that keeps
// only the first realBytes (CounterfeitFilter.c). Ended when the object dies.
class StickServer final {
public:
    struct Counterfeit {
        enum class Mode { None, Drop, Wrap };
        Mode mode = Mode::None;
        std::uint64_t realBytes = 0;
    };

    // bytesPerSecond 0: no limit.
    StickServer(const std::string& image, const std::string& socket, const std::string& logPath,
                std::uint64_t bytesPerSecond, const Counterfeit& counterfeit);

    bool Running() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

private:
    ChildProcess m_process;
    std::string m_why;
};
