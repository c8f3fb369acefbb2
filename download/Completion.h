#pragma once

#include "StickEject.h"
#include "UpdateInfo.h"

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

// What the owner is told about the stick together with the completion; empty for a folder on no
// removable drive.
std::string EjectAdvice(const StickEject::Result& eject);

// One line for the log and the command-line download: "ejected, repaired, powered off",
// "eject refused, busy: ...", "eject failed: ...", "not ejected: not a removable drive".
std::string EjectSummary(const StickEject::Result& eject);
