#include "StickFile.h"

#include "FileDescriptor.h"
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kReadBlock = 1 << 20;

// Each reading thread keeps one buffer, so that checking thousands of small files allocates once.
char* ReadBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    return buffer.get();
}

// 0 when path still names the file open as fd; otherwise ENOENT: the folder was taken away or
// replaced while the file was being written, and the bytes went elsewhere.
int SameFileAtPath(int fd, const std::string& path)
{
    struct stat written {};
    struct stat atPath {};
    if (::fstat(fd, &written) != 0)
        return errno;
    if (::stat(path.c_str(), &atPath) != 0)
        return errno;
    return written.st_dev == atPath.st_dev && written.st_ino == atPath.st_ino ? 0 : ENOENT;
}

}  // namespace

StickFile::StickFile() = default;

StickFile::~StickFile()
{
    Close();
}

void StickFile::Close()
{
    m_digestThread.Wait();
    if (m_sampling)
        KeepSample();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int StickFile::Open(const std::string& path, uint64_t offset)
{
    Close();
    m_path = path;
    m_offset = offset;
    m_hex.clear();
    m_device = 0;
    m_inode = 0;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset != 0 ? O_APPEND : O_TRUNC), 0666);
    if (m_fd < 0)
        return errno;
    struct stat opened {};
    if (::fstat(m_fd, &opened) == 0) {
        m_device = opened.st_dev;
        m_inode = opened.st_ino;
    }
    // Emptied, the file holds none of the blocks sampled from it before.
    if (m_stream && offset == 0)
        m_stream->Forget(opened.st_dev, opened.st_ino);
    m_end = offset;
    m_writeback.Start(offset);
    m_pushError = 0;
    m_streamStart = m_stream ? m_stream->Bytes() : 0;
    // The digest can stand for the file only when it has seen it from its first byte.
    m_digest.Reset();
    m_digesting = offset == 0;
    return 0;
}

bool StickFile::KeptOn(dev_t device)
{
    if (m_device.load() == device)
        return true;
    const bool made = m_offset == 0;
    Finish(false);
    if (made)
        ::unlink(m_path.c_str());
    return false;
}

int StickFile::DigestHeldPart(const Md5Digest::BlockHook& everyBlock)
{
    if (m_fd < 0 || m_offset == 0)
        return 0;
    const FileDescriptor reader(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.IsOpen())
        return errno;
    m_digest.Reset();
    const int failed = ReadFromStick(reader.Get(), 0, m_offset, m_digest, everyBlock);
    m_digesting = failed == 0;
    m_heldDigest = m_digest;
    return failed;
}

std::string_view StickFile::Name() const
{
    const size_t slash = m_path.rfind('/');
    return std::string_view(m_path).substr(slash == std::string::npos ? 0 : slash + 1);
}

int StickFile::Take(const char* data, size_t count)
{
    // Plain writes, so what was reported is in the file for anyone who looks.
    errno = 0;
    const size_t written = platform::WriteAll(m_fd, data, count);
    const int writeError = errno;
    m_end += written;
    if (m_stream)
        Sample(data, written, m_stream->Count(written));
    errno = writeError;
    if (written < count)
        return errno != 0 ? errno : ENOSPC;
    if (m_pushError == 0)
        m_pushError = m_writeback.Written(m_fd, m_end);
    if (m_pushError != 0)
        return m_pushError;
    if (!m_digesting)
        return 0;
    // A whole block is hashed beside the transfer while the next one arrives; a short one is the
    // last, or all there is of a small file, and costs less here than handing it over.
    if (count < kDigestBesideBytes) {
        m_digestThread.Wait();
        m_digest.Update(data, count);
    } else {
        m_digestThread.Feed(m_digest, data, count);
    }
    return 0;
}

void StickFile::Sample(const char* data, size_t count, uint64_t from)
{
    const uint64_t fileOffset = m_end.load() - count;
    size_t at = 0;
    while (at < count) {
        if (!m_sampling) {
            const std::optional<uint64_t> next = m_stream->SampleStart(from + at, count - at);
            if (!next)
                return;
            at += static_cast<size_t>(*next);
            m_sampling = true;
            m_sample = {m_path, m_device.load(), m_inode.load(), fileOffset + at, 0, {}};
            m_sampleDigest.Reset();
        }
        const size_t take = std::min<size_t>(count - at, WriteStream::kSampleBytes - m_sample.length);
        m_sampleDigest.Update(data + at, take);
        m_sample.length += static_cast<uint32_t>(take);
        at += take;
        if (m_sample.length == WriteStream::kSampleBytes)
            KeepSample();
    }
}

void StickFile::KeepSample()
{
    m_sampling = false;
    if (m_sample.length == 0)
        return;
    m_sampleDigest.Final();
    m_sample.digest = m_sampleDigest.Hex();
    m_stream->Keep(std::move(m_sample));
}

int StickFile::Finish(bool whole)
{
    m_digestThread.Wait();
    if (m_sampling)
        KeepSample();
    int failed = whole && m_fd >= 0 ? SameFileAtPath(m_fd, m_path) : 0;
    if (m_fd >= 0 && ::close(m_fd) != 0 && failed == 0)
        failed = errno;
    m_fd = -1;
    if (whole && failed == 0 && m_digesting) {
        m_digest.Final();
        m_hex = m_digest.Hex();
    }
    m_digesting = false;
    return failed;
}

int StickFile::ReadFromStick(int fd, uint64_t from, uint64_t to, Md5Digest& digest,
                             const Md5Digest::BlockHook& everyBlock)
{
    if (to <= from)
        return 0;
    const auto start = static_cast<off64_t>(from);
    const auto length = static_cast<off64_t>(to - from);
    // What was written must have reached the device, or the stick is never asked for it: a page
    // still dirty or under writeback is not let go of.
    if (::sync_file_range(fd, start, length,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
        != 0) {
        if (!WritebackSteps::NothingToPush(errno))
            return errno;
        if (::fdatasync(fd) != 0 && !WritebackSteps::NothingToPush(errno))
            return errno;
    }
    ::posix_fadvise(fd, start, length, POSIX_FADV_DONTNEED);
    char* buffer = ReadBuffer();
    uint64_t at = from;
    int failed = 0;
    while (at < to && failed == 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, to - at));
        const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno != EINTR)
                failed = errno;
            continue;
        }
        if (got == 0)
            break;
        if (everyBlock && !everyBlock(static_cast<size_t>(got))) {
            failed = ECANCELED;
            break;
        }
        digest.Update(buffer, static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
    }
    // Read once, the bytes need not stay in memory.
    ::posix_fadvise(fd, start, length, POSIX_FADV_DONTNEED);
    return failed;
}

int StickFile::DigestOnStick(const std::string& path, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat found {};
    if (!file.IsOpen() || ::fstat(file.Get(), &found) != 0)
        return errno;
    if (!S_ISREG(found.st_mode))
        return EISDIR;
    digest.Reset();
    if (const int failed = ReadFromStick(file.Get(), 0, static_cast<uint64_t>(found.st_size), digest, everyBlock))
        return failed;
    digest.Final();
    return 0;
}
