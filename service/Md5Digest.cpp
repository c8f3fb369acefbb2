/*
 * Computes MD5 as a stream, so a message of any length needs only one 64-byte buffer. Update
 * counts the bits, hands whole blocks to Transform and keeps the unfinished tail in block; the bit
 * count modulo 512 is the only record of how full that buffer is. Final pads through the same
 * Update path, writes the hex text and resets the state. DigestFile drives the three in order and
 * discards anything fed by hand before it.
 */
#include "Md5Digest.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// A multiple of 64, so a full read is 128 whole blocks, hashed straight from the read buffer
// without a copy into block.
constexpr size_t kReadSize = 8192;

// MD5 words are little-endian: bytes 01 02 03 04 give 0x04030201 on every host. The copy by memcpy
// matters because Update passes the caller's pointer on, which may have any alignment.
inline uint32_t LoadWord(const unsigned char* bytes, int index)
{
    uint32_t word;
    std::memcpy(&word, bytes + 4 * index, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    return word;
}

// In every step the message word and the constant are added first: they do not depend on the
// previous step, so only the round function, the rotation and the last addition wait for b,
// which is what limits the speed of MD5.
template <int Shift>
[[gnu::always_inline]] inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant)
{
    a += word + constant;
    // Picks the bit of c where b is 1 and the bit of d where b is 0, the same as (b & c) | (~b &
    // d) with one operation less.
    a += d ^ (b & (c ^ d));
    a = std::rotl(a, Shift) + b;
}

// (b & d) | (c & ~d) with the two halves added: they never share a bit, and the half without b
// can be computed before b is known.
template <int Shift>
[[gnu::always_inline]] inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant)
{
    a += word + constant + (c & ~d);
    a += b & d;
    a = std::rotl(a, Shift) + b;
}

template <int Shift>
[[gnu::always_inline]] inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant)
{
    a += word + constant;
    // The grouping lets c ^ d be computed before b is known.
    a += b ^ (c ^ d);
    a = std::rotl(a, Shift) + b;
}

template <int Shift>
[[gnu::always_inline]] inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant)
{
    a += word + constant;
    a += c ^ (b | ~d);
    a = std::rotl(a, Shift) + b;
}

}  // namespace

Md5Digest::Md5Digest()
{
    Reset();
}

void Md5Digest::Reset()
{
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    // The hex text is left alone here, which is why Hex() survives a Reset and why Final can reset
    // after filling it.
    bitCount[0] = bitCount[1] = 0;
    std::memset(block, 0, sizeof block);
}

const char* Md5Digest::DigestFile(const std::string& path, const BlockHook& everyBlock)
{
    Reset();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::printf("%s can't be opened\n", path.c_str());
        return nullptr;
    }
    unsigned char buffer[kReadSize];
    size_t got = 0;
    bool stopped = false;
    // The stop flag is tested first, so nothing more is read once the hook has refused. An empty
    // file never enters the loop and gets the digest of the empty message.
    while (!stopped && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        stopped = everyBlock && !everyBlock(got);
        if (!stopped)
            Update(buffer, got);
    }
    // A read that fails part way (a folder, an I/O error) has not seen the whole file, so the
    // digest of what it saw must not stand for it.
    const bool complete = !stopped && !std::ferror(file);
    std::fclose(file);
    if (!complete) {
        // Drops the partial state so that a later Update starts a new message; hex still holds the
        // earlier digest.
        Reset();
        return nullptr;
    }
    Final();
    return hex;
}

