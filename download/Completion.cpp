#include "Completion.h"

#include "HttpClient.h"
#include "ServiceRequests.h"

void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle,
                          std::function<bool()> giveUp)
{
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    ProgressTarget target;
    target.stop = std::move(giveUp);
    client.FetchToBuffer(ServiceRequests::CompletionReport(baseUrl, vin, vehicle), reply, length, sizeof reply,
                         target.stop ? &target : nullptr);
}
