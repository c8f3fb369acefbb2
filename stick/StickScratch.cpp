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
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr const char* kScratchName = ".tovek-scratch";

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

// The folder's entry of the file is to be on the stick before its data, so that a stick pulled
// meanwhile keeps a file whose clusters the next pass frees, not clusters that no file owns.
int SyncFolder(const std::string& path)
{
    const FileDescriptor parent(::open(platform::ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsOpen() || ::fsync(parent.Get()) != 0)
        return WritebackSteps::NothingToPush(errno) ? 0 : errno;
    return 0;
}

}  // namespace

std::string ScratchPath(const std::string& folder, const UpdateInfo& info)
{
    const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    // FAT compares names without regard to case.
    const auto taken = [&info](const std::string& name) {
        for (uint32_t i = 0; info.list && i < info.FileCount; ++i) {
            const char* path = info.list[i].path;
            const size_t top = std::strcspn(path, "\\/");
            if (top == name.size() && ::strncasecmp(path, name.c_str(), top) == 0)
                return true;
        }
        return false;
    };
    std::string name = kScratchName;
    for (int suffix = 1; taken(name); ++suffix)
        name = std::string(kScratchName) + "-" + std::to_string(suffix);
    return base + name;
}

int RemoveScratch(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

uint64_t ScratchRoom(const std::string& folder, uint64_t bytes)
{
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0)
        return 0;
    return std::min(bytes, static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize);
}

ScratchOutcome WriteScratch(const std::string& path, uint64_t bytes, WriteStream* stream,
                            const std::function<bool(size_t bytes)>& everyBlock)
{
    ScratchOutcome outcome;
    if ((outcome.error = RemoveScratch(path)) != 0)
        return outcome;
    outcome.wanted = ScratchRoom(platform::ParentFolder(path), bytes);
    if (outcome.wanted == 0)
        return outcome;
    // Whatever happens from here on, the file goes, once it is closed: a file unlinked while open
    // may stay on the stick as a hidden one.
    struct Remover {
        const std::string& path;
        ~Remover() { ::unlink(path.c_str()); }
    } const remover {path};
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen()) {
        outcome.error = errno;
        return outcome;
    }
    if ((outcome.error = SyncFolder(path)) != 0)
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
    // Its times too, not only its data: nothing of it is left for the kernel to write back once it
    // is deleted.
    if (::fsync(file.Get()) != 0 && !WritebackSteps::NothingToPush(errno)) {
        outcome.error = errno;
        return outcome;
    }
    outcome.written = at;
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
    file.Reset(-1);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        outcome.error = errno;
    return outcome;
}
