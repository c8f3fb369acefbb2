#pragma once

#include "Volume.h"

#include <optional>
#include <string>
#include <vector>

// Passes every call on to a real volume and records it: the operations in order (a run of writes
// once, as "Write") and the place of every write. It can make one operation fail with a chosen errno,
// and can stand for a partition on a disk: it then reports hidden sectors and a table style of its
// own and keeps the partition type it is given instead of passing it on.
class RecordingVolume final : public Volume {
public:
    struct WriteRecord {
        std::uint64_t offset;
        std::size_t length;
        bool operator==(const WriteRecord&) const = default;
    };

    explicit RecordingVolume(Volume& inner) : m_inner(inner) {}

    // Fails operation, after letting its first passFirst calls through, with errno set to error.
    void FailAt(std::string operation, int error, std::size_t passFirst = 0);
    void StandForPartition(std::uint32_t hiddenSectors, bool styleIsMbr);

    const std::vector<std::string>& Operations() const { return m_operations; }
    const std::vector<WriteRecord>& Writes() const { return m_writes; }
    std::optional<std::uint8_t> PartitionType() const { return m_partitionType; }

    bool Open() override;
    void AllowExtendedAccess() override;
    bool Lock() override;
    bool ReadGeometry(VolumeGeometry& geometry) override;
    bool ReadPartitionInfo(PartitionInfo& partition) override;
    bool Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override;
    bool SetPartitionType(std::uint8_t type) override;
    bool Dismount() override;
    bool Unlock() override;
    void Close() override;
    std::string ErrorText() const override { return m_inner.ErrorText(); }

private:
    // Records operation; false (with errno set) when it is the one to fail.
    bool Enter(const std::string& operation);

    Volume& m_inner;
    std::vector<std::string> m_operations;
    std::vector<WriteRecord> m_writes;
    std::string m_failing;
    int m_error = 0;
    std::size_t m_passFirst = 0;
    std::size_t m_failingCalls = 0;
    std::optional<PartitionInfo> m_partition;
    std::optional<std::uint8_t> m_partitionType;
};
