// A file system for tests that passes everything through to a folder, until the test tells it to
// fail the way a USB stick does: full after so many more bytes, write-protected, failing with I/O
// errors, gone, pulled out, or lying about what it stored. The test writes one command to the
// file ".fault" at the mount's root, which holds until the next:
//   ok | enospc-after BYTES | readonly | eio | eio-on-write | gone | pulled
//   | slow WRITE_BYTES_PER_SECOND [READ_BYTES_PER_SECOND] | limbo-after BYTES [CACHE_BYTES]
//   | rot-at BYTE | wrap CAPACITY | file-limit BYTES
// where enospc-after tells statfs the room as what may still be written; file-limit refuses with
// EFBIG a write that would make a file longer than BYTES, as FAT32 does at 4 GiB; eio-on-write
// fails only the writing of file data, as a stick that breaks while the kernel writes out what it
// cached; pulled fails everything with EIO but stat and statfs, which the kernel still answers
// from what it knows of a stick pulled out by hand until the desktop unmounts it; and slow moves file data no faster than a cheap stick does (reads at full speed without a
// read rate). The liars count the file data written to all files from their command on, the write
// stream: limbo-after stores the first BYTES of it and zeros for the rest while reporting every
// write done, as a counterfeit stick past its real capacity, and with CACHE_BYTES answers reads of
// the last CACHE_BYTES of the stream as written, from its controller's cache; rot-at stores the
// byte at that 0-based place of the stream inverted, as worn flash; wrap stores everything but
// reads a byte back inverted once CAPACITY more bytes followed it in the stream, as a counterfeit
// stick whose flash wraps around over its oldest data. Files unlinked while open vanish at once,
// as on a stick, whatever becomes of their release.
// While a liar is on, files keep the kernel's cache when opened, so only a read past the page
// cache (the data synced, then POSIX_FADV_DONTNEED, or O_DIRECT) sees what was stored. That cache
// holds every byte written with --writeback-cache; without it, only pages one write filled whole.
// Reading ".fault" tells, a line each: "failed-writes N" (data writes failed so far),
// "stream-bytes N" and "limbo-bytes N" (file data written since the last command, and how much
// of it was stored as zeros), "cache-hit-bytes N" (bytes read from limbo's cache since then),
// "wrapped-bytes N" (bytes of the stream wrap has overwritten), and "rotten OFFSET PATH" once the
// rot struck that byte of a file ("(unlinked)" for a file unlinked while open).
// The stick's room is its own: statfs tells the room the backing folder's file system had when the
// stick was mounted less the file data written to it since, whatever else fills that file system
// (tests running beside it); with --own-room the backing folder is the stick's alone (a tmpfs of its
// size) and its file system tells the room.
// With --fat it keeps FAT's ways as a FUSE FAT driver shows them: inode numbers are made up, and
// made up afresh whenever the kernel forgets a file and looks it up again (drop the kernel's
// caches), and a file unlinked while open stays visible as .fuse_hidden* until it is closed.
// Usage: tovek-faultfs BACKING_FOLDER MOUNT_POINT [--writeback-cache] [--fat] [--own-room]
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* kControl = "/.fault";
constexpr uint64_t kControlHandle = ~0ull;

enum class Mode { Ok, NoSpace, ReadOnly, Eio, EioOnWrite, Gone, Pulled, Limbo, Rot, Wrap, FileLimit };

// A backing file by device and inode, so that what was written through one handle is found
// through another.
using FileId = std::pair<dev_t, ino_t>;

// File data written at offset of a file, its first byte at place in the write stream.
struct Extent {
    uint64_t offset;
    uint64_t length;
    uint64_t place;
};

struct CachedWrite {
    FileId file;
    Extent extent;
    std::string data;
};

int g_backing = -1;
bool g_writebackCache = false;
bool g_fat = false;
bool g_ownRoom = false;
uint64_t g_roomAtMount = 0;  // bytes free in the backing folder's file system at the mount
uint64_t g_dataWritten = 0;  // file data written since, in every mode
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
uint64_t g_cacheBytes = 0; // how much of the latest write stream Limbo answers reads of as written
std::deque<CachedWrite> g_cached; // the writes within those, oldest first
uint64_t g_cacheHitBytes = 0;
uint64_t g_capacity = 0; // what the flash holds in Wrap mode before it overwrites the oldest data
std::map<FileId, std::vector<Extent>> g_extents; // what Wrap wrote to each file, oldest first

