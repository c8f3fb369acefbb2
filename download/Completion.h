#pragma once

#include "UpdateInfo.h"

#include <functional>
#include <string>

// The completion actions after the archive: the report to the service. Run by the completion step
// of a DownloadController.

// Tells the service at baseUrl that vin's download of vehicle.src and vehicle.ver is complete.
// The reply and any failure are ignored: the download is complete either way. The request ends
// within its time-outs, or as soon as giveUp says so.
void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle,
                          std::function<bool()> giveUp = {});
