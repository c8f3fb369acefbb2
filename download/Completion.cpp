/*
 * Reports a finished download to the service and puts its results into words. The owner's advice
 * joins two parts, the bytes left unchecked and the eject's outcome, and either may be empty. The
 * summaries give the same facts as single lines. The functions share no state, so each can be
 * called alone.
 */
#include "Completion.h"

#include "HttpClient.h"
#include "ServiceRequests.h"
#include "TextFormat.h"

void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle,
                          std::function<bool()> giveUp)
{
    HttpClient client;
    char reply[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    ProgressTarget target;
    // The move empties giveUp, so the choice below must test target.stop; without a callback no
    // target is passed at all.
    target.stop = std::move(giveUp);
    client.FetchToBuffer(ServiceRequests::CompletionReport(baseUrl, vin, vehicle), reply, length, sizeof reply,
                         target.stop ? &target : nullptr);
}

std::string EjectAdvice(const StickEject::Result& eject)
{
    switch (eject.outcome) {
    case StickEject::Outcome::Ejected:
        return kEjectedText;
    case StickEject::Outcome::Busy:
        return kEjectBusyText;
    case StickEject::Outcome::Failed:
        return kEjectFailedText;
    case StickEject::Outcome::NotRemovable:
        break;
    }
    return "";
}

std::string CompletionAdvice(const CompletionNotice& notice)
{
    std::string advice;
    if (notice.uncheckedBytes != 0) {
        // Rounds up, so a small remainder is never told as 0 MB: 1 byte gives 1, 1048577 bytes
        // give 2.
        const uint64_t mib = (notice.uncheckedBytes + (1u << 20) - 1) >> 20;
        advice = platform::Format(kUncheckedText, static_cast<unsigned long long>(mib));
    }
    const std::string eject = EjectAdvice(notice.eject);
    // The line break goes in only between two parts, never before a lone one.
    if (!eject.empty())
        advice += (advice.empty() ? "" : "\n") + eject;
    return advice;
}

std::string UncheckedSummary(uint64_t uncheckedBytes)
{
    if (uncheckedBytes == 0)
        return "";
    return "unchecked " + std::to_string(uncheckedBytes) + " bytes: not checked past the stick's own memory";
}

std::string EjectSummary(const StickEject::Result& eject)
{
    const std::string note = eject.note.empty() ? "" : ": " + eject.note;
    switch (eject.outcome) {
    case StickEject::Outcome::Ejected:
        return std::string("ejected") + (eject.repaired ? ", repaired" : "") + (eject.poweredOff ? ", powered off" : "")
            + note;
    case StickEject::Outcome::Busy:
        return "eject refused, busy" + note;
    case StickEject::Outcome::Failed:
        return "eject failed" + note;
    case StickEject::Outcome::NotRemovable:
        break;
    }
    // The note is left out here, unlike in the other outcomes.
    return "not ejected: not a removable drive";
}
