#pragma once

#include <cstdint>
#include <string>

// What the download front end's last line says of a run: "done D of T bytes, F of N entries,
// exit E, read back R bytes, scratch W bytes, re-check C bytes, end held S s (scratch A s, last
// read-back B s, re-check K s)".
struct FrontEndSummary {
    bool parsed = false; // false: the line is not a summary, and every figure is 0
    uint64_t readBackBytes = 0;
    uint64_t scratchBytes = 0;
    uint64_t recheckBytes = 0;
    // Seconds the end's checks held the end, and its steps.
    double endHeld = 0;
    double scratch = 0;
    double lastReadBack = 0;
    double recheck = 0;

    static FrontEndSummary Of(const std::string& line);
    // "S s (scratch A s, last read-back B s, re-check K s)", or "?".
    std::string EndText() const;
};
