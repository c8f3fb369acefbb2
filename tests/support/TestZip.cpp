/*
 * Writes a zip with libarchive and then edits the finished file for the kinds that libarchive does
 * not write. WriteEntries stores such an entry as an empty regular file; PatchTypes finds it again
 * by its name in the central directory and changes the type there. Without such entries the
 * archive stays as libarchive wrote it.
 */
#include "TestZip.h"

#include "TempDir.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// The file type that a patched entry gets in the central directory; 0 for kinds libarchive writes.
unsigned PatchedType(ZipItem::Kind kind)
{
    switch (kind) {
    case ZipItem::Kind::CharDevice:
        return S_IFCHR;
    case ZipItem::Kind::Fifo:
        return S_IFIFO;
    case ZipItem::Kind::Socket:
        return S_IFSOCK;
    default:
        return 0;
    }
}

// Hard links and the kinds patched later go in as regular files; what makes a hard link is the
// target set on its entry.
unsigned WrittenType(ZipItem::Kind kind)
{
    switch (kind) {
    case ZipItem::Kind::Folder:
        return AE_IFDIR;
    case ZipItem::Kind::Symlink:
        return AE_IFLNK;
    default:
        return AE_IFREG;
    }
}

bool WriteEntries(const std::string& path, const std::vector<ZipItem>& items, bool deflate)
{
    const std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(zip.get());
    archive_write_set_format_option(zip.get(), "zip", "compression", deflate ? "deflate" : "store");
    if (archive_write_open_filename(zip.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const auto& item : items) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
        if (item.utf8Name)
            archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
        else
            archive_entry_copy_pathname(entry.get(), item.name.c_str());
        archive_entry_set_filetype(entry.get(), WrittenType(item.kind));
        archive_entry_set_perm(entry.get(), item.kind == ZipItem::Kind::Folder ? 0755 : 0644);
        const bool hasData = item.kind == ZipItem::Kind::File;
        if (item.kind == ZipItem::Kind::Symlink)
            archive_entry_set_symlink(entry.get(), item.content.c_str());
        if (item.kind == ZipItem::Kind::HardLink)
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
        // The size belongs to the header and so is set before any data. Only a File has its
        // content written as data; the content of a device, fifo or socket is ignored.
        archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(item.content.size()) : 0);
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (hasData && archive_write_data(zip.get(), item.content.data(), item.content.size())
                           != static_cast<la_ssize_t>(item.content.size()))
            return false;
    }
    // Closing writes the central directory, so a failure here means an incomplete archive even if
    // every entry went well.
    return archive_write_close(zip.get()) == ARCHIVE_OK;
}

// Central directory record: signature, then the name's length at 28, the external attributes
// (the Unix mode in their upper half) at 38 and the name at 46.
void PatchTypes(std::string& zip, const std::vector<ZipItem>& items)
{
    for (size_t at = zip.find("PK\1\2"); at != std::string::npos && at + 46 <= zip.size();
         at = zip.find("PK\1\2", at + 4)) {
        // The length is stored low byte first: bytes 02 01 give 2 + 256 = 258. Without the casts,
        // bytes from 0x80 up could turn negative and spoil the sum.
        const size_t nameLength = static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29]) << 8;
        const std::string name = zip.substr(at + 46, nameLength);
        for (const auto& item : items) {
            // Items are matched by name, so names should be unique: where two patched items share
            // one, both records end up with the type of the later item.
            if (item.name != name || PatchedType(item.kind) == 0)
                continue;
            // The upper half of the attributes at 38 begins at 40, low byte first. A fifo has mode
            // 0x1000 | 0x1a4 = 0x11a4, stored as a4 at 40 and 11 at 41.
            const unsigned mode = PatchedType(item.kind) | 0644;
            zip[at + 40] = static_cast<char>(mode & 0xff);
            zip[at + 41] = static_cast<char>(mode >> 8);
        }
    }
}

}  // namespace

bool WriteZip(const std::string& path, const std::vector<ZipItem>& items, bool deflate)
{
    if (!WriteEntries(path, items, deflate))
        return false;
    if (std::none_of(items.begin(), items.end(), [](const ZipItem& item) { return PatchedType(item.kind) != 0; }))
        return true;
    std::string zip = ReadFile(path);
    PatchTypes(zip, items);
    WriteFile(path, zip);
    return true;
}
