/*
 * Recovers the figures from the front end's last line by matching its fixed wording, and words the
 * times again for a bench to print.
 */
#include "FrontEndSummary.h"

#include <cinttypes>
#include <cstdio>

FrontEndSummary FrontEndSummary::Of(const std::string& line)
{
    FrontEndSummary summary;
    const size_t at = line.find("read back ");
    if (at == std::string::npos)
        return summary;
    summary.parsed = std::sscanf(line.c_str() + at,
                                 "read back %" SCNu64 " bytes, scratch %" SCNu64 " bytes, re-check %" SCNu64
                                 " bytes, end held %lf s (scratch %lf s, last read-back %lf s, re-check %lf s)",
                                 &summary.readBackBytes, &summary.scratchBytes, &summary.recheckBytes,
                                 &summary.endHeld, &summary.scratch, &summary.lastReadBack, &summary.recheck)
                     == 7;
    // sscanf keeps the figures it stored before a mismatch, so a line that matches only 3 of the 7
    // must give a fresh, all-zero summary.
    return summary.parsed ? summary : FrontEndSummary {};
}

std::string FrontEndSummary::EndText() const
{
    if (!parsed)
        return "?";
    char text[160];
    std::snprintf(text, sizeof text, "%.3f s (scratch %.3f s, last read-back %.3f s, re-check %.3f s)", endHeld,
                  scratch, lastReadBack, recheck);
    return text;
}
