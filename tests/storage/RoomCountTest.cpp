#include "ExternalTool.h"
#include "Fat32Formatter.h"
#include "FatStick.h"
#include "RoomCount.h"
#include "TempDir.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(FatEntriesOfName, ShortUpperCaseNamesTakeOneEntryAndEveryOtherItsLongNameToo)
{
    const struct {
        std::string name;
        uint32_t entries;
    } cases[] = {
        {"VERSION.TXT", 1},
        {"KOREA.MAP", 1},
        {"SOUND", 1},
        {"A-B_C~1.$$$", 1},
        // Lower or mixed case: the desktop's shortname=mixed stores a long name for it.
        {"readme.txt", 2},
        {"Navi", 2},
        // Not 8.3: a blank, a second dot, a base of nine, an extension of four, a trailing dot.
        {"SEOUL 01.DAT", 2},
        {"A.B.C", 2},
        {"ABCDEFGHI", 2},
        {"A.ABCD", 2},
        {"ABC.", 2},
        // One long-name entry per 13 UTF-16 characters.
        {std::string(13, 'n'), 2},
        {std::string(14, 'n'), 3},
        {"00001 of the long-named set.dat", 4},
        {"서울 관광.DAT", 2},
        {"서울특별시 강남구 지도 데이터.DAT", 3},
        // A character beyond the BMP is two UTF-16 units.
        {"\xF0\x9F\x97\xBA" + std::string(11, 'n'), 2},
        {"\xF0\x9F\x97\xBA" + std::string(12, 'n'), 3},
        {std::string(255, 'n'), kFatLongestNameEntries},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FatEntriesOfName(c.name), c.entries) << c.name;
}

// What fsck.fat finds in an image: its cluster, its data clusters and how many are used.
struct FatUsage {
    uint64_t clusterBytes = 0;
    uint64_t dataClusters = 0;
    uint64_t usedClusters = 0;
};

// The number that text holds right before marker, or 0.
uint64_t NumberBefore(const std::string& text, const std::string& marker)
{
    size_t end = text.find(marker);
    if (end == std::string::npos)
        return 0;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
        --begin;
    return begin == end ? 0 : std::stoull(text.substr(begin, end - begin));
}

FatUsage UsageOf(const std::string& image)
{
    const ToolRun run = RunTool({"fsck.fat", "-n", "-v", image});
    FatUsage usage;
    usage.clusterBytes = NumberBefore(run.output, " bytes per cluster");
    usage.dataClusters = NumberBefore(run.output, " data clusters");
    // The last line: "IMAGE: 9 files, 12/70380 clusters".
    const size_t files = run.output.rfind(" files, ");
    if (files != std::string::npos)
        usage.usedClusters = NumberBefore(run.output.substr(files + 8), "/");
    EXPECT_NE(usage.clusterBytes, 0u) << run.output;
    EXPECT_NE(usage.usedClusters, 0u) << run.output;
    return usage;
}

// The items on disk below root: folders, and files of their sizes.
void WriteTree(const std::string& root, const std::vector<RoomItem>& items)
{
    for (const RoomItem& item : items) {
        const fs::path path = fs::path(root) / item.path;
        fs::create_directories(item.folder ? path : path.parent_path());
        if (!item.folder)
            WriteFile(path, std::string(item.size, 'x'));
    }
}

// Copies everything below source into the image's root folder as mtools names it, in UTF-8.
bool CopyInto(const std::string& image, const std::string& source)
{
    std::vector<std::string> argv {"env", "LC_ALL=C.UTF-8", "mcopy", "-s", "-i", image};
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        argv.push_back(entry.path());
    argv.push_back("::/");
    return RunTool(argv).exitCode == 0;
}

RoomSet SetOf(std::vector<RoomItem> items)
{
    RoomSet set;
    for (const RoomItem& item : items)
        set.statedBytes += item.size;
    set.items = std::move(items);
    return set;
}

std::vector<RoomItem> Files(const std::string& folder, int count, const char* nameFormat, uint64_t size)
{
    std::vector<RoomItem> items {{folder, true, 0}};
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, nameFormat, i);
        items.push_back({folder + "/" + name, false, size});
    }
    return items;
}

