#include "LoopStick.h"
#include "TempDir.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes without a zero, so that a byte lost to limbo always shows.
std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(1 + (i * 7 + seed) % 251);
    return data;
}

// Empty when equal; otherwise how many bytes differ and where the first is, not megabytes of text.
std::string Difference(const std::string& expected, const std::string& got)
{
    if (expected.size() != got.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    size_t count = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != got[i] && count++ == 0)
            first = i;
    }
    return count == 0 ? "" : std::to_string(count) + " bytes differ, the first at " + std::to_string(first);
}

// Written in one go and synced, so that the data has reached the stick when this returns.
bool WriteSynced(const std::string& path, const std::string& data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && written && synced;
}

// What the stick stored of a file whose data has reached it: its cache dropped first, or read
// with O_DIRECT into a buffer aligned as that asks.
std::string ReadPastCache(const std::string& path, bool direct)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0)
        return "(cannot open)";
    if (!direct)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    constexpr size_t kChunk = 1u << 20;
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(4096, kChunk)),
                                                             &std::free);
    std::string data;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.get(), kChunk)) > 0)
        data.append(buffer.get(), static_cast<size_t>(got));
    ::close(fd);
    return got < 0 ? "(read failed)" : data;
}

// The place in the file at path of the byte at deviceOffset on the device below, by its extents.
std::optional<uint64_t> FileOffsetAt(const std::string& path, uint64_t deviceOffset)
{
    constexpr unsigned kExtents = 64;
    std::vector<uint64_t> request((sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / sizeof(uint64_t) + 1);
    auto* map = reinterpret_cast<fiemap*>(request.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0)
        ::close(fd);
    for (unsigned i = 0; mapped && i < map->fm_mapped_extents; ++i) {
        const fiemap_extent& extent = map->fm_extents[i];
        if (deviceOffset - extent.fe_physical < extent.fe_length)
            return extent.fe_logical + (deviceOffset - extent.fe_physical);
    }
    return std::nullopt;
}

// Two files written one after the other onto a lying stick: a plain read again gets the kernel's
// cached bytes as written, and only a read past the cache sees what the stick stored, lied about
// at the given place of the two files' data taken together.
TEST(StickFixtureTest, ALiarsStoredBytesShowOnlyPastTheCache)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    // Without the writeback cache the kernel keeps only pages one write filled whole, so the files
    // there end on a page; with it, a partial last page stays cached too.
    const std::vector<size_t> wholePages = {1u << 20, 2u << 20};
    const std::vector<size_t> partialPages = {(1u << 20) + 100, (2u << 20) + 1000};
    const struct {
        const char* what;
        bool writebackCache;
        std::vector<size_t> sizes;
        std::string mode;
        uint64_t at;
        bool direct;
        std::string statusKey;
        std::string status;
    } cases[] = {
        {"limbo from the middle of the second file", false, wholePages, "limbo-after", 1572871, false, "limbo-bytes",
         "1572857"},
        {"limbo from the first file's start, read with O_DIRECT", true, partialPages, "limbo-after", 1000, true,
         "limbo-bytes", "3145828"},
        {"rot in the second file, read with O_DIRECT", false, wholePages, "rot-at", 2097157, true, "rotten",
         "1048581 /NAVI/B.DAT"},
        {"rot in the last partial page", true, partialPages, "rot-at", 3146825, false, "rotten",
         "2098149 /NAVI/B.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick(c.writebackCache);
        ASSERT_EQ(stick.Problem(), "");
        std::filesystem::create_directory(stick.Path() + "/NAVI");
        ASSERT_TRUE(stick.Set(c.mode + " " + std::to_string(c.at)));

        const std::string written = Pattern(c.sizes[0], 1) + Pattern(c.sizes[1], 2);
        std::string stored = written;
        if (c.mode == "limbo-after")
            std::fill(stored.begin() + static_cast<ptrdiff_t>(c.at), stored.end(), '\0');
        else
            stored[c.at] = static_cast<char>(~stored[c.at]);

        const std::string files[] = {stick.Path() + "/NAVI/A.DAT", stick.Path() + "/NAVI/B.DAT"};
        ASSERT_TRUE(WriteSynced(files[0], written.substr(0, c.sizes[0])));
        ASSERT_TRUE(WriteSynced(files[1], written.substr(c.sizes[0])));
        EXPECT_EQ(stick.Status(c.statusKey), c.status);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(files[i]);
            const size_t start = i == 0 ? 0 : c.sizes[0];
            EXPECT_EQ(Difference(written.substr(start, c.sizes[i]), ReadFile(files[i])), "") << "the cached bytes";
            EXPECT_EQ(Difference(stored.substr(start, c.sizes[i]), ReadPastCache(files[i], c.direct)), "")
                << "the stored bytes";
        }
    }
}

// The flash below ext4 rots a byte: ext4's cache still has it right, and once dropped the file
// holds the rotten byte exactly where the flash's offset lies in the file's extents, so the rot
// struck file data and not ext4's metadata.
TEST(StickFixtureTest, RotOnTheFlashOfAnExt4StickShowsOnlyPastExt4sCache)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    const std::string written = Pattern(8u << 20, 3);
    const std::string file = stick.Path() + "/MAP.DAT";
    ASSERT_TRUE(stick.Flash().Set("rot-at 3000017"));
    ASSERT_TRUE(WriteSynced(file, written));

    uint64_t deviceOffset = 0;
    std::string image;
    std::istringstream(stick.Flash().Status("rotten")) >> deviceOffset >> image;
    ASSERT_EQ(image, "/stick.img") << "the rot did not strike";
    const std::optional<uint64_t> fileOffset = FileOffsetAt(file, deviceOffset);
    ASSERT_TRUE(fileOffset) << "the rot struck outside the file, at " << deviceOffset;
    std::string stored = written;
    stored[*fileOffset] = static_cast<char>(~stored[*fileOffset]);

    EXPECT_EQ(Difference(written, ReadFile(file)), "") << "ext4's cached bytes";
    EXPECT_EQ(Difference(stored, ReadPastCache(file, false)), "") << "the stored bytes";
}

// The faulty stick pulled and an honest one put in: the same path leads to an empty, writable
// file system on another device, and a file still open on the pulled stick fails.
TEST(StickFixtureTest, AnHonestStickTakesTheFaultyOnesPlace)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("limbo-after 0"));
    const int pulled = ::open((stick.Path() + "/MAP.DAT").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(pulled, 0);
    struct stat faulty {};
    ASSERT_EQ(::stat(stick.Path().c_str(), &faulty), 0);

    ASSERT_TRUE(stick.ReplaceWithHonestStick(1u << 20));
    EXPECT_LT(::write(pulled, "abc", 3), 0) << "written to the pulled stick";
    ::close(pulled);
    struct stat honest {};
    ASSERT_EQ(::stat(stick.Path().c_str(), &honest), 0);
    EXPECT_NE(honest.st_dev, faulty.st_dev);
    EXPECT_TRUE(std::filesystem::is_empty(stick.Path()));
    ASSERT_TRUE(WriteSynced(stick.Path() + "/MAP.DAT", "abc"));
    EXPECT_EQ(ReadFile(stick.Path() + "/MAP.DAT"), "abc");
    EXPECT_FALSE(stick.ReplaceWithHonestStick(1u << 20)) << "replaced twice";
}

}  // namespace
