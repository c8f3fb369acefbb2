#pragma once

#include "BenchProcess.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

// How far the remaining time that the download page showed was from the time really left: the
// front end run with --progress prints the page's figures at every tick, "figures P %, R / T (GB),
// S MB/Sec, MM Min SS Sec" (or HH:MM:SS), and the time really left at a line is the moment the
// front end said "complete" less the line's own.
struct TimeLeftError {
    size_t lines = 0;          // the figures lines compared
    double largestSeconds = 0; // the largest |shown - left|
    double largestShown = 0;   // what that line showed, and the time that was left then
    double largestLeft = 0;
    double medianSeconds = 0; // of |shown - left|
    double medianSigned = 0;  // of shown - left: above 0, the page promised more time than it took
    double largestShare = 0;  // of |shown - left| / left, over the lines with at least kShareFloor left
    double medianShare = 0;

    // The time shown is in whole seconds, so near the end its share of what is left says nothing.
    static constexpr double kShareFloor = 10;

    // Every figures line that came in [from, until) seconds; none without a "complete" line or
    // such figures lines.
    static std::optional<TimeLeftError> Of(const std::vector<StampedLine>& lines, double from,
                                           double until = std::numeric_limits<double>::infinity());
};