std::vector<RoomItem> Joined(std::initializer_list<std::vector<RoomItem>> parts)
{
    std::vector<RoomItem> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The same tree copied into a real FAT32 image takes no more clusters than counted, and as many
// where mtools names as the desktop's kernel does; a name mtools keeps short with its case in
// flags is counted long, as vfat stores it.
TEST(RoomOfSet, IsWhatAFat32ImageTakesForTheSameTree)
{
    const uint64_t kMiB = 1u << 20;
    const struct {
        const char* what;
        uint64_t imageBytes;
        std::vector<std::string> mkfs; // empty: this program's formatter chooses
        std::vector<RoomItem> tree;
        uint64_t overCount; // clusters counted beyond what the image takes
    } cases[] = {
        {"forty files of 1 KiB in 32 KiB clusters take forty clusters, not 40 KiB",
         2200 * kMiB, {"-s", "64"}, Files("MAP", 40, "F%03d.DAT", 1024), 0},
        {"sizes at a cluster's edges, empty files and an empty folder", 64 * kMiB, {"-s", "1"},
         {{"A.DAT", false, 1}, {"B.DAT", false, 512}, {"C.DAT", false, 513}, {"D.DAT", false, 5000},
          {"EMPTY.DAT", false, 0}, {"SOUND", true, 0}},
         0},
        {"long names spill their folder over several clusters", 64 * kMiB, {"-s", "1"},
         Joined({Files("NAMES", 40, "%05d of the long-named set.dat", 100),
                 {{"NAMES/" + std::string(13, 'n'), false, 1}, {"NAMES/" + std::string(14, 'n'), false, 1},
                  {"NAMES/서울 관광.DAT", false, 1}, {"NAMES/" + std::string(255, 'n'), false, 1}}}),
         0},
        {"lower-case names that mtools keeps short", 64 * kMiB, {"-s", "1"}, Files("LOW", 20, "low%05d.dat", 0), 1},
        {"nested folders on a stick of 1 GiB as this program formats it", 1024 * kMiB, {},
         {{"NAVI", true, 0}, {"NAVI/MAP", true, 0}, {"NAVI/MAP/KOREA.MAP", false, 100000},
          {"NAVI/MAP/SEOUL 01.DAT", false, 8192}, {"NAVI/POI", true, 0}, {"NAVI/POI/서울 관광.DAT", false, 2000},
          {"NAVI/POI/EMPTY.DAT", false, 0}, {"NAVI/POI/DEEP", true, 0}, {"NAVI/POI/DEEP/ER", true, 0},
          {"NAVI/POI/DEEP/ER/LAST.DAT", false, 4097}, {"SOUND", true, 0}, {"VERSION.TXT", false, 61}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = dir / "fat32.img";
        ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(c.imageBytes), image}).exitCode, 0);
        if (c.mkfs.empty()) {
            ASSERT_TRUE(FormatImageFat32(image, 0));
        } else {
            std::vector<std::string> mkfs {"mkfs.fat", "-F", "32"};
            mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
            mkfs.push_back(image);
            ASSERT_EQ(RunTool(mkfs).exitCode, 0);
        }
        WriteTree(dir / "tree", c.tree);
        ASSERT_TRUE(CopyInto(image, dir / "tree"));
        const FatUsage usage = UsageOf(image);
        AllocationFacts facts {usage.clusterBytes, usage.dataClusters * usage.clusterBytes, true};
        if (c.mkfs.empty()) {
            const AllocationFacts formatted = FormattedAllocationFacts(c.imageBytes);
            EXPECT_EQ(formatted.unitBytes, facts.unitBytes);
            EXPECT_EQ(formatted.wholeBytes, facts.wholeBytes);
        }
        const SetRoom room = RoomOfSet(SetOf(c.tree), facts);
        EXPECT_EQ(room.bytes % usage.clusterBytes, 0u);
        const uint64_t counted = room.bytes / usage.clusterBytes;
        ASSERT_GE(counted, usage.usedClusters) << "counted below what FAT takes";
        EXPECT_EQ(counted - usage.usedClusters, c.overCount);
    }
}

