/*
 * Digests a file as the stick gives it back and compares the hex text with its manifest entry's
 * md5.
 */
#include "IntegrityCheck.h"

#include "StickFile.h"

#include <cstring>

namespace {

// ASCII only, whatever the process locale says about other bytes.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool DigestMatchesEntry(const char* hex, const ManifestEntry& entry)
{
    // Bounded by the array, so an md5 that fills it needs no terminating zero.
    const size_t length = strnlen(entry.md5, sizeof entry.md5);
    // A digest text shorter than the entry's fails here, which keeps the loop inside hex.
    if (!hex || length > std::strlen(hex))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (AsciiLower(hex[i]) != AsciiLower(entry.md5[i]))
            return false;
    }
    return true;
}

bool VerifyEntryFile(const std::string& localPath, const ManifestEntry& entry, Md5Digest& digest,
                     const Md5Digest::BlockHook& everyBlock)
{
    // After a failed read the digest is not looked at.
    return StickFile::DigestOnStick(localPath, digest, everyBlock) == 0 && DigestMatchesEntry(digest.Hex(), entry);
}
