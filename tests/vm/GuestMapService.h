#pragma once

#include "DemoService.h"
#include "GuestCommand.h"
#include "StickVm.h"

#include <optional>
#include <string>
#include <vector>

// The demo map service run inside the rig's guest on its own 127.0.0.1, with its data set in the
// guest's memory, and what the download front end needs to fetch from it there.
class GuestMapService final {
public:
    // dataFolder: where in the guest the set is written, one for each service.
    GuestMapService(StickVm& vm, const DemoService::Options& options, const std::string& dataFolder = "/tmp/demo");

    // The guest's folder of the set's files, as the file host serves them.
    std::string MapFolder() const;

    // Empty once it listens; otherwise what it printed.
    const std::string& Why() const { return m_why; }

    // The shell command of tovek-download in the guest for the map set into dest, with more options.
    std::string FrontEnd(const std::string& dest, const std::vector<std::string>& options = {}) const;

    // Files the manifest names that are not on the stick at mountPoint as it lists them (md5sum -c
    // in the guest): one line each, empty when every file is there and exact. Also fails when
    // the manifest does not load.
    std::string Mismatches(const std::string& mountPoint) const;

private:
    StickVm& m_vm;
    std::optional<GuestCommand> m_process;
    std::string m_folder;
    std::string m_baseUrl;
    std::string m_why;
};
