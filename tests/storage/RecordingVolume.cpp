/*
 * Wraps another volume, logs the operations called on it and can make a chosen one fail. Each
 * operation passes through Enter first, which logs the name and decides on failure, so an injected
 * failure is logged but, where a result is returned, does not reach m_inner.
 */
#include "RecordingVolume.h"

#include <cerrno>

// passFirst is how many calls of the operation succeed before the failures begin; with 2, the
// third Write fails and so do the later ones.
void RecordingVolume::FailAt(std::string operation, int error, std::size_t passFirst)
{
    m_failing = std::move(operation);
    m_error = error;
    m_passFirst = passFirst;
}

void RecordingVolume::StandForPartition(std::uint32_t hiddenSectors, bool styleIsMbr)
{
    m_partition = PartitionInfo {0, hiddenSectors, styleIsMbr};
}

bool RecordingVolume::Enter(const std::string& operation)
{
    // A run of writes is logged as one entry, yet each write still counts towards m_passFirst
    // below.
    const bool repeatedWrite = operation == "Write" && !m_operations.empty() && m_operations.back() == "Write";
    if (!repeatedWrite)
        m_operations.push_back(operation);
    if (operation != m_failing || m_failingCalls++ < m_passFirst)
        return true;
    errno = m_error;
    return false;
}

bool RecordingVolume::Open()
{
    return Enter("Open") && m_inner.Open();
}

void RecordingVolume::AllowExtendedAccess()
{
    // There is no result to return, so an injected failure only sets errno and the call is still
    // forwarded.
    Enter("AllowExtendedAccess");
    m_inner.AllowExtendedAccess();
}

bool RecordingVolume::Lock()
{
    return Enter("Lock") && m_inner.Lock();
}

bool RecordingVolume::ReadGeometry(VolumeGeometry& geometry)
{
    return Enter("ReadGeometry") && m_inner.ReadGeometry(geometry);
}

bool RecordingVolume::ReadPartitionInfo(PartitionInfo& partition)
{
    if (!Enter("ReadPartitionInfo") || !m_inner.ReadPartitionInfo(partition))
        return false;
    // Only these two values are replaced; the rest stays as m_inner reported it.
    if (m_partition) {
        partition.hiddenSectors = m_partition->hiddenSectors;
        partition.styleIsMbr = m_partition->styleIsMbr;
    }
    return true;
}

bool RecordingVolume::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length)
{
    if (!Enter("Write") || !m_inner.Write(offset, data, length))
        return false;
    // Reached only after m_inner has accepted the write, so failed writes leave no record.
    m_writes.push_back({offset, length});
    return true;
}

bool RecordingVolume::SetPartitionType(std::uint8_t type)
{
    if (!Enter("SetPartitionType"))
        return false;
    // While standing for a partition, the type is kept here and m_inner is not asked to change
    // one.
    if (!m_partition)
        return m_inner.SetPartitionType(type);
    m_partitionType = type;
    return true;
}

bool RecordingVolume::Dismount()
{
    return Enter("Dismount") && m_inner.Dismount();
}

bool RecordingVolume::Unlock()
{
    return Enter("Unlock") && m_inner.Unlock();
}

void RecordingVolume::Close()
{
    Enter("Close");
    m_inner.Close();
}
