#include "LoopStick.h"
#include "TempDir.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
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

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The errno of a call when failed says it failed, 0 when it did not.
int Failure(bool failed)
{
    return failed ? errno : 0;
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
    const std::vector<size_t> pastFourMiB = {2u << 20, 3u << 20};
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
        {"wrap over the first file's first MiB", false, pastFourMiB, "wrap", 4u << 20, false, "wrapped-bytes",
         "1048576"},
        {"wrap over the first file and into the second, read with O_DIRECT", true, partialPages, "wrap", 1u << 20,
         true, "wrapped-bytes", "2098252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick({.writebackCache = c.writebackCache});
        ASSERT_EQ(stick.Problem(), "");
        std::filesystem::create_directory(stick.Path() + "/NAVI");
        ASSERT_TRUE(stick.Set(c.mode + " " + std::to_string(c.at)));

        const std::string written = Pattern(c.sizes[0], 1) + Pattern(c.sizes[1], 2);
        std::string stored = written;
        if (c.mode == "limbo-after")
            std::fill(stored.begin() + static_cast<ptrdiff_t>(c.at), stored.end(), '\0');
        else if (c.mode == "rot-at")
            stored[c.at] = static_cast<char>(~stored[c.at]);
        else
            std::transform(stored.begin(), stored.end() - static_cast<ptrdiff_t>(c.at), stored.begin(),
                           [](char byte) { return static_cast<char>(~byte); });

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

// A counterfeit stick's controller caches the last 4 MiB written and answers reads of them as
// written, though its flash kept only the first MiB: a 2 MiB file read past the kernel's cache
// comes back whole until enough was written after it to push its bytes past that first MiB out.
TEST(StickFixtureTest, ALimboSticksCacheAnswersForTheLastBytesWritten)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    constexpr size_t kMiB = 1u << 20;
    const struct {
        const char* what;
        size_t writtenAfter;
        size_t zerosFrom;
        size_t zerosTo;
        std::string cacheHits;
    } cases[] = {
        {"nothing written after it", 0, 0, 0, "2097152"},
        {"only its first MiB, stored as given, out of the cache", 3 * kMiB, 0, 0, "1048576"},
        {"half of what it lost out of the cache", 3 * kMiB + kMiB / 2, kMiB, kMiB + kMiB / 2, "524288"},
        {"all of it out of the cache", 4 * kMiB, kMiB, 2 * kMiB, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set("limbo-after 1048576 4194304"));
        const std::string first = Pattern(2 * kMiB, 1);
        const std::string later = Pattern(c.writtenAfter, 2);
        ASSERT_TRUE(WriteSynced(stick.Path() + "/A.DAT", first));
        if (!later.empty()) {
            ASSERT_TRUE(WriteSynced(stick.Path() + "/B.DAT", later));
        }
        std::string stored = first;
        std::fill(stored.begin() + static_cast<ptrdiff_t>(kMiB), stored.end(), '\0');
        EXPECT_EQ(Difference(stored, ReadFile(stick.Backing() + "/A.DAT")), "") << "what the flash kept";

        std::string expected = first;
        std::fill(expected.begin() + static_cast<ptrdiff_t>(c.zerosFrom),
                  expected.begin() + static_cast<ptrdiff_t>(c.zerosTo), '\0');
        EXPECT_EQ(Difference(expected, ReadPastCache(stick.Path() + "/A.DAT", false)), "");
        EXPECT_EQ(stick.Status("cache-hit-bytes"), c.cacheHits);
        if (!later.empty()) {
            EXPECT_EQ(Difference(later, ReadPastCache(stick.Path() + "/B.DAT", false)), "")
                << "the later file, stored as zeros, all in the cache";
        }
    }
}

// A stick pulled out by hand fails everything with EIO, but stat still answers as before, until
// the desktop unmounts it and leaves an empty folder of the file system around it; put back, it
// holds what it held.
TEST(StickFixtureTest, APulledStickAnswersOnlyStatUntilUnmountedAndComesBackWhole)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    const std::string root = stick.Path();
    const std::string map = root + "/NAVI/MAP.DAT";
    std::filesystem::create_directory(root + "/NAVI");
    ASSERT_TRUE(WriteSynced(map, "abc"));
    const int held = ::open(map.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat mounted {};
    ASSERT_EQ(::stat(root.c_str(), &mounted), 0);

    ASSERT_TRUE(stick.PullByHand(std::chrono::seconds(2)));
    const auto opening = [](const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        const int error = Failure(fd < 0);
        if (fd >= 0)
            ::close(fd);
        return error;
    };
    const struct {
        const char* what;
        std::function<int()> call;
        int error;
    } calls[] = {
        {"stat of the root", [&] { struct stat st {}; return Failure(::stat(root.c_str(), &st) != 0); }, 0},
        {"stat of a file", [&] { struct stat st {}; return Failure(::stat(map.c_str(), &st) != 0); }, 0},
        {"statvfs", [&] { struct statvfs st {}; return Failure(::statvfs(root.c_str(), &st) != 0); }, 0},
        {"open", [&] { return opening(map, O_RDONLY); }, EIO},
        {"create", [&] { return opening(root + "/NAVI/NEW.DAT", O_WRONLY | O_CREAT); }, EIO},
        {"write", [&] { return Failure(::pwrite(held, "xyz", 3, 0) < 0); }, EIO},
        {"read", [&] { char byte = 0; return Failure(::pread(held, &byte, 1, 0) < 0); }, EIO},
        {"fsync", [&] { return Failure(::fsync(held) != 0); }, EIO},
        {"truncate", [&] { return Failure(::truncate(map.c_str(), 0) != 0); }, EIO},
        {"chmod", [&] { return Failure(::chmod(map.c_str(), 0600) != 0); }, EIO},
        {"utimensat", [&] { return Failure(::utimensat(AT_FDCWD, map.c_str(), nullptr, 0) != 0); }, EIO},
        {"access", [&] { return Failure(::access(map.c_str(), W_OK) != 0); }, EIO},
        {"mkdir", [&] { return Failure(::mkdir((root + "/NEW").c_str(), 0755) != 0); }, EIO},
        {"rename", [&] { return Failure(::rename(map.c_str(), (root + "/MAP.OLD").c_str()) != 0); }, EIO},
        {"unlink", [&] { return Failure(::unlink(map.c_str()) != 0); }, EIO},
        {"rmdir", [&] { return Failure(::rmdir((root + "/NAVI").c_str()) != 0); }, EIO},
        {"readdir",
         [&] {
             DIR* dir = ::opendir(root.c_str());
             if (!dir)
                 return errno;
             errno = 0;
             const int error = Failure(::readdir(dir) == nullptr);
             ::closedir(dir);
             return error;
         },
         EIO},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.call(), call.error) << call.what;
    EXPECT_EQ(stick.FailedWrites(), 1);
    struct stat pulled {};
    ASSERT_EQ(::stat(root.c_str(), &pulled), 0);
    EXPECT_EQ(pulled.st_dev, mounted.st_dev) << "unmounted before its time";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat left {};
    while (::stat(root.c_str(), &left) == 0 && left.st_dev == mounted.st_dev && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(left.st_dev, mounted.st_dev) << "not unmounted";
    EXPECT_TRUE(std::filesystem::is_empty(root));
    EXPECT_TRUE(stick.Unmount());
    EXPECT_LT(::pwrite(held, "xyz", 3, 0), 0) << "written to the unmounted stick";
    ::close(held);

    ASSERT_TRUE(stick.PutBack());
    EXPECT_EQ(ReadFile(map), "abc");
    EXPECT_EQ(stick.FailedWrites(), 0);
    ASSERT_TRUE(WriteSynced(root + "/NAVI/NEW.DAT", "def"));
    EXPECT_EQ(ReadFile(stick.Backing() + "/NAVI/NEW.DAT"), "def");
    ASSERT_TRUE(stick.Set("eio"));
    EXPECT_NE(::access(map.c_str(), F_OK), 0) << "the stick put back takes no commands";
}

// A file unlinked, or replaced by a rename, while the program holds it open is gone from the stick
// at once and still works through the handle, and its close leaves nothing behind even when the
// stick fails by then.
TEST(StickFixtureTest, AFileUnlinkedWhileOpenLeavesNothingBehind)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool byRename;
        std::string modeAtClose;
        std::vector<std::string> left;
    } cases[] = {
        {"unlinked", false, "ok", {}},
        {"unlinked, the stick failing before the close", false, "eio", {}},
        {"replaced by a rename", true, "ok", {"SCRATCH.TMP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        const std::string scratch = stick.Path() + "/SCRATCH.TMP";
        const int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        if (c.byRename) {
            ASSERT_TRUE(WriteSynced(stick.Path() + "/OTHER.TMP", "xyz"));
            ASSERT_EQ(::rename((stick.Path() + "/OTHER.TMP").c_str(), scratch.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(scratch.c_str()), 0);
        }
        EXPECT_EQ(Names(stick.Backing()), c.left);

        char got[7] = {};
        EXPECT_EQ(::pwrite(fd, "def", 3, 3), 3);
        EXPECT_EQ(::fsync(fd), 0);
        EXPECT_EQ(::pread(fd, got, 6, 0), 6);
        EXPECT_STREQ(got, "abcdef");
        ASSERT_TRUE(stick.Set(c.modeAtClose));
        ::close(fd);
        ASSERT_TRUE(stick.Set("ok"));
        EXPECT_EQ(Names(stick.Backing()), c.left);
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
