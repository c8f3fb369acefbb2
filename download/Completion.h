#pragma once

#include "StickEject.h"
#include "UpdateInfo.h"

#include <cstdint>
#include <functional>
#include <string>

// The completion actions after the archive: the report to the service, then the stick's eject.
// Run by the completion step of a DownloadController.

// Tells the service at baseUrl that vin's download of vehicle.src and vehicle.ver is complete.
// The reply and any failure are ignored: the download is complete either way. The request ends
// within its time-outs, or as soon as giveUp says so.
void SendCompletionReport(const std::string& baseUrl, const std::string& vin, const VehicleInfo& vehicle,
                          std::function<bool()> giveUp = {});

// The status while the stick is unmounted, repaired and powered off at the end.
inline constexpr const char* kEjectingText = "USB 메모리를 꺼내는 중입니다...";
inline constexpr const char* kEjectedText = "이제 USB 메모리를 뽑아도 됩니다.";
inline constexpr const char* kEjectBusyText =
    "다른 프로그램이 USB 메모리를 사용하고 있습니다.\nUSB 메모리를 뽑기 전에 꺼내기를 해 주십시오.";
inline constexpr const char* kEjectFailedText =
    "USB 메모리를 꺼내지 못했습니다.\nUSB 메모리를 뽑기 전에 꺼내기를 해 주십시오.";

// Told with the completion when the stick had too little room left for the end's whole scratch:
// the last megabytes written came back from the stick, but perhaps only from its own memory.
inline constexpr const char* kUncheckedText =
    "USB 메모리의 남은 공간이 부족하여, 마지막에 저장한 약 %llu MB는\nUSB 메모리 자체의 캐시를 넘어 확인하지 못했습니다.";

// What the owner is told with the completion, besides that it is complete.
struct CompletionNotice {
    StickEject::Result eject;
    // The last bytes written that the end's scratch could not push past the stick's own memory, for
    // want of room: they came back from the stick, but maybe only from its cache.
    uint64_t uncheckedBytes = 0;
};

// What the owner is told about the stick together with the completion; empty for a folder on no
// removable drive.
std::string EjectAdvice(const StickEject::Result& eject);

// Everything the owner is told below the completion's own words: what could not be checked, then
// the eject's advice; empty when there is nothing to tell.
std::string CompletionAdvice(const CompletionNotice& notice);

// One line for the command-line download of what could not be checked; empty when everything
// was.
std::string UncheckedSummary(uint64_t uncheckedBytes);

// One line for the log and the command-line download: "ejected, repaired, powered off",
// "eject refused, busy: ...", "eject failed: ...", "not ejected: not a removable drive".
std::string EjectSummary(const StickEject::Result& eject);
