/*
 * Makes a FAT32 image, optionally sets its flags as an unfinished mount would, and offers it
 * through a loop device and a mock disk service. The constructor builds these in that order
 * because each step needs the one before. The first step that fails leaves its reason behind and
 * the later members empty, so the service may be used only when there is no reason.
 */
#include "EjectableStick.h"

#include "ExternalTool.h"

#include <cstdint>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kImageBytes = 64ULL << 20;
constexpr std::streamoff kStateByte = 0x41;  // BS_Reserved1 of a FAT32 boot sector
constexpr std::uint32_t kCleanShutdownBit = 0x08000000;

std::uint32_t LittleEndianAt(const char* bytes, unsigned size)
{
    std::uint32_t value = 0;
    // Starts at the highest byte: 00 02 gives 0x02, then 0x0200, which is 512. The unsigned cast
    // keeps bytes from 0x80 up from being sign-extended over the rest.
    for (unsigned i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

void Mark(const std::string& image)
{
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    char boot[512] = {};
    file.read(boot, sizeof boot);
    // Reserved sectors times bytes per sector: 32 sectors of 512 bytes put the first FAT at 16384,
    // and its entry 1, four bytes on, at 16388.
    const std::streamoff firstFat = std::streamoff {LittleEndianAt(boot + 14, 2)} * LittleEndianAt(boot + 11, 2);
    boot[kStateByte] = static_cast<char>(boot[kStateByte] | 1);
    file.seekp(kStateByte);
    file.write(boot + kStateByte, 1);
    char entry[4] = {};
    // A file stream needs a seek between writing and reading, as well as for the new place.
    file.seekg(firstFat + 4);
    file.read(entry, sizeof entry);
    // The other bits stay: 0x0FFFFFFF becomes 0x07FFFFFF.
    const std::uint32_t cleared = LittleEndianAt(entry, 4) & ~kCleanShutdownBit;
    for (unsigned i = 0; i < sizeof entry; ++i)
        entry[i] = static_cast<char>(cleared >> (8 * i));
    file.seekp(firstFat + 4);
    file.write(entry, sizeof entry);
}

}  // namespace

void MakeFatImage(const std::string& image, bool marked)
{
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    ::truncate(image.c_str(), static_cast<off_t>(kImageBytes));
    RunTool({"mkfs.fat", "-F", "32", image});
    if (marked)
        Mark(image);
}

int FatCheckExit(const std::string& path)
{
    return RunTool({"fsck.fat", "-n", path}).exitCode;
}

EjectableStick::EjectableStick(const std::string& folder, bool marked, MockStick quirks) : m_image(m_dir / "stick.img")
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        m_why = folder + " is not there";
        return;
    }
    MakeFatImage(m_image, marked);
    m_loop = std::make_unique<LoopDevice>(m_image);
    if (m_loop->Name().empty()) {
        m_why = m_loop->Why();
        return;
    }
    quirks.device = m_loop->Path();
    quirks.shownNumber = st.st_dev;
    m_service = std::make_unique<UDisksMock>(quirks);
    if (!m_service->Running()) {
        m_why = m_service->Why();
        return;
    }
    // Comes last, so a stick that could not be set up leaves the variable alone.
    m_systemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_service->BusAddress());
}

EjectableStick::~EjectableStick() = default;
