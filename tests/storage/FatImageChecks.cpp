/*
 * Builds the bytes a freshly formatted FAT32 system area must hold, compares an image with them
 * sector by sector, and then tries the image with fsck.fat and mtools. Tables of fields are made
 * from the expected volume's numbers. A map from sector number to table picks the one for each
 * sector, and ExpectSector expands it into a full sector, so that a byte outside the fields has to
 * be zero.
 */
#include "FatImageChecks.h"

#include "ExternalTool.h"
#include "ImageFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The length of bytes is the width of the field. A string literal given here ends at its first
// zero byte, so values that may contain zeros go through LittleEndian.
struct Field {
    const char* name;
    std::size_t offset;
    std::string bytes;
};

std::vector<Field> BootSectorFields(const ExpectedVolume& v)
{
    std::vector<Field> fields = {
        {"BS_jmpBoot", 0, "\xEB\x58\x90"},
        {"BS_OEMName", 3, "MSWIN4.1"},
        {"BPB_BytsPerSec", 11, LittleEndian(v.bytesPerSector, 2)},
        {"BPB_SecPerClus", 13, LittleEndian(v.sectorsPerCluster, 1)},
        {"BPB_RsvdSecCnt", 14, LittleEndian(32, 2)},
        {"BPB_NumFATs", 16, LittleEndian(2, 1)},
        {"BPB_Media", 21, "\xF8"},
        {"BPB_SecPerTrk", 24, LittleEndian(63, 2)},
        {"BPB_NumHeads", 26, LittleEndian(255, 2)},
        {"BPB_HiddSec", 28, LittleEndian(v.hiddenSectors, 4)},
        {"BPB_TotSec32", 32, LittleEndian(v.totalSectors, 4)},
        {"BPB_FATSz32", 36, LittleEndian(v.fatSize, 4)},
        {"BPB_RootClus", 44, LittleEndian(2, 4)},
        {"BPB_FSInfo", 48, LittleEndian(1, 2)},
        {"BPB_BkBootSec", 50, LittleEndian(6, 2)},
        {"BS_DrvNum", 64, "\x80"},
        {"BS_BootSig", 66, "\x29"},
        {"BS_VolID", 67, LittleEndian(v.serial, 4)},
        {"BS_VolLab", 71, "NO NAME    "},
        {"BS_FilSysType", 82, "FAT32   "},
        {"signature", 510, "\x55\xAA"},
    };
    // In 512-byte sectors the sector's end is offset 510, already in the list. In 4096-byte
    // sectors this adds offset 4094, which would otherwise be expected to be zero.
    if (v.bytesPerSector != 512)
        fields.push_back({"signature at the sector's end", v.bytesPerSector - 2, "\x55\xAA"});
    return fields;
}

std::vector<Field> FsInfoFields(const ExpectedVolume& v)
{
    // The root directory occupies cluster 2, so one cluster is in use and the search for a free
    // one starts at 3: a volume of 64496 clusters reports 64495 free.
    return {
        {"FSI_LeadSig", 0, LittleEndian(0x41615252, 4)},
        {"FSI_StrucSig", 484, LittleEndian(0x61417272, 4)},
        {"FSI_Free_Count", 488, LittleEndian(v.clusterCount - 1, 4)},
        {"FSI_Nxt_Free", 492, LittleEndian(3, 4)},
        {"FSI_TrailSig", 508, LittleEndian(0xAA550000, 4)},
    };
}

std::vector<Field> FirstFatSectorFields()
{
    // Entries 0 and 1 are reserved, and the low byte of entry 0 repeats the media byte F8. Entry 2
    // ends the root directory's chain after its single cluster.
    return {
        {"FAT[0]", 0, LittleEndian(0x0FFFFFF8, 4)},
        {"FAT[1]", 4, LittleEndian(0x0FFFFFFF, 4)},
        {"FAT[2]", 8, LittleEndian(0x0FFFFFFF, 4)},
    };
}

void ExpectSector(const std::string& sector, const std::vector<Field>& fields, std::uint64_t number)
{
    // Starts as zeros and takes in each field, so the loop below also finds stray bytes between
    // the fields.
    std::string expected(sector.size(), '\0');
    for (const Field& field : fields) {
        EXPECT_EQ(sector.substr(field.offset, field.bytes.size()), field.bytes) << field.name << " in sector " << number;
        expected.replace(field.offset, field.bytes.size(), field.bytes);
    }
    for (std::size_t i = 0; i < sector.size(); ++i) {
        if (sector[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << " of sector " << number << " is " << int(std::uint8_t(sector[i]))
                          << " where no field is";
            // One differing byte is enough; a sector full of old data would otherwise give a
            // message for each byte.
            return;
        }
    }
}

}  // namespace

void ExpectFormattedSystemArea(const std::string& image, const ExpectedVolume& expected, std::uint64_t offset)
{
    // Sector numbers count from the start of the volume. With a fatSize of 504 the second FAT
    // starts at sector 32 + 504 = 536.
    const std::map<std::uint64_t, std::vector<Field>> sectors = {
        {0, BootSectorFields(expected)},
        {1, FsInfoFields(expected)},
        {6, BootSectorFields(expected)},
        {7, FsInfoFields(expected)},
        {32, FirstFatSectorFields()},
        {expected.SecondFat(), FirstFatSectorFields()},
    };
    const std::size_t size = expected.bytesPerSector;
    const std::string area = ReadImage(image, offset, expected.SystemSectors() * size);
    for (std::uint64_t number = 0; number < expected.SystemSectors(); ++number) {
        const auto fields = sectors.find(number);
        ExpectSector(area.substr(number * size, size), fields == sectors.end() ? std::vector<Field> {} : fields->second,
                     number);
        // HasFailure covers the whole running test, so a failure from before this call also ends
        // the comparison after sector 0.
        if (::testing::Test::HasFailure())
            return;
    }
}

void ExpectUsableByOtherTools(const std::string& image, const std::string& scratchFolder)
{
    const auto fsckFindsNothing = [&] {
        // With -n fsck.fat only reports and leaves the image unwritten.
        const ToolRun fsck = RunTool({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    };
    fsckFindsNothing();

    ScopedEnv skipGeometryCheck("MTOOLS_SKIP_CHECK", "1");
    std::string payload;
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1. Clusters stored in the wrong order therefore show up.
    for (int i = 0; i < 150000; ++i)
        payload += static_cast<char>((i * 7919 + i / 251) & 0xFF);
    WriteFile(scratchFolder + "/in.bin", payload);
    const ToolRun in = RunTool({"mcopy", "-i", image, scratchFolder + "/in.bin", "::/MAPDATA.BIN"});
    ASSERT_EQ(in.exitCode, 0) << in.output;
    const ToolRun out = RunTool({"mcopy", "-n", "-i", image, "::/MAPDATA.BIN", scratchFolder + "/out.bin"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(ReadFile(scratchFolder + "/out.bin"), payload);
    // What mtools wrote must agree with the structures it found.
    fsckFindsNothing();
}
