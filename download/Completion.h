#pragma once

#include "UpdateInfo.h"

#include <string>

// The completion actions after the archive: the report to the service and the flush of the
// destination. Run on the UI thread by the download page.

// Tells the service at baseUrl that vin's download of vehicle.src and vehicle.ver is complete.
// The reply and any failure are ignored: the download is complete either way.
void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle);

// Writes everything cached for the file system that holds destPath to its device, so that a USB
// stick can be pulled as soon as the owner is told the download is complete. 0, or the errno of
// the open or of syncfs.
int FlushDestination(const std::string& destPath);