TEST(FormattedAllocationFacts, AreTheClusterAndTheDataAreaThisProgramsFormatterMakes)
{
    const struct {
        uint64_t volumeBytes;
        uint64_t clusterBytes;
    } cases[] = {{100ull << 20, 512}, {1ull << 30, 4096}, {12ull << 30, 8192}, {20ull << 30, 16384},
                 {40ull << 30, 32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volumeBytes);
        TempDir dir;
        const std::string image = dir / "fat32.img";
        ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(c.volumeBytes), image}).exitCode, 0);
        ASSERT_TRUE(FormatImageFat32(image, 0));
        const FatUsage usage = UsageOf(image);
        const AllocationFacts facts = FormattedAllocationFacts(c.volumeBytes);
        EXPECT_TRUE(facts.fat);
        EXPECT_EQ(facts.unitBytes, c.clusterBytes);
        EXPECT_EQ(facts.unitBytes, usage.clusterBytes);
        EXPECT_EQ(facts.wholeBytes, usage.dataClusters * usage.clusterBytes);
    }
    // A volume it would not format, or one of unknown size: the largest cluster it chooses.
    for (const uint64_t unknown : {uint64_t {0}, uint64_t {16} << 20, uint64_t {4} << 40}) {
        const AllocationFacts facts = FormattedAllocationFacts(unknown);
        EXPECT_EQ(facts.unitBytes, 32768u) << unknown;
        EXPECT_EQ(facts.wholeBytes, 0u) << unknown;
    }
}

// The tree of the tests of what a destination still needs, and the part of it that lies there
// already: a file whole, one partly, the folders above them.
RoomSet StillNeededTree()
{
    return SetOf(Joined({{{"NAVI", true, 0},
                          {"NAVI/MAP", true, 0},
                          {"NAVI/MAP/KOREA.MAP", false, 300000},
                          {"NAVI/MAP/SEOUL 01.DAT", false, 250000},
                          {"NAVI/POI", true, 0},
                          {"NAVI/POI/서울 관광.DAT", false, 200003},
                          {"VERSION.TXT", false, 61}},
                         Files("NAVI/DATA", 60, "%05d of the long-named set.dat", 3000)}));
}

const std::vector<RoomItem> kPresentPart {{"NAVI/MAP/KOREA.MAP", false, 300000},
                                          {"NAVI/MAP/SEOUL 01.DAT", false, 1000},
                                          {"VERSION.TXT", false, 61}};

// What a destination still needs, given what lies there: a file there whole needs nothing, a
// partial one the rest of its clusters, a folder there only what its new names take; never less
// than writing the rest takes from FAT, nothing once everything is there, whatever the folder's
// path ends with. mtools writes into the image what a mirror of it holds on this disk.
TEST(RoomStillNeeded, IsWhatAFat32ImageTakesForTheRestOfTheTree)
{
    const RoomSet set = StillNeededTree();
    TempDir dir;
    const std::string image = dir / "fat32.img";
    ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(300u << 20), image}).exitCode, 0);
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-s", "8", image}).exitCode, 0);
    const std::string mirror = dir / "mirror";
    WriteTree(mirror, kPresentPart);
    ASSERT_TRUE(CopyInto(image, mirror));
    const FatUsage before = UsageOf(image);
    const AllocationFacts facts {before.clusterBytes, before.dataClusters * before.clusterBytes, true};
    const uint64_t still = RoomStillNeeded(set, facts, mirror);
    EXPECT_EQ(RoomStillNeeded(set, facts, mirror + "/"), still);
    EXPECT_LT(still, RoomOfSet(set, facts).bytes);

    WriteTree(mirror, set.items);
    ASSERT_EQ(RunTool({"env", "LC_ALL=C.UTF-8", "mcopy", "-s", "-D", "o", "-i", image, mirror + "/NAVI", "::/"}).exitCode, 0);
    const uint64_t taken = (UsageOf(image).usedClusters - before.usedClusters) * before.clusterBytes;
    ASSERT_GE(still, taken) << "counted below what writing the rest took";
    // NAVI, which is there, is counted to grow by the cluster its two new names take, though the
    // one it has holds them.
    EXPECT_EQ(still - taken, before.clusterBytes);
    EXPECT_EQ(RoomStillNeeded(set, facts, mirror), 0u) << "everything is there";
}

uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs fs {};
    EXPECT_EQ(::statvfs(folder.c_str(), &fs), 0);
    return static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
}

// The same on a file system of blocks without FAT's folder rules, as the kernel mounts it.
TEST(RoomStillNeeded, IsNotBelowWhatWritingTheRestTakesOnTmpfs)
{
    if (const std::string why = TmpfsStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    TmpfsStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    const std::optional<AllocationFacts> facts = AllocationFactsOf(stick.Path());
    ASSERT_TRUE(facts.has_value());
    EXPECT_FALSE(facts->fat);
    EXPECT_EQ(facts->unitBytes, static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(facts->wholeBytes, 64u << 20);
    const RoomSet set = StillNeededTree();
    EXPECT_EQ(RoomOfSet(set, *facts).mostEntries, 0u) << "no folder rules";
    WriteTree(stick.Path(), kPresentPart);
    const uint64_t still = RoomStillNeeded(set, *facts, stick.Path());
    const uint64_t freeBefore = FreeBytes(stick.Path());
    WriteTree(stick.Path(), set.items);
    EXPECT_GE(still, freeBefore - FreeBytes(stick.Path()));
    EXPECT_EQ(RoomStillNeeded(set, *facts, stick.Path()), 0u) << "everything is there";
}

// A FAT32 stick tells its cluster and its size as mounted: here through fusefat, which gives its
// cluster only in stat, and its size in KiB.
TEST(AllocationFactsOf, AreTheClusterAndTheDataAreaOfAMountedFat32)
{
    if (const std::string why = FatStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    for (const char* sectors : {"2", "8", "64"}) {
        SCOPED_TRACE(sectors);
        FatStick stick(300u << 20, {{"-s", sectors}, {}});
        ASSERT_EQ(stick.Problem(), "");
        const std::optional<AllocationFacts> facts = AllocationFactsOf(stick.Path());
        ASSERT_TRUE(facts.has_value());
        EXPECT_TRUE(facts->fat);
        EXPECT_EQ(facts->unitBytes, 512u * std::stoul(sectors));
        EXPECT_EQ(facts->wholeBytes, UsageOf(stick.Image()).dataClusters * facts->unitBytes);
    }
}

// Fills the stick's free room with one file until it refuses.
void FillUp(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 << 10, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// A folder at FAT's limit of 65,536 entries: 5,957 names of 130 characters take 11 entries each,
// with "." and ".." 65,529. A name that no longer fits there is a full folder while the stick
// has room, and the stick's own fault once it has none.
TEST(FullFatFolder, IsAFolderAtFatsEntryLimitOnAStickWithRoomLeft)
{
    if (const std::string why = FatStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    constexpr int kNames = 5957;
    const auto longName = [](int i) {
        const std::string number = std::to_string(i);
        return std::string(5 - number.size(), '0') + number + std::string(125, 'n');
    };
    TempDir source;
    fs::create_directories(source / "FULL");
    for (int i = 0; i < kNames; ++i)
        WriteFile(source / ("FULL/" + longName(i)), "");
    WriteTree(source.Path(), {{"SOME/A.DAT", false, 1}});
    FatStick stick(72u << 20, {{"-s", "2"}, [&](const std::string& image) { return CopyInto(image, source.Path()); }});
    ASSERT_EQ(stick.Problem(), "");
    const std::string full = stick.Path() + "/FULL/";
    const struct {
        const char* what;
        std::string path;
        bool fullFolder;
    } cases[] = {
        {"a long name no longer fits", full + longName(kNames), true},
        {"a short name still does", full + "NEW.DAT", false},
        {"a name that is there already takes nothing more", full + longName(0), false},
        {"another folder", stick.Path() + "/SOME/" + longName(0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullFatFolder(c.path), c.fullFolder) << c.what;
    TempDir other;
    EXPECT_FALSE(FullFatFolder(other / longName(0))) << "not on FAT";

    FillUp(stick.Path() + "/SOME/FILLER.BIN");
    EXPECT_FALSE(FullFatFolder(full + longName(kNames))) << "the stick is full";
}

}  // namespace
