// Feeds arbitrary replies to the program-version reply decoder: it must never crash, and a
// reply it does not accept must leave the record as it was.
#include "ServiceReplies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LauncherInfo earlier {"host", "src", "file_name", "ver", "date", "force"};
    LauncherInfo info = earlier;
    if (ParseLauncherReply(info, {reinterpret_cast<const char*>(data), size}) != 0 && !(info == earlier))
        __builtin_trap();
    return 0;
}
