// Feeds arbitrary replies to the vehicle reply decoder: it must never crash, and a reply it
// does not accept must leave the record as it was.
#include "ServiceReplies.h"
#include "Utf8.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VehicleInfo earlier {"car", "ver", "date", "host", "src", "Y", "fscdir"};
    VehicleInfo info = earlier;
    const int result = ParseVehicleReply(info, {reinterpret_cast<const char*>(data), size});
    if (result != 0 && !(info == earlier))
        __builtin_trap();
    if (result == 0 && RepairUtf8(info.date) != info.date)
        __builtin_trap();
    return 0;
}
