/*
 * Builds the record that tells a receiver about one chunk.
 */
#include "ProgressTarget.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<ProgressRecord> ProgressRecord::About(std::string_view localPath, uint32_t total, uint32_t count)
{
    auto record = std::make_unique<ProgressRecord>();
    const size_t slash = localPath.rfind('/');
    const std::string_view own = localPath.substr(slash == std::string_view::npos ? 0 : slash + 1);
    // Spares the last zeroed byte, so a name over 259 bytes is cut yet NUL-terminated.
    const size_t n = std::min(own.size(), sizeof record->name - 1);
    std::memcpy(record->name, own.data(), n);
    record->total = total;
    record->count = count;
    return record;
}
