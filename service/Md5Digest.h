#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The MD5 message digest of RFC 1321, of a whole file or of bytes fed in pieces.
class Md5Digest final {
public:
    Md5Digest();

    // The digest of the file's content as 32 lower-case hexadecimal digits, valid until this
    // object's next digest. When the file cannot be opened, prints "<path> can't be opened" on
    // standard output and returns nullptr; Hex() then still holds the earlier digest.
    const char* DigestFile(const std::string& path);

    // Hashes count more bytes of the message.
    void Update(const void* data, size_t count);

    // Completes the digest of everything fed since the last one into Hex(), and starts afresh.
    void Final();

    // The last completed digest; empty before the first.
    const char* Hex() const { return hex; }

private:
    void Reset();
    void Transform(const unsigned char* blocks, size_t count);

    uint32_t state[4];
    uint32_t bitCount[2];  // low, high
    unsigned char block[64];
    unsigned char digest[16] = {};
    char hex[33] = {};
};
