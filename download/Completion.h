#pragma once

#include "UpdateInfo.h"

#include <string>

// The completion actions after the archive: the report to the service. Run by the download page.

// Tells the service at baseUrl that vin's download of vehicle.src and vehicle.ver is complete.
// The reply and any failure are ignored: the download is complete either way.
void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle);
