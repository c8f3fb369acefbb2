#pragma once

#include "UpdateInfo.h"

#include <string_view>

// Decoders of the service's two JSON replies. The reply counts up to its first NUL. Results:
// 0 = decoded and stored; 1 = not JSON, or JSON of the wrong shape (a root or "result" that is
// not an object, a field holding an array or object); -1 = "res" is "N" (also when absent).
// Nothing is stored unless the result is 0.
int ParseVehicleReply(VehicleInfo& info, std::string_view reply);
int ParseLauncherReply(LauncherInfo& info, std::string_view reply);
