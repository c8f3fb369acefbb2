#include "StickScratch.h"

#include "FileDescriptor.h"
#include "Files.h"
#include "WritebackSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr const char* kScratchName = "/.tovek-scratch";

// An open file in folder that has no name there. 0 or the errno of the stick.
int OpenNameless(const std::string& folder, FileDescriptor& file)
{
    file = FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file.IsOpen())
        return 0;
    // FAT and FUSE have no unnamed files; kernels before them took the flag for a folder.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    const std::string path = folder + kScratchName;
    file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen())
        return errno;
    if (::unlink(path.c_str()) != 0)
        return errno;
    // The name is to be gone from the stick itself before the data goes, in case it is pulled.
    const FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.IsOpen())
        ::fsync(parent.Get());
    return 0;
}

// Data a stick cannot store in less room than it takes: random, and no two blocks alike.
std::unique_ptr<char[]> ScratchBlock()
{
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::mt19937_64 random(std::random_device {}());
    for (size_t at = 0; at < kBlock; at += sizeof(uint64_t)) {
        const uint64_t value = random();
        std::memcpy(block.get() + at, &value, sizeof value);
    }
    return block;
}

}  // namespace

uint64_t ScratchRoom(const std::string& folder, uint64_t bytes)
{
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0)
        return 0;
    return std::min(bytes, static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize);
}

ScratchOutcome WriteScratch(const std::string& folder, uint64_t bytes, WriteStream* stream,
                            const std::function<bool(size_t bytes)>& everyBlock)
{
    ScratchOutcome outcome;
    outcome.wanted = ScratchRoom(folder, bytes);
    if (outcome.wanted == 0)
        return outcome;
    FileDescriptor file;
    if ((outcome.error = OpenNameless(folder, file)) != 0)
        return outcome;
    const std::unique_ptr<char[]> block = ScratchBlock();
    uint64_t at = 0;
    WritebackSteps writeback;
    while (at < outcome.wanted) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, outcome.wanted - at));
        if (everyBlock && !everyBlock(want)) {
            outcome.error = ECANCELED;
            return outcome;
        }
        std::memcpy(block.get(), &at, sizeof at);
        errno = 0;
        const size_t written = platform::WriteAll(file.Get(), block.get(), want);
        at += written;
        if (stream)
            stream->Count(written);
        if (written < want) {
            // Full before the end: the room there was is what the stick's cache gets.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
                break;
            outcome.error = errno != 0 ? errno : EIO;
            return outcome;
        }
        // Pushed in steps as a download's files are: the scratch then describes the stick, not
        // memory, and fills no more of it than two steps.
        if ((outcome.error = writeback.Written(file.Get(), at)) != 0)
            return outcome;
    }
    if (::fdatasync(file.Get()) != 0 && !WritebackSteps::NothingToPush(errno)) {
        outcome.error = errno;
        return outcome;
    }
    outcome.written = at;
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
    return outcome;
}