void Md5Digest::Update(const void* data, size_t count)
{
    // Also keeps a null pointer with a zero count away from memcpy.
    if (count == 0)
        return;
    auto bytes = static_cast<const unsigned char*>(data);
    // Must be taken before the count grows. After 100 bytes the count is 800 bits, so 800 >> 3 is
    // 100 and 36 bytes are waiting in block.
    const size_t used = (bitCount[0] >> 3) & 63;
    // The 64-bit sum carries from the low word into the high one: 0xfffffff8 plus one byte gives
    // low 0, high 1.
    const uint64_t bits = ((uint64_t {bitCount[1]} << 32) | bitCount[0]) + (uint64_t {count} << 3);
    bitCount[0] = static_cast<uint32_t>(bits);
    bitCount[1] = static_cast<uint32_t>(bits >> 32);

    if (used != 0) {
        // With 36 bytes waiting and 100 new ones, 28 complete the block, one whole block is hashed
        // in place and 8 bytes remain as the tail.
        const size_t take = count < 64 - used ? count : 64 - used;
        std::memcpy(block + used, bytes, take);
        bytes += take;
        count -= take;
        if (used + take < 64)
            return;
        Transform(block, 1);
    }
    // Whole blocks are hashed where they lie; only a tail shorter than a block is kept.
    Transform(bytes, count / 64);
    bytes += count / 64 * 64;
    // Starts at the front of block, whose earlier bytes have all been hashed by now.
    std::memcpy(block, bytes, count % 64);
}

