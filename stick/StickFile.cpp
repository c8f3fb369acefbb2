#include "StickFile.h"

#include "FileDescriptor.h"
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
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

}  // namespace

StickFile::StickFile() = default;

StickFile::~StickFile()
{
    Close();
}

void StickFile::Close()
{
    m_digestThread.Wait();
    m_samples.End();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int StickFile::Open(const std::string& path, uint64_t offset, uint32_t entry)
{
    Close();
    m_path = path;
    m_entry = entry;
    m_offset = offset;
    m_hex.clear();
    m_device = 0;
    m_inode = 0;
    m_closed.reset();
    m_heldRead = false;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset != 0 ? O_APPEND : O_TRUNC), 0666);
    if (m_fd < 0) {
        m_lastAttempt.reset();
        return errno;
    }
    // Whether the file system keeps its inode numbers is looked up once for the device it is on.
    struct stat st {};
    FileIdentity opened;
    if (::fstat(m_fd, &st) == 0) {
        if (!m_keepsInodes || m_keepsInodes->first != st.st_dev)
            m_keepsInodes = std::make_pair(st.st_dev, KeepsInodeNumbers(m_fd));
        opened = {st.st_dev, m_keepsInodes->second ? st.st_ino : 0};
    }
    m_device = opened.device;
    m_inode = opened.inode;
    if (offset == 0) {
        // Emptied, the file holds none of the blocks sampled from it before, and it takes room
        // of its own.
        if (m_pass.samples && entry != kNoEntry)
            m_pass.samples->Forget(entry);
        if (m_pass.failures)
            m_pass.failures->Made();
    }
    m_end = offset;
    m_writeback.Start(offset);
    m_pushError = 0;
    m_streamStart = m_pass.stream ? m_pass.stream->Bytes() : 0;
    m_samples.Begin(m_pass.samples, entry, offset, m_streamStart + 1);
    // The digest can stand for the file only when it has seen it from its first byte.
    m_digest.Reset();
    m_digesting = offset == 0;
    // The attempt before at this file wrote what is there: what it digested goes on.
    if (m_lastAttempt && offset != 0 && m_lastAttempt->path == path && m_lastAttempt->entry == entry
        && m_lastAttempt->end == offset && m_lastAttempt->file == opened) {
        m_digest = m_lastAttempt->digest;
        m_digesting = true;
    }
    m_lastAttempt.reset();
    return 0;
}

bool StickFile::KeptOn(dev_t device)
{
    if (m_device.load() == device)
        return true;
    const bool made = m_offset == 0;
    Finish(false);
    m_lastAttempt.reset();
    if (made)
        ::unlink(m_path.c_str());
    return false;
}

int StickFile::DigestHeldPart(const Md5Digest::BlockHook& everyBlock)
{
    if (m_fd < 0 || m_offset == 0 || m_digesting)
        return 0;
    const FileDescriptor reader(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.IsOpen())
        return errno;
    m_digest.Reset();
    StickSamples::Cursor samples;
    samples.Begin(m_pass.samples, m_entry, 0, 0);
    const int failed = ReadFromStick(reader.Get(), 0, m_offset, m_digest, everyBlock, &samples);
    m_digesting = failed == 0;
    m_heldRead = failed == 0;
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
    if (m_pass.stream)
        m_pass.stream->Count(written);
    m_samples.Feed(data, written);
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

int StickFile::Finish(bool whole)
{
    m_digestThread.Wait();
    m_samples.End();
    if (m_fd < 0)
        return 0;
    const FileIdentity opened {m_device.load(), m_inode.load()};
    // The folder may have been taken away or replaced while the file was written, and the bytes
    // gone elsewhere.
    int failed = whole && !opened.At(m_path) ? ENOENT : 0;
    if (!whole && m_digesting && m_entry != kNoEntry)
        m_lastAttempt = Attempt {m_path, m_entry, opened, m_end.load(), m_digest};
    if (m_pass.closer) {
        m_closed = m_pass.closer->Close(m_fd);
    } else if (::close(m_fd) != 0 && failed == 0) {
        failed = errno;
    }
    m_fd = -1;
    if (whole && failed == 0 && m_digesting) {
        m_digest.Final();
        m_hex = m_digest.Hex();
    }
    m_digesting = false;
    return failed;
}

int StickFile::ReadFromStick(int fd, uint64_t from, uint64_t to, Md5Digest& digest,
                             const Md5Digest::BlockHook& everyBlock, StickSamples::Cursor* samples)
{
    if (to <= from)
        return 0;
    if (const int failed = LetGoOfCache(fd, from, to, false))
        return failed;
    return ReadLetGo(fd, from, to, digest, everyBlock, samples);
}

int StickFile::LetGoOfCache(int fd, uint64_t from, uint64_t to, bool readAhead)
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
    if (readAhead)
        ::posix_fadvise(fd, start, length, POSIX_FADV_WILLNEED);
    return 0;
}

int StickFile::ReadLetGo(int fd, uint64_t from, uint64_t to, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock,
                         StickSamples::Cursor* samples)
{
    if (to <= from)
        return 0;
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
        if (samples)
            samples->Feed(buffer, static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
    }
    // Read once, the bytes need not stay in memory.
    ::posix_fadvise(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from), POSIX_FADV_DONTNEED);
    return failed;
}

int StickFile::DigestOnStick(const std::string& path, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock,
                             StickSamples::Cursor* samples)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat found {};
    if (!file.IsOpen() || ::fstat(file.Get(), &found) != 0)
        return errno;
    if (!S_ISREG(found.st_mode))
        return EISDIR;
    digest.Reset();
    if (const int failed =
            ReadFromStick(file.Get(), 0, static_cast<uint64_t>(found.st_size), digest, everyBlock, samples))
        return failed;
    digest.Final();
    return 0;
}
