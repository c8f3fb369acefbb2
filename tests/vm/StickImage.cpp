/*
 * Builds the stick's image with host tools, and later inspects it with others. The constructor
 * sizes the file, partitions it and formats it, stopping at the first failure with the reason in
 * m_problem. The checks open the file by path each time, so they see what was last written to it.
 */
#include "StickImage.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

StickImage::StickImage(std::string path, std::uint64_t bytes, Contents contents) : m_path(std::move(path)), m_bytes(bytes)
{
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized) {
        m_problem = "cannot make " + m_path;
        return;
    }
    // Sector 2048 of 512 bytes is 1,048,576, the same place as kPartitionOffset; with no size
    // given, the partition runs to the end.
    const ToolRun table = RunTool({"sfdisk", "--quiet", m_path}, "label: dos\nstart=2048, type=c\n");
    if (table.exitCode != 0) {
        m_problem = "sfdisk: " + table.output;
        return;
    }
    if (contents == Contents::Unformatted)
        return;
    // mkfs.fat takes its size in KiB: a 640 MiB image leaves 639 MiB, or 654336.
    const std::uint64_t partitionKiB = (bytes - kPartitionOffset) / 1024;
    const ToolRun format = RunTool({"mkfs.fat", "-F", "32", "-n", "TOVEK", "--offset", std::to_string(kPartitionOffset / 512),
                                    m_path, std::to_string(partitionKiB)});
    if (format.exitCode != 0)
        m_problem = "mkfs.fat: " + format.output;
}

ToolRun StickImage::CheckFileSystem() const
{
    const std::string copy = m_path + ".partition";
    // Skipping one 1 MiB block drops exactly kPartitionOffset; the two must change together.
    const ToolRun copied = RunTool({"dd", "if=" + m_path, "of=" + copy, "bs=1M", "skip=1", "conv=sparse", "status=none"});
    if (copied.exitCode != 0)
        return copied;
    ToolRun check = RunTool({"fsck.fat", "-n", copy});
    ::unlink(copy.c_str());
    return check;
}

std::string StickImage::BootSector() const
{
    std::string sector(512, '\0');
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, sector.data(), sector.size(), kPartitionOffset);
    if (fd >= 0)
        ::close(fd);
    return got == static_cast<ssize_t>(sector.size()) ? sector : std::string();
}

bool StickImage::DirtyMark() const
{
    const std::string sector = BootSector();
    // The size test covers the empty string BootSector returns after a failed or short read.
    return sector.size() > 0x41 && (static_cast<unsigned char>(sector[0x41]) & 1) != 0;
}
