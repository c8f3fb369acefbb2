#include "Completion.h"

#include "FileDescriptor.h"
#include "HttpClient.h"
#include "ServiceRequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle)
{
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    client.FetchToBuffer(ServiceRequests::CompletionReport(baseUrl, vin, vehicle), reply, length);
}

int FlushDestination(const std::string& destPath)
{
    const FileDescriptor folder(::open(destPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        return errno;
    return ::syncfs(folder.Get()) == 0 ? 0 : errno;
}
