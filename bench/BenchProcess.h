#pragma once

#include <string>
#include <vector>

// Running the programs a benchmark times, and the statistics it prints.

// A line of a run's standard output, and when it came, in seconds from the run's start.
struct StampedLine {
    double at = 0;
    std::string text;
};

// How one run went.
struct Outcome {
    double seconds = -1; // < 0: the run failed
    long peakKiB = -1;   // the front end's own "peak memory" line; -1 without one
    std::string lastLine;
    std::vector<StampedLine> lines; // every line, when asked for
};

// Runs argv to its end with stdout into outputPath; wall time and what stdout said, with every
// line as it came when keepLines.
Outcome Run(const std::vector<std::string>& argv, const std::string& outputPath, bool keepLines = false);

double Median(std::vector<double> values);
