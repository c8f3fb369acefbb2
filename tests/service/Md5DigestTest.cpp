#include "Md5Digest.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The digest that OpenSSL's command line tool computes for a file, as the reference.
std::string OpensslMd5(const std::string& path)
{
    std::FILE* pipe = ::popen(("openssl md5 -r '" + path + "'").c_str(), "r");
    if (!pipe)
        return "popen failed";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return got ? std::string(line).substr(0, 32) : "no output";
}

std::string RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// The seven messages of RFC 1321, appendix A.5.
const struct {
    std::string message;
    const char* digest;
} kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Digest, GivesTheRfcDigestsForBytesAndForFiles)
{
    TempDir dir;
    Md5Digest md5;
    for (const auto& c : kRfcSuite) {
        md5.Update(c.message.data(), c.message.size());
        md5.Final();
        EXPECT_STREQ(md5.Hex(), c.digest) << '"' << c.message << '"';

        WriteFile(dir / "message", c.message);
        const char* hex = md5.DigestFile(dir / "message");
        ASSERT_NE(hex, nullptr);
        EXPECT_STREQ(hex, c.digest) << '"' << c.message << '"';
    }
}

TEST(Md5Digest, MatchesOpensslAroundBlockAndReadBoundaries)
{
    TempDir dir;
    Md5Digest md5;
    for (const size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 8191, 8192, 8193, 100000}) {
        const std::string path = dir / ("file" + std::to_string(length));
        WriteFile(path, RandomBytes(length, static_cast<unsigned>(length)));
        const char* hex = md5.DigestFile(path);
        ASSERT_NE(hex, nullptr);
        EXPECT_EQ(hex, OpensslMd5(path)) << length << " bytes";
    }
}

TEST(Md5Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    const std::string message = RandomBytes(1000, 7);
    Md5Digest md5;
    md5.Update(message.data(), message.size());
    md5.Final();
    const std::string whole = md5.Hex();
    for (const size_t piece : {1, 3, 55, 63, 64, 65, 200}) {
        for (size_t at = 0; at < message.size(); at += piece)
            md5.Update(message.data() + at, std::min(piece, message.size() - at));
        md5.Update(nullptr, 0);
        md5.Final();
        EXPECT_EQ(md5.Hex(), whole) << "pieces of " << piece;
    }
}

TEST(Md5Digest, HexIsAlwaysLowerCase)
{
    Md5Digest md5;
    EXPECT_STREQ(md5.Hex(), "");
    md5.Update("message digest", 14);
    md5.Final();
    const std::string hex = md5.Hex();
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_NE(hex, "F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(Md5Digest, GivesNoDigestForAFileItCannotRead)
{
    TempDir dir;
    WriteFile(dir / "abc", "abc");
    Md5Digest md5;
    ASSERT_NE(md5.DigestFile(dir / "abc"), nullptr);

    const std::string missing = dir / "missing";
    testing::internal::CaptureStdout();
    const char* hex = md5.DigestFile(missing);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), missing + " can't be opened\n");
    EXPECT_EQ(hex, nullptr);
    EXPECT_STREQ(md5.Hex(), "900150983cd24fb0d6963f7d28e17f72");

    // A folder opens but cannot be read: what was read is not the file's digest.
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_EQ(md5.DigestFile(dir / "folder"), nullptr);
    EXPECT_STREQ(md5.Hex(), "900150983cd24fb0d6963f7d28e17f72");
}

// The bit count passes 32 bits at 512 MiB and the byte count at 4 GiB; a sparse file costs
// no disk space.
TEST(Md5Digest, MatchesOpensslForAFileBeyondFourGiB)
{
    TempDir dir;
    const std::string path = dir / "big";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t {4} << 30) + 5;
    ASSERT_EQ(::ftruncate(fd, size - 5), 0);
    ASSERT_EQ(::pwrite(fd, "tovek", 5, size - 5), 5);
    ::close(fd);

    Md5Digest md5;
    const char* hex = md5.DigestFile(path);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex, OpensslMd5(path));
}

}  // namespace
