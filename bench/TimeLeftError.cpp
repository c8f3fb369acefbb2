/*
 * Finds the first "complete" line, then walks the lines before it once, turning the time field of
 * those in the window into seconds and comparing it with the time until completion. The largest
 * errors are kept during the walk, while the medians need the collected lists and come last.
 */
#include "TimeLeftError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The seconds of the page's time field, "MM Min SS Sec" or "HH:MM:SS"; < 0 for anything else.
double ShownSeconds(const std::string& figures)
{
    // The time is the last field, so the last ", " marks its start.
    const size_t comma = figures.rfind(", ");
    if (comma == std::string::npos)
        return -1;
    const char* time = figures.c_str() + comma + 2;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (std::sscanf(time, "%d Min %d Sec", &minutes, &seconds) == 2)
        return minutes * 60.0 + seconds;
    // For "01:02:03" the first pattern stops at the colon with one number stored in minutes; this
    // call overwrites it and gives 3723.
    if (std::sscanf(time, "%d:%d:%d", &hours, &minutes, &seconds) == 3)
        return hours * 3600.0 + minutes * 60.0 + seconds;
    return -1;
}

}  // namespace

std::optional<TimeLeftError> TimeLeftError::Of(const std::vector<StampedLine>& lines, double from, double until)
{
    const auto complete
        = std::find_if(lines.begin(), lines.end(), [](const StampedLine& line) { return line.text == "complete"; });
    if (complete == lines.end())
        return std::nullopt;
    TimeLeftError error;
    std::vector<double> sizes;
    std::vector<double> signedErrors;
    std::vector<double> shares;
    for (auto line = lines.begin(); line != complete; ++line) {
        if (line->at < from || line->at >= until || line->text.rfind("figures ", 0) != 0)
            continue;
        const double shown = ShownSeconds(line->text);
        if (shown < 0)
            continue;
        const double left = complete->at - line->at;
        const double size = std::abs(shown - left);
        // With >=, even an error of 0 records its shown and left times, and a tie goes to the
        // later line.
        if (size >= error.largestSeconds) {
            error.largestSeconds = size;
            error.largestShown = shown;
            error.largestLeft = left;
        }
        sizes.push_back(size);
        signedErrors.push_back(shown - left);
        // Shown 130 with 100 left gives a share of 0.3; the floor also keeps the divisor above
        // zero.
        if (left >= kShareFloor) {
            shares.push_back(size / left);
            error.largestShare = std::max(error.largestShare, size / left);
        }
    }
    if (sizes.empty())
        return std::nullopt;
    error.lines = sizes.size();
    error.medianSeconds = Median(sizes);
    error.medianSigned = Median(signedErrors);
    error.medianShare = Median(shares);
    return error;
}
