#pragma once

#include <string>
#include <vector>

// Running the programs a benchmark times, and the statistics it prints.

// How one run went.
struct Outcome {
    double seconds = -1; // < 0: the run failed
    long peakKiB = -1;   // the front end's own "peak memory" line; -1 without one
    std::string lastLine;
};

// Runs argv to its end with stdout into outputPath; wall time and what stdout said.
Outcome Run(const std::vector<std::string>& argv, const std::string& outputPath);

double Median(std::vector<double> values);
