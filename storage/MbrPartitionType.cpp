#include "MbrPartitionType.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kTableOffset = 0x1BE;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kTypeOffset = 4;
constexpr std::size_t kStartOffset = 8;
constexpr unsigned kPrimaryEntries = 4;
// The kernel numbers at most 256 partitions, so a longer chain is a loop in a damaged table.
constexpr unsigned kMaxLogicalPartitions = 256;

struct TableEntry {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
};

class PartitionTables final {
public:
    PartitionTables(int fd, std::uint32_t sectorSize) : m_fd(fd), m_sector(sectorSize) {}

    // Reads the boot record at sector; false (errno EINVAL when the signature is missing) otherwise.
    bool Read(std::uint64_t sector)
    {
        m_at = sector;
        const auto offset = static_cast<off_t>(sector * m_sector.size());
        const ssize_t got = ::pread(m_fd, m_sector.data(), m_sector.size(), offset);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) != m_sector.size() || m_sector[510] != 0x55 || m_sector[511] != 0xAA) {
            errno = EINVAL;
            return false;
        }
        return true;
    }

    TableEntry Entry(unsigned index) const
    {
        const std::uint8_t* entry = m_sector.data() + kTableOffset + index * kEntrySize;
        const std::uint8_t* start = entry + kStartOffset;
        std::uint32_t first = 0;
        for (int byte = 3; byte >= 0; --byte)
            first = first << 8 | start[byte];
        return {entry[kTypeOffset], first};
    }

    // Writes the type of the entry at index of the record read last.
    bool WriteType(unsigned index, std::uint8_t type) const
    {
        const auto offset = static_cast<off_t>(m_at * m_sector.size() + kTableOffset + index * kEntrySize + kTypeOffset);
        return ::pwrite(m_fd, &type, 1, offset) == 1 && ::fsync(m_fd) == 0;
    }

private:
    int m_fd;
    std::vector<std::uint8_t> m_sector;
    std::uint64_t m_at = 0;
};

bool Refuse()
{
    errno = EINVAL;
    return false;
}

}  // namespace

bool IsExtendedPartitionType(std::uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool SetMbrPartitionType(int diskFd, std::uint32_t sectorSize, unsigned partitionNumber, std::uint64_t startSector,
                         std::uint8_t type)
{
    PartitionTables tables(diskFd, sectorSize);
    if (partitionNumber == 0)
        return Refuse();
    if (!tables.Read(0))
        return false;

    if (partitionNumber <= kPrimaryEntries) {
        const TableEntry entry = tables.Entry(partitionNumber - 1);
        if (entry.type == 0 || IsExtendedPartitionType(entry.type) || entry.start != startSector)
            return Refuse();
        return tables.WriteType(partitionNumber - 1, type);
    }

    std::uint64_t extendedStart = 0;
    for (unsigned index = 0; index < kPrimaryEntries && extendedStart == 0; ++index) {
        if (IsExtendedPartitionType(tables.Entry(index).type))
            extendedStart = tables.Entry(index).start;
    }
    if (extendedStart == 0)
        return Refuse();
    // Each extended boot record holds one logical partition, relative to itself, and a link to the
    // next record, relative to the extended partition. Logical partitions are found by their start,
    // which does not depend on how empty records are numbered.
    std::uint64_t record = extendedStart;
    for (unsigned hop = 0; hop < kMaxLogicalPartitions; ++hop) {
        if (!tables.Read(record))
            return false;
        const TableEntry logical = tables.Entry(0);
        if (logical.type != 0 && !IsExtendedPartitionType(logical.type) && record + logical.start == startSector)
            return tables.WriteType(0, type);
        const TableEntry link = tables.Entry(1);
        if (!IsExtendedPartitionType(link.type))
            break;
        record = extendedStart + link.start;
    }
    return Refuse();
}
