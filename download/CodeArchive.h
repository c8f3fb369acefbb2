#pragma once

#include "UpdateInfo.h"

#include <functional>
#include <string>

// The vehicle's authentication-code archive: once the map files are in, it is fetched into the
// folder "FSC" of the destination and extracted there. Runs on the UI thread; the caller shows
// the failure texts.

// destPath + "FSC", with a "/" between them unless destPath already ends in one.
std::string CodeArchiveFolder(const std::string& destPath);

// The archive folder + "/" + vin + ".zip".
std::string CodeArchiveZip(const std::string& destPath, const std::string& vin);

// Gives 0 and does nothing unless vehicle.fsc is exactly "Y". Otherwise creates the archive folder
// (one level), downloads host/fscdir/<vin>.zip into it, extracts the zip there and deletes it.
// A failure is shown once through showError and its code returned: the folder's errno, the
// transfer's result, or ExtractZip's result. A zip whose transfer or extraction failed stays.
int FetchCodeArchive(const VehicleInfo& vehicle, const std::string& vin, const std::string& destPath,
                     const std::function<void(const std::string& text)>& showError);

// Extracts every folder and file of the zip into folder, replacing files of the same names.
// Nothing at all is written unless every entry is a plain file or folder whose path stays inside
// folder (relative, no ".." part; either slash separates parts); otherwise the result is EPERM.
// Links already in folder are never followed. Names that are not UTF-8 are read as code page 949,
// the way Korean Windows writes them. 0 on success; otherwise the errno of the failing step, or
// libarchive's for an archive it cannot read.
int ExtractZip(const std::string& zipPath, const std::string& folder);
