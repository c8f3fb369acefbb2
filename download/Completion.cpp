#include "Completion.h"

#include "HttpClient.h"
#include "ServiceRequests.h"

void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle)
{
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    client.FetchToBuffer(ServiceRequests::CompletionReport(baseUrl, vin, vehicle), reply, length);
}