void Md5Digest::Final()
{
    // The length is saved before padding, because the padding goes through Update and would be
    // counted too.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(bitCount[0] >> (8 * i));
        length[4 + i] = static_cast<unsigned char>(bitCount[1] >> (8 * i));
    }
    static constexpr unsigned char kPadding[64] = {0x80};
    const size_t used = (bitCount[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 36 used it adds 20;
    // with 60 used it adds 60, spilling into another block. The result is 1 to 64, so the 0x80
    // marker is always there and kPadding is never overrun.
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    // Fills the last block exactly, so Update transforms it and no tail is left.
    Update(length, sizeof length);

    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
    // Each call writes two digits and a NUL that the next pair overwrites; the last NUL lands in
    // hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    Reset();
}

// Works on local copies of the state and never touches bitCount, so counting is the caller's job.
// A count of 0 leaves the state as it was.
void Md5Digest::Transform(const unsigned char* blocks, size_t count)
{
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; count != 0; --count, blocks += 64) {
        const uint32_t x0 = LoadWord(blocks, 0), x1 = LoadWord(blocks, 1), x2 = LoadWord(blocks, 2),
                       x3 = LoadWord(blocks, 3), x4 = LoadWord(blocks, 4), x5 = LoadWord(blocks, 5),
                       x6 = LoadWord(blocks, 6), x7 = LoadWord(blocks, 7), x8 = LoadWord(blocks, 8),
                       x9 = LoadWord(blocks, 9), x10 = LoadWord(blocks, 10), x11 = LoadWord(blocks, 11),
                       x12 = LoadWord(blocks, 12), x13 = LoadWord(blocks, 13), x14 = LoadWord(blocks, 14),
                       x15 = LoadWord(blocks, 15);
        // Kept for the additions that close the block.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // The first argument is the word being replaced, so the roles rotate instead of the values
        // being moved. This round takes the message words in order.
        StepF<7>(a, b, c, d, x0, 0xd76aa478);
        StepF<12>(d, a, b, c, x1, 0xe8c7b756);
        StepF<17>(c, d, a, b, x2, 0x242070db);
        StepF<22>(b, c, d, a, x3, 0xc1bdceee);
        StepF<7>(a, b, c, d, x4, 0xf57c0faf);
        StepF<12>(d, a, b, c, x5, 0x4787c62a);
        StepF<17>(c, d, a, b, x6, 0xa8304613);
        StepF<22>(b, c, d, a, x7, 0xfd469501);
        StepF<7>(a, b, c, d, x8, 0x698098d8);
        StepF<12>(d, a, b, c, x9, 0x8b44f7af);
        StepF<17>(c, d, a, b, x10, 0xffff5bb1);
        StepF<22>(b, c, d, a, x11, 0x895cd7be);
        StepF<7>(a, b, c, d, x12, 0x6b901122);
        StepF<12>(d, a, b, c, x13, 0xfd987193);
        StepF<17>(c, d, a, b, x14, 0xa679438e);
        StepF<22>(b, c, d, a, x15, 0x49b40821);

        // The word index now advances by 5 modulo 16: 1, 6, 11, 0.
        StepG<5>(a, b, c, d, x1, 0xf61e2562);
        StepG<9>(d, a, b, c, x6, 0xc040b340);
        StepG<14>(c, d, a, b, x11, 0x265e5a51);
        StepG<20>(b, c, d, a, x0, 0xe9b6c7aa);
        StepG<5>(a, b, c, d, x5, 0xd62f105d);
        StepG<9>(d, a, b, c, x10, 0x02441453);
        StepG<14>(c, d, a, b, x15, 0xd8a1e681);
        StepG<20>(b, c, d, a, x4, 0xe7d3fbc8);
        StepG<5>(a, b, c, d, x9, 0x21e1cde6);
        StepG<9>(d, a, b, c, x14, 0xc33707d6);
        StepG<14>(c, d, a, b, x3, 0xf4d50d87);
        StepG<20>(b, c, d, a, x8, 0x455a14ed);
        StepG<5>(a, b, c, d, x13, 0xa9e3e905);
        StepG<9>(d, a, b, c, x2, 0xfcefa3f8);
        StepG<14>(c, d, a, b, x7, 0x676f02d9);
        StepG<20>(b, c, d, a, x12, 0x8d2a4c8a);

        // Here the index advances by 3 modulo 16: 5, 8, 11, 14, 1.
        StepH<4>(a, b, c, d, x5, 0xfffa3942);
        StepH<11>(d, a, b, c, x8, 0x8771f681);
        StepH<16>(c, d, a, b, x11, 0x6d9d6122);
        StepH<23>(b, c, d, a, x14, 0xfde5380c);
        StepH<4>(a, b, c, d, x1, 0xa4beea44);
        StepH<11>(d, a, b, c, x4, 0x4bdecfa9);
        StepH<16>(c, d, a, b, x7, 0xf6bb4b60);
        StepH<23>(b, c, d, a, x10, 0xbebfbc70);
        StepH<4>(a, b, c, d, x13, 0x289b7ec6);
        StepH<11>(d, a, b, c, x0, 0xeaa127fa);
        StepH<16>(c, d, a, b, x3, 0xd4ef3085);
        StepH<23>(b, c, d, a, x6, 0x04881d05);
        StepH<4>(a, b, c, d, x9, 0xd9d4d039);
        StepH<11>(d, a, b, c, x12, 0xe6db99e5);
        StepH<16>(c, d, a, b, x15, 0x1fa27cf8);
        StepH<23>(b, c, d, a, x2, 0xc4ac5665);

        // Here the index advances by 7 modulo 16: 0, 7, 14, 5.
        StepI<6>(a, b, c, d, x0, 0xf4292244);
        StepI<10>(d, a, b, c, x7, 0x432aff97);
        StepI<15>(c, d, a, b, x14, 0xab9423a7);
        StepI<21>(b, c, d, a, x5, 0xfc93a039);
        StepI<6>(a, b, c, d, x12, 0x655b59c3);
        StepI<10>(d, a, b, c, x3, 0x8f0ccc92);
        StepI<15>(c, d, a, b, x10, 0xffeff47d);
        StepI<21>(b, c, d, a, x1, 0x85845dd1);
        StepI<6>(a, b, c, d, x8, 0x6fa87e4f);
        StepI<10>(d, a, b, c, x15, 0xfe2ce6e0);
        StepI<15>(c, d, a, b, x6, 0xa3014314);
        StepI<21>(b, c, d, a, x13, 0x4e0811a1);
        StepI<6>(a, b, c, d, x4, 0xf7537e82);
        StepI<10>(d, a, b, c, x11, 0xbd3af235);
        StepI<15>(c, d, a, b, x2, 0x2ad7d2bb);
        StepI<21>(b, c, d, a, x9, 0xeb86d391);

        // Adding the values from before the block chains it to the earlier ones; without this the
        // steps could be run backwards.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}
