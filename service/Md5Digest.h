#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The MD5 message digest of RFC 1321, of a whole file or of bytes fed in pieces.
class Md5Digest final {
public:
    // Called with the size of every block read from the file, before it is hashed: where the
    // download worker holds still while paused and notices that it is asked to stop, and where a
    // benchmark counts what was read. False stops the digest.
    using BlockHook = std::function<bool(size_t bytes)>;

    Md5Digest();

    // The digest of the file's content as 32 lower-case hexadecimal digits, valid until this
    // object's next digest. When the file cannot be opened, prints "<path> can't be opened" on
    // standard output and returns nullptr; Hex() then still holds the earlier digest. A file
    // that cannot be read to its end, or a hook that stops the digest, also gives nullptr.
    const char* DigestFile(const std::string& path, const BlockHook& everyBlock = {});

    // Drops whatever was fed since the last completed digest, to start a new message.
    void Reset();

    // Hashes count more bytes of the message.
    void Update(const void* data, size_t count);

    // Completes the digest of everything fed since the last one into Hex(), and starts afresh.
    void Final();

    // The last completed digest; empty before the first.
    const char* Hex() const { return hex; }

private:
    void Transform(const unsigned char* blocks, size_t count);

    uint32_t state[4];
    uint32_t bitCount[2];  // low, high
    unsigned char block[64];
    unsigned char digest[16] = {};
    char hex[33] = {};
};
