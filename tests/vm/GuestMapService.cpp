/*
 * Starts the demo service inside the guest, learns its address from the first line it prints, and
 * builds on that address the command a test runs to download the set. Afterwards it checks the
 * downloaded files against the manifest with the guest's own md5sum. The constructor decides the
 * outcome: either the base URL or the reason for failure is set.
 */
#include "GuestMapService.h"

#include "UpdateInfo.h"

GuestMapService::GuestMapService(StickVm& vm, const DemoService::Options& options, const std::string& dataFolder)
    : m_vm(vm), m_folder(dataFolder)
{
    // The agent joins stdout and stderr into one stream, so stderr goes to a log beside the data
    // folder; otherwise a message there could be taken for the URL line.
    const std::string command = std::string("exec ") + TOVEK_DEMO_SERVICE_PATH + " --data " + StickVm::Quote(m_folder)
                                + " --port 0 --large-size " + std::to_string(options.largeFileSize)
                                + " --extra-files " + std::to_string(options.extraFiles) + " --extra-size "
                                + std::to_string(options.extraFileSize) + " --pace " + std::to_string(options.pace)
                                + " 2>" + StickVm::Quote(m_folder + ".log");
    if (!vm.Running()) {
        m_why = vm.Why();
        return;
    }
    m_process.emplace(vm.Start(command));
    // It prints its base URL once the set is written and it listens; writing it takes a while under TCG.
    const auto line = m_process->ReadLine(std::chrono::seconds(600));
    if (line && line->starts_with("http://127.0.0.1:"))
        m_baseUrl = *line;
    else
        m_why = "the demo service did not start: " + vm.Run("cat " + StickVm::Quote(m_folder + ".log")).output;
}

std::string GuestMapService::MapFolder() const
{
    std::string folder = m_folder + DemoService::MapPath("");
    folder.pop_back(); // the path's trailing "/"
    return folder;
}

std::string GuestMapService::FrontEnd(const std::string& dest, const std::vector<std::string>& options) const
{
    std::string command = "exec";
    for (const auto& argument : DemoService::FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest, m_folder, m_baseUrl))
        command += " " + StickVm::Quote(argument);
    for (const auto& option : options)
        command += " " + StickVm::Quote(option);
    return command;
}

std::string GuestMapService::Mismatches(const std::string& mountPoint) const
{
    const ToolRun manifestText = m_vm.Run("cat " + StickVm::Quote(MapFolder() + "/data.json"));
    UpdateInfo info;
    if (manifestText.exitCode != 0 || info.LoadManifestText(manifestText.output) != 0)
        return "the manifest does not load: " + manifestText.output;
    std::string checkList;
    for (uint32_t i = 0; i < info.FileCount; ++i) {
        // One line as md5sum -c reads it: the sum, two spaces, the path. Folders have no content
        // to sum and are left out.
        if (!info.list[i].isFolder)
            checkList += std::string(info.list[i].md5) + "  " + EntryLocalPath("", info.list[i]) + "\n";
    }
    const ToolRun checked = m_vm.Run("cd " + StickVm::Quote(mountPoint) + " && md5sum -c --quiet", checkList);
    // The exit status is added so that a failure which printed nothing still gives a non-empty
    // result.
    return checked.exitCode == 0 ? std::string() : checked.output + "(exit " + std::to_string(checked.exitCode) + ")";
}