// The path below the backing folder, for the *at calls.
std::string Inner(const char* path)
{
    return path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

// A file unlinked while open has no path any more.
bool IsControl(const char* path)
{
    return path && std::strcmp(path, kControl) == 0;
}

// The error every operation gets in the current mode, before any check of its own.
int Refusal()
{
    switch (g_mode) {
    case Mode::Gone:
        return -ENOTCONN;
    case Mode::Eio:
    case Mode::Pulled:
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

// The error an operation that the kernel answers from what it knows of the stick gets: none once
// pulled, as the stick still looks the same from outside until unmounted.
int StatRefusal()
{
    return g_mode == Mode::Pulled ? 0 : Refusal();
}

int Errno(int result)
{
    return result < 0 ? -errno : 0;
}

FileId IdOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

FileId FileOf(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    return IdOf(st);
}

// The file at path when that is its only name, so that unlinking the name ends the file.
std::optional<FileId> LastNameOf(const char* path)
{
    struct stat st {};
    if (::fstatat(g_backing, Inner(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_nlink > 1)
        return std::nullopt;
    return IdOf(st);
}

// Cuts extent at size of its file; false when nothing is left.
bool CutAt(Extent& extent, uint64_t size)
{
    extent.length = extent.offset < size ? std::min(extent.length, size - extent.offset) : 0;
    return extent.length > 0;
}

// Forgets what was written to file at size and past it, as truncating the file there loses it,
// or unlinking it (size 0): its inode may come back as another file.
void Forget(const FileId& file, uint64_t size)
{
    for (CachedWrite& write : g_cached) {
        if (write.file == file && CutAt(write.extent, size))
            write.data.resize(write.extent.length);
    }
    std::erase_if(g_cached, [&](const CachedWrite& write) { return write.file == file && write.extent.length == 0; });
    if (const auto found = g_extents.find(file); found != g_extents.end()) {
        std::erase_if(found->second, [&](Extent& extent) { return !CutAt(extent, size); });
        if (found->second.empty())
            g_extents.erase(found);
    }
}

// Files unlinked while open: the name the file system gave each, its handle and which file it is.
struct Hidden {
    int fd;
    FileId file;
};
std::map<std::string, Hidden> g_hidden;
// The handles of the files open, by the path they were opened at.
std::multimap<std::string, int> g_open;

const Hidden* HiddenAt(const char* path)
{
    const auto found = path ? g_hidden.find(path) : g_hidden.end();
    return found == g_hidden.end() ? nullptr : &found->second;
}

bool IsHiddenName(const char* path)
{
    const char* name = std::strrchr(path, '/');
    return std::strncmp(name ? name + 1 : path, ".fuse_hidden", 12) == 0;
}

// The handles open at from are open at to from now on.
void MoveOpen(const std::string& from, const std::string& to)
{
    const auto [first, last] = g_open.equal_range(from);
    std::vector<int> fds;
    for (auto it = first; it != last; ++it)
        fds.push_back(it->second);
    g_open.erase(first, last);
    for (const int fd : fds)
        g_open.emplace(to, fd);
}

// A file open at from is unlinked, which the file system does by renaming it to the hidden name
// to: it goes from the backing folder at once, as from a stick, and lives on through its handles
// until the file system unlinks the hidden name after its release.
int HideOpenFile(const char* from, const char* to)
{
    const auto open = g_open.find(from);
    if (open == g_open.end())
        return -ENOENT;
    if (::unlinkat(g_backing, Inner(from).c_str(), 0) != 0)
        return -errno;
    g_hidden[to] = {open->second, FileOf(open->second)};
    MoveOpen(from, to);
    return 0;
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
    g_cacheBytes = 0;
    g_cached.clear();
    g_cacheHitBytes = 0;
    g_extents.clear();
    if (command == "slow") {
        g_mode = Mode::Ok;
        g_writeBytesPerSecond = bytes;
        g_readBytesPerSecond = readBytes;
    } else if (command == "limbo-after") {
        g_mode = Mode::Limbo;
        g_budget = bytes;
        g_cacheBytes = readBytes;
    } else if (command == "wrap") {
        g_mode = Mode::Wrap;
        g_capacity = bytes;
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
    } else if (command == "pulled") {
        g_mode = Mode::Pulled;
    } else {
        g_mode = Mode::Ok;
    }
}

void* Init(fuse_conn_info* conn, fuse_config* config)
{
    // The library numbers the files itself, afresh for a file the kernel has forgotten.
    config->use_ino = g_fat ? 0 : 1;
    // Every stat reaches this process, so a change of mode shows at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // A file unlinked while open is renamed to .fuse_hidden* until its release, so that the
    // kernel can still ask for and set its attributes by path, as it does when it writes back a
    // cached file's times; Rename takes it from the backing folder at once (HideOpenFile).
    if (g_writebackCache && (conn->capable & FUSE_CAP_WRITEBACK_CACHE))
        conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    // The kernel would drop a file's cache whenever a stat shows a newer mtime than it cached,
    // which every write makes, and a liar's cache must outlive that. Agreed once at mount, so off
    // for every mode: files opened without a liar lose their cache on open anyway.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* info)
{
    if (IsControl(path) || (info && info->fh == kControlHandle)) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    if (const int refused = StatRefusal())
        return refused;
    if (info)
        return Errno(::fstat(static_cast<int>(info->fh), st));
    if (const Hidden* hidden = HiddenAt(path))
        return Errno(::fstat(hidden->fd, st));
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
    if (!path)
        return -ENOENT;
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
    // The file system lets go of a file unlinked while open; nothing of it is left below.
    if (const Hidden* hidden = HiddenAt(path)) {
        Forget(hidden->file, 0);
        g_hidden.erase(path);
        return 0;
    }
    if (const int refused = Refusal())
        return refused;
    if (g_mode == Mode::ReadOnly)
        return -EROFS;
    const std::optional<FileId> file = LastNameOf(path);
    if (::unlinkat(g_backing, Inner(path).c_str(), 0) != 0)
        return -errno;
    if (file)
        Forget(*file, 0);
    return 0;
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
    if (IsHiddenName(to) && !g_fat)
        return HideOpenFile(from, to);
    const std::optional<FileId> replaced = LastNameOf(to);
    if (::renameat(g_backing, Inner(from).c_str(), g_backing, Inner(to).c_str()) != 0)
        return -errno;
    if (replaced && replaced != LastNameOf(to))
        Forget(*replaced, 0);
    MoveOpen(from, to);
    return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* info)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    const Hidden* hidden = HiddenAt(path);
    const bool ownFd = !info && !hidden;
    const int fd = info ? static_cast<int>(info->fh) : hidden ? hidden->fd : ::openat(g_backing, Inner(path).c_str(), O_WRONLY);
    if (fd < 0)
        return -errno;
    const int result = Errno(::ftruncate(fd, size));
    if (result == 0)
        Forget(FileOf(fd), static_cast<uint64_t>(size));
    if (ownFd)
        ::close(fd);
    return result;
}

// While a liar is on, the kernel keeps what it cached of a file when the file is opened again.
bool Lying()
{
    return g_mode == Mode::Limbo || g_mode == Mode::Rot || g_mode == Mode::Wrap;
}

// Hands the backing file opened at path with flags over to the kernel.
int Opened(const char* path, int fd, int flags, fuse_file_info* info)
{
    if (fd < 0)
        return -errno;
    g_open.emplace(path, fd);
    if (flags & O_TRUNC)
        Forget(FileOf(fd), 0);
    info->fh = static_cast<uint64_t>(fd);
    info->keep_cache = Lying();
    return 0;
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
    return Opened(path, ::openat(g_backing, Inner(path).c_str(), OpenFlags(info->flags)), info->flags, info);
}

int Create(const char* path, mode_t mode, fuse_file_info* info)
{
    if (IsControl(path))
        return Open(path, info);
    if (const int refused = ChangeRefusal())
        return refused;
    return Opened(path, ::openat(g_backing, Inner(path).c_str(), OpenFlags(info->flags) | O_CREAT, mode), info->flags,
                  info);
}

std::string Report()
{
    const uint64_t wrapped = g_mode == Mode::Wrap && g_streamBytes > g_capacity ? g_streamBytes - g_capacity : 0;
    std::string text = "failed-writes " + std::to_string(g_failedWrites) + "\nstream-bytes "
                       + std::to_string(g_streamBytes) + "\nlimbo-bytes " + std::to_string(g_limboBytes)
                       + "\ncache-hit-bytes " + std::to_string(g_cacheHitBytes) + "\nwrapped-bytes "
                       + std::to_string(wrapped) + "\n";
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

// The part [first, last) of a read of size bytes at offset that the file's bytes from from on,
// length of them, cover; empty when none.
std::pair<size_t, size_t> Overlap(off_t offset, size_t size, uint64_t from, uint64_t length)
{
    const uint64_t start = static_cast<uint64_t>(offset);
    const uint64_t first = std::max(start, from);
    const uint64_t last = std::min(start + size, from + length);
    if (first >= last)
        return {0, 0};
    return {static_cast<size_t>(first - start), static_cast<size_t>(last - start)};
}

// Puts what Limbo's cache still holds of the size bytes read at offset of file over what the
// flash returned, newer writes over older.
void AnswerFromCache(const FileId& file, char* buffer, size_t size, off_t offset)
{
    const uint64_t oldest = g_streamBytes > g_cacheBytes ? g_streamBytes - g_cacheBytes : 0;
    std::vector<bool> hit(size);
    for (const CachedWrite& write : g_cached) {
        const uint64_t gone = oldest > write.extent.place ? oldest - write.extent.place : 0;
        if (write.file != file || gone >= write.extent.length)
            continue;
        const auto [first, last] = Overlap(offset, size, write.extent.offset + gone, write.extent.length - gone);
        for (size_t i = first; i < last; ++i) {
            buffer[i] = write.data[static_cast<uint64_t>(offset) + i - write.extent.offset];
            hit[i] = true;
        }
    }
    g_cacheHitBytes += static_cast<uint64_t>(std::count(hit.begin(), hit.end(), true));
}

// Inverts the bytes of the size read at offset of file that the flash has overwritten since
// with newer ones, a newer write of a byte over an older.
void Wrap(const FileId& file, char* buffer, size_t size, off_t offset)
{
    const auto found = g_extents.find(file);
    if (found == g_extents.end() || g_streamBytes <= g_capacity)
        return;
    const uint64_t overwritten = g_streamBytes - g_capacity; // the places before this one
    std::vector<bool> lost(size);
    for (const Extent& extent : found->second) {
        const uint64_t gone = extent.place < overwritten ? std::min(extent.length, overwritten - extent.place) : 0;
        const auto [lostFirst, lostLast] = Overlap(offset, size, extent.offset, gone);
        std::fill(lost.begin() + static_cast<ptrdiff_t>(lostFirst), lost.begin() + static_cast<ptrdiff_t>(lostLast), true);
        const auto [keptFirst, keptLast] = Overlap(offset, size, extent.offset + gone, extent.length - gone);
        std::fill(lost.begin() + static_cast<ptrdiff_t>(keptFirst), lost.begin() + static_cast<ptrdiff_t>(keptLast), false);
    }
    for (size_t i = 0; i < size; ++i) {
        if (lost[i])
            buffer[i] = static_cast<char>(~buffer[i]);
    }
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
    const int fd = static_cast<int>(info->fh);
    const ssize_t got = ::pread(fd, buffer, size, offset);
    if (got < 0)
        return -errno;
    if (g_mode == Mode::Limbo && !g_cached.empty())
        AnswerFromCache(FileOf(fd), buffer, static_cast<size_t>(got), offset);
    if (g_mode == Mode::Wrap)
        Wrap(FileOf(fd), buffer, static_cast<size_t>(got), offset);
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

// Remembers the written bytes of buffer at offset of the file behind fd, the next in the write
// stream, for what Limbo's cache answers and what Wrap overwrites.
void Remember(int fd, const char* buffer, off_t offset, uint64_t written)
{
    const Extent extent {static_cast<uint64_t>(offset), written, g_streamBytes};
    if (g_mode == Mode::Limbo && g_cacheBytes > 0) {
        g_cached.push_back({FileOf(fd), extent, std::string(buffer, written)});
        const uint64_t stream = g_streamBytes + written;
        while (g_cached.front().extent.place + g_cached.front().extent.length + g_cacheBytes <= stream)
            g_cached.pop_front();
    } else if (g_mode == Mode::Wrap) {
        // A file written on in the stream's order stays one extent, however many writes it takes.
        std::vector<Extent>& extents = g_extents[FileOf(fd)];
        if (!extents.empty() && extents.back().offset + extents.back().length == extent.offset
            && extents.back().place + extents.back().length == extent.place)
            extents.back().length += written;
        else
            extents.push_back(extent);
    }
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
        g_rotten = std::to_string(static_cast<uint64_t>(offset) + (g_rotAt - g_streamBytes)) + " "
                   + (path ? path : "(unlinked)");
    g_streamBytes += written;
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info)
{
    if (info->fh == kControlHandle) {
        Command(std::string(buffer, size));
        return static_cast<int>(size);
    }
    if (g_mode == Mode::EioOnWrite || g_mode == Mode::Pulled) {
        ++g_failedWrites;
        return -EIO;
    }
    if (const int refused = ChangeRefusal())
        return refused;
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
    Remember(static_cast<int>(info->fh), buffer, offset, static_cast<uint64_t>(written));
    Account(path, offset, static_cast<uint64_t>(written));
    g_dataWritten += static_cast<uint64_t>(written);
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
    if (info->fh == kControlHandle)
        return 0;
    const int fd = static_cast<int>(info->fh);
    std::erase_if(g_open, [fd](const auto& open) { return open.second == fd; });
    // A hidden file still open through another handle is reached through that one.
    for (auto& [path, hidden] : g_hidden) {
        if (const auto other = g_open.find(path); hidden.fd == fd && other != g_open.end())
            hidden.fd = other->second;
    }
    ::close(fd);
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
    if (const int refused = StatRefusal())
        return refused;
    if (::fstatvfs(g_backing, st) != 0)
        return -errno;
    if (!g_ownRoom && st->f_frsize != 0) {
        const uint64_t room = g_roomAtMount > g_dataWritten ? g_roomAtMount - g_dataWritten : 0;
        st->f_bfree = static_cast<fsblkcnt_t>(room / st->f_frsize);
        st->f_bavail = st->f_bfree;
    }
    // A stick that fills up says so: its free room is what may still be written.
    if (g_mode == Mode::NoSpace && st->f_frsize != 0) {
        const fsblkcnt_t left = static_cast<fsblkcnt_t>(g_budget / st->f_frsize);
        st->f_bfree = std::min(st->f_bfree, left);
        st->f_bavail = std::min(st->f_bavail, left);
    }
    return 0;
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* info)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    if (info)
        return Errno(::futimens(static_cast<int>(info->fh), times));
    if (const Hidden* hidden = HiddenAt(path))
        return Errno(::futimens(hidden->fd, times));
    return Errno(::utimensat(g_backing, Inner(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* info)
{
    if (const int refused = ChangeRefusal(); refused != 0 && refused != -ENOSPC)
        return refused;
    if (info)
        return Errno(::fchmod(static_cast<int>(info->fh), mode));
    if (const Hidden* hidden = HiddenAt(path))
        return Errno(::fchmod(hidden->fd, mode));
    return Errno(::fchmodat(g_backing, Inner(path).c_str(), mode, 0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: tovek-faultfs BACKING_FOLDER MOUNT_POINT [--writeback-cache] [--fat] [--own-room]\n", stderr);
        return 2;
    }
    g_backing = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (g_backing < 0) {
        std::perror(argv[1]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        g_writebackCache = g_writebackCache || std::strcmp(argv[i], "--writeback-cache") == 0;
        g_fat = g_fat || std::strcmp(argv[i], "--fat") == 0;
        g_ownRoom = g_ownRoom || std::strcmp(argv[i], "--own-room") == 0;
    }
    struct statvfs room {};
    if (::fstatvfs(g_backing, &room) == 0)
        g_roomAtMount = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;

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
