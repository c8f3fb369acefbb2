#pragma once

#include "Md5Digest.h"
#include "UpdateInfo.h"

#include <string>

// True when the digest text begins with the entry's md5 text: exactly as many characters as
// the manifest gives are compared (none: every file passes), hexadecimal letters in either case.
bool DigestMatchesEntry(const char* hex, const ManifestEntry& entry);

// Digests the whole file at localPath as the stick holds it (not as the page cache remembers
// it) and compares it with the entry. A file that cannot be read fails. everyBlock is called with
// every block read.
bool VerifyEntryFile(const std::string& localPath, const ManifestEntry& entry, Md5Digest& digest,
                     const Md5Digest::BlockHook& everyBlock = {});
