// A file system for tests that passes everything through to a folder, until the test tells it to
// fail the way a USB stick does: full after so many more bytes, write-protected, failing with I/O
// errors, gone, or lying about what it stored. The test writes one command to the file ".fault"
// at the mount's root, which holds until the next:
//   ok | enospc-after BYTES | readonly | eio | eio-on-write | gone
//   | slow WRITE_BYTES_PER_SECOND [READ_BYTES_PER_SECOND] | limbo-after BYTES | rot-at BYTE
//   | file-limit BYTES
// where file-limit refuses with EFBIG a write that would make a file longer than BYTES, as FAT32
// does at 4 GiB; eio-on-write fails only the writing of file data, as a stick that breaks while the
// kernel writes out what it cached, and slow moves file data no faster than a cheap stick does
// (reads at full speed without a read rate). The two liars count the file data written to all
// files from their command on, the write stream: limbo-after stores the first BYTES of it and
// zeros for the rest while reporting every write done, as a counterfeit stick past its real
// capacity; rot-at stores the byte at that 0-based place of the stream inverted, as worn flash.
// While a liar is on, files keep the kernel's cache when opened, so only a read past the page
// cache (the data synced, then POSIX_FADV_DONTNEED, or O_DIRECT) sees what was stored. That cache
// holds every byte written with --writeback-cache; without it, only pages one write filled whole.
// Reading ".fault" tells, a line each: "failed-writes N" (data writes failed so far),
// "stream-bytes N" and "limbo-bytes N" (file data written since the last command, and how much
// of it was stored as zeros), and "rotten OFFSET PATH" once the rot struck that byte of a file.
// Usage: tovek-faultfs BACKING_FOLDER MOUNT_POINT [--writeback-cache]
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kControl = "/.fault";
constexpr uint64_t kControlHandle = ~0ull;

enum class Mode { Ok, NoSpace, ReadOnly, Eio, EioOnWrite, Gone, Limbo, Rot, FileLimit };

int g_backing = -1;
bool g_writebackCache = false;
Mode g_mode = Mode::Ok;
uint64_t g_budget = 0; // bytes that may still be written in NoSpace mode, stored as given in Limbo, or
                       // that a file may hold in FileLimit
uint64_t g_rotAt = 0; // the place in the write stream that rots in Rot mode
uint64_t g_writeBytesPerSecond = 0; // 0: as fast as the folder below takes them
uint64_t g_readBytesPerSecond = 0;
uint64_t g_failedWrites = 0;
uint64_t g_streamBytes = 0; // file data written since the last command
uint64_t g_limboBytes = 0;
std::string g_rotten; // "OFFSET PATH" of the byte that rotted, empty before

// The path below the backing folder, for the *at calls.
std::string Inner(const char* path)
{
    return path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

bool IsControl(const char* path)
{
    return std::strcmp(path, kControl) == 0;
}

// The error every operation gets in the current mode, before any check of its own.
int Refusal()
{
    switch (g_mode) {
    case Mode::Gone:
        return -ENOTCONN;
    case Mode::Eio:
        return -EIO;
    default:
        return 0;
    }
}

// The error an operation that changes the file system gets.
int ChangeRefusal()
{
    if (const int refused = Refusal())
        return refused;
    if (g_mode == Mode::ReadOnly)
        return -EROFS;
    if (g_mode == Mode::NoSpace && g_budget == 0)
        return -ENOSPC;
    return 0;
}

int Errno(int result)
{
    return result < 0 ? -errno : 0;
}

void Command(const std::string& text)
{
    char word[64] = {};
    unsigned long long bytes = 0;
    unsigned long long readBytes = 0;
    std::sscanf(text.c_str(), "%63s %llu %llu", word, &bytes, &readBytes);
    const std::string command = word;
    g_writeBytesPerSecond = 0;
    g_readBytesPerSecond = 0;
    g_streamBytes = 0;
    g_limboBytes = 0;
    g_rotten.clear();
    if (command == "slow") {
        g_mode = Mode::Ok;
        g_writeBytesPerSecond = bytes;
        g_readBytesPerSecond = readBytes;
    } else if (command == "limbo-after") {
        g_mode = Mode::Limbo;
        g_budget = bytes;
    } else if (command == "rot-at") {
        g_mode = Mode::Rot;
        g_rotAt = bytes;
    } else if (command == "enospc-after") {
        g_mode = Mode::NoSpace;
        g_budget = bytes;
    } else if (command == "readonly") {
        g_mode = Mode::ReadOnly;
    } else if (command == "eio") {
        g_mode = Mode::Eio;
    } else if (command == "eio-on-write") {
        g_mode = Mode::EioOnWrite;
    } else if (command == "file-limit") {
        g_mode = Mode::FileLimit;
        g_budget = bytes;
    } else if (command == "gone") {
        g_mode = Mode::Gone;
    } else {
        g_mode = Mode::Ok;
    }
}

void* Init(fuse_conn_info* conn, fuse_config* config)
{
    config->use_ino = 1;
    // Every stat reaches this process, so a change of mode shows at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    if (g_writebackCache && (conn->capable & FUSE_CAP_WRITEBACK_CACHE))
        conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    // The kernel would drop a file's cache whenever a stat shows a newer mtime than it cached,
    // which every write makes, and a liar's cache must outlive that. Agreed once at mount, so off
    // for every mode: files opened without a liar lose their cache on open anyway.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    if (IsControl(path)) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    if (const int refused = Refusal())
        return refused;
    return Errno(::fstatat(g_backing, Inner(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask)
{
    if (IsControl(path))
        return 0;
    if (const int refused = Refusal())
        return refused;
    if ((mask & W_OK) && g_mode == Mode::ReadOnly)
        return -EROFS;
    return Errno(::faccessat(g_backing, Inner(path).c_str(), mask, 0));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (const int refused = Refusal())
        return refused;
    const int fd = ::openat(g_backing, Inner(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    while (const dirent* entry = ::readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int MkDir(const char* path, mode_t mode)
{
    if (const int refused = ChangeRefusal())
        return refused;
    return Errno(::mkdirat(g_backing, Inner(path).c_str(), mode));
}

int Unlink(const char* path)
{
    if (const int refused = Refusal())
        return refused;
    if (g_mode == Mode::ReadOnly)
        return -EROFS;
    return Errno(::unlinkat(g_backing, Inner(path).c_str(), 0));
}

int RmDir(const char* path)
{
    if (const int refused = Refusal())
        return refused;
    if (g_mode == Mode::ReadOnly)
        return -EROFS;
    return Errno(::unlinkat(g_backing, Inner(path).c_str(), AT_REMOVEDIR));
}

int Rename(const char* from, const char* to, unsigned int)
{
    if (const int refused = ChangeRefusal())
        return refused;
    return Errno(::renameat(g_backing, Inner(from).c_str(), g_backing, Inner(to).c_str()));
}

int Truncate(const char* path, off_t size, fuse_file_info* info)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    if (info)
        return Errno(::ftruncate(static_cast<int>(info->fh), size));
    const int fd = ::openat(g_backing, Inner(path).c_str(), O_WRONLY);
    if (fd < 0)
        return -errno;
    const int result = Errno(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

// While a liar is on, the kernel keeps what it cached of a file when the file is opened again.
bool Lying()
{
    return g_mode == Mode::Limbo || g_mode == Mode::Rot;
}

int OpenFlags(int flags)
{
    // The kernel may read around a write when it caches writes itself.
    if (g_writebackCache && (flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (g_writebackCache)
        flags &= ~O_APPEND;
    // Direct I/O concerns the kernel's cache above; below, it would only demand aligned buffers.
    return flags & ~O_DIRECT;
}

int Open(const char* path, fuse_file_info* info)
{
    if (IsControl(path)) {
        info->fh = kControlHandle;
        info->direct_io = 1;
        return 0;
    }
    if (const int refused = Refusal())
        return refused;
    if ((info->flags & O_ACCMODE) != O_RDONLY && g_mode == Mode::ReadOnly)
        return -EROFS;
    const int fd = ::openat(g_backing, Inner(path).c_str(), OpenFlags(info->flags));
    if (fd < 0)
        return -errno;
    info->fh = static_cast<uint64_t>(fd);
    info->keep_cache = Lying();
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* info)
{
    if (IsControl(path))
        return Open(path, info);
    if (const int refused = ChangeRefusal())
        return refused;
    const int fd = ::openat(g_backing, Inner(path).c_str(), OpenFlags(info->flags) | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    info->fh = static_cast<uint64_t>(fd);
    info->keep_cache = Lying();
    return 0;
}

std::string Report()
{
    std::string text = "failed-writes " + std::to_string(g_failedWrites) + "\nstream-bytes "
                       + std::to_string(g_streamBytes) + "\nlimbo-bytes " + std::to_string(g_limboBytes) + "\n";
    if (!g_rotten.empty())
        text += "rotten " + g_rotten + "\n";
    return text;
}

// Waits as long as a stick moving bytes at rate takes for them.
void Throttle(uint64_t bytes, uint64_t rate)
{
    if (rate != 0)
        ::usleep(static_cast<useconds_t>(bytes * 1000000 / rate));
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info)
{
    if (info->fh == kControlHandle) {
        const std::string text = Report();
        if (offset >= static_cast<off_t>(text.size()))
            return 0;
        const size_t count = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, text.data() + offset, count);
        return static_cast<int>(count);
    }
    if (const int refused = Refusal())
        return refused;
    const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    if (got < 0)
        return -errno;
    Throttle(static_cast<uint64_t>(got), g_readBytesPerSecond);
    return static_cast<int>(got);
}

// Whether the rotting byte lies within the next size bytes of the write stream.
bool RotWithin(uint64_t size)
{
    return g_mode == Mode::Rot && g_rotten.empty() && g_rotAt - g_streamBytes < size;
}

// What a liar stores instead of the size bytes of a write that come next in the write stream:
// zeros past the limbo budget, or the rotting byte inverted. Empty when stored as given.
std::vector<char> Lie(const char* buffer, size_t size)
{
    std::vector<char> stored;
    if (g_mode == Mode::Limbo && size > g_budget) {
        stored.assign(size, 0);
        std::memcpy(stored.data(), buffer, g_budget);
    } else if (RotWithin(size)) {
        stored.assign(buffer, buffer + size);
        stored[g_rotAt - g_streamBytes] ^= static_cast<char>(0xff);
    }
    return stored;
}

// Counts written bytes of file data at offset of path into the write stream and the budgets.
void Account(const char* path, off_t offset, uint64_t written)
{
    if (g_mode == Mode::NoSpace || g_mode == Mode::Limbo) {
        const uint64_t given = std::min(written, g_budget);
        g_budget -= given;
        if (g_mode == Mode::Limbo)
            g_limboBytes += written - given;
    }
    if (RotWithin(written))
        g_rotten = std::to_string(static_cast<uint64_t>(offset) + (g_rotAt - g_streamBytes)) + " " + path;
    g_streamBytes += written;
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info)
{
    if (info->fh == kControlHandle) {
        Command(std::string(buffer, size));
        return static_cast<int>(size);
    }
    if (const int refused = ChangeRefusal())
        return refused;
    if (g_mode == Mode::EioOnWrite) {
        ++g_failedWrites;
        return -EIO;
    }
    if (g_mode == Mode::NoSpace)
        size = std::min<uint64_t>(size, g_budget);
    if (g_mode == Mode::FileLimit && static_cast<uint64_t>(offset) + size > g_budget) {
        if (static_cast<uint64_t>(offset) >= g_budget)
            return -EFBIG;
        size = static_cast<size_t>(g_budget - static_cast<uint64_t>(offset));
    }
    const std::vector<char> lie = Lie(buffer, size);
    const ssize_t written = ::pwrite(static_cast<int>(info->fh), lie.empty() ? buffer : lie.data(), size, offset);
    if (written < 0)
        return -errno;
    Account(path, offset, static_cast<uint64_t>(written));
    Throttle(static_cast<uint64_t>(written), g_writeBytesPerSecond);
    return static_cast<int>(written);
}

int Flush(const char*, fuse_file_info* info)
{
    if (info->fh == kControlHandle)
        return 0;
    return Refusal();
}

int Release(const char*, fuse_file_info* info)
{
    if (info->fh != kControlHandle)
        ::close(static_cast<int>(info->fh));
    return 0;
}

int Fsync(const char*, int, fuse_file_info* info)
{
    if (info->fh == kControlHandle)
        return 0;
    if (const int refused = Refusal())
        return refused;
    return Errno(::fsync(static_cast<int>(info->fh)));
}

int StatFs(const char*, struct statvfs* st)
{
    if (const int refused = Refusal())
        return refused;
    return Errno(::fstatvfs(g_backing, st));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    return Errno(::utimensat(g_backing, Inner(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int ChMod(const char* path, mode_t mode, fuse_file_info*)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    return Errno(::fchmodat(g_backing, Inner(path).c_str(), mode, 0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: tovek-faultfs BACKING_FOLDER MOUNT_POINT [--writeback-cache]\n", stderr);
        return 2;
    }
    g_backing = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (g_backing < 0) {
        std::perror(argv[1]);
        return 2;
    }
    g_writebackCache = argc > 3 && std::strcmp(argv[3], "--writeback-cache") == 0;

    fuse_operations operations {};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.access = Access;
    operations.readdir = ReadDir;
    operations.mkdir = MkDir;
    operations.unlink = Unlink;
    operations.rmdir = RmDir;
    operations.rename = Rename;
    operations.truncate = Truncate;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.flush = Flush;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.statfs = StatFs;
    operations.utimens = Utimens;
    operations.chmod = ChMod;

    // Foreground and single-threaded: the modes need no lock, and the test owns the process.
    std::vector<char*> args {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), const_cast<char*>("fsname=tovek-faultfs")};
    return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
