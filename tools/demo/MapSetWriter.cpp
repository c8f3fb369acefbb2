/*
 * Generates the demo's tree of files with made-up but repeatable content, and a JSON manifest with
 * the size and MD5 of each map file. Prepare either finds the wanted set in place or writes the
 * map files, the manifest, the archives and, last, the stamp. WriteInstaller works apart from it,
 * once per program version. A step that fails leaves its reason in m_error and returns false,
 * which stops the steps after it.
 */
#include "MapSetWriter.h"

#include "DemoCatalog.h"

#include <archive.h>
#include <archive_entry.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes that look random and differ per file, so that a digest catches any mix-up, yet come
// out the same on every run.
class ContentStream final {
public:
    explicit ContentStream(std::string_view path)
    {
        m_state = 1469598103934665603ull;
        for (const char c : path)
            m_state = (m_state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // The state must not be 0: the shifts and the multiplication in Fill would then give
        // nothing but zeros.
        m_state |= 1;
    }

    // Each step yields 8 bytes, and a last partial word is cut: for size 20 the third word gives 4
    // bytes. The rest of that word is lost, so a stream filled in pieces matches one filled at
    // once only if every piece but the last is a multiple of 8.
    void Fill(unsigned char* data, size_t size)
    {
        for (size_t i = 0; i < size; i += 8) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            const uint64_t word = m_state * 2685821657736338717ull;
            std::memcpy(data + i, &word, std::min<size_t>(8, size - i));
        }
    }

private:
    uint64_t m_state;
};

std::string HexDigest(const unsigned char* digest, unsigned size)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

// The member of the manifest's "list" tree for the folder path, created on the way.
Json::Value& FolderNode(Json::Value& list, const fs::path& folder)
{
    Json::Value* node = &list;
    // For "a/b" this walks to list["a"]["b"] and marks both as folders. An empty path skips the
    // loop and gives the list itself, which is where files of the top folder go.
    for (const auto& part : folder) {
        node = &(*node)[part.string()];
        (*node)["type"] = "D";
    }
    return *node;
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

}  // namespace

MapSetWriter::MapSetWriter(const std::string& dataRoot, uint64_t largeFileSize, Extra extra)
    : m_dataRoot(dataRoot),
      m_filesRoot(dataRoot + std::string(demo::kFilesPath)),
      m_largeFileSize(largeFileSize),
      m_extra(extra)
{
}

// Returns false so that a caller can fail in one statement. The default for error is read from
// errno at the call, so calls that report through an error_code pass its value instead.
bool MapSetWriter::Fail(const std::string& what, int error)
{
    m_error = what + ": " + std::strerror(error);
    return false;
}

bool MapSetWriter::Prepare()
{
    // The stamp lies beside the served tree and says which set the tree holds, so a restart
    // with the same size does not write hundreds of MiB again.
    const std::string stamp = m_dataRoot + "/map-set.stamp";
    const std::string wanted = "large " + std::to_string(m_largeFileSize) + " extra " + std::to_string(m_extra.files)
                               + " x " + std::to_string(m_extra.size) + "\n";
    const std::string mapFolder = m_filesRoot + "/" + std::string(demo::kMapSrc) + "/" + std::string(demo::kMapVer);
    std::error_code ignored;
    // The manifest is the last file WriteMapSet writes, so without it the set is written again
    // whatever the stamp says.
    if (fs::exists(mapFolder + "/data.json", ignored)) {
        std::FILE* in = std::fopen(stamp.c_str(), "rb");
        // One byte less than the array is read, which keeps the text terminated for the
        // comparison.
        char text[64] = {};
        const bool same = in && std::fread(text, 1, sizeof text - 1, in) > 0 && wanted == text;
        if (in)
            std::fclose(in);
        if (same)
            return true;
    }
    if (!WriteMapSet())
        return false;
    for (const auto& vehicle : demo::kVehicles)
        if (vehicle.hasArchive && !WriteArchive(vehicle.vin))
            return false;
    // Written last, so that it names this set only after the map files and the archives are all
    // there.
    return WriteText(stamp, wanted);
}

bool MapSetWriter::WriteMapSet()
{
    const fs::path mapFolder = fs::path(m_filesRoot) / demo::kMapSrc / demo::kMapVer;
    std::vector<demo::MapFile> files(std::begin(demo::kMapFiles), std::end(demo::kMapFiles));
    for (auto& file : files)
        if (file.path == demo::kLargeFile)
            file.size = m_largeFileSize;
    std::vector<std::string> extraPaths;
    // All the paths are made before the next loop builds entries from them, so extraPaths no
    // longer grows and its strings stay where they are.
    for (uint32_t i = 0; i < m_extra.files; ++i)
        extraPaths.push_back(demo::ExtraFilePath(i));
    for (const auto& path : extraPaths)
        files.push_back({path, m_extra.size});

    // The empty folder is put in by hand because no file's path would bring it in. For "a/b/c.bin"
    // the loop adds "a/b" and "a", then stops at the empty parent. Paths must be relative, since
    // the parent of "/" is "/" again and the loop would not end.
    std::set<fs::path> folders {fs::path(demo::kEmptyFolder)};
    for (const auto& file : files)
        for (fs::path folder = fs::path(file.path).parent_path(); !folder.empty(); folder = folder.parent_path())
            folders.insert(folder);

    Json::Value list(Json::objectValue);
    std::error_code error;
    for (const auto& folder : folders) {
        FolderNode(list, folder);
        // create_directories also returns false for a folder that already exists, so only the
        // error code tells a failure.
        if (!fs::create_directories(mapFolder / folder, error) && error)
            return Fail("cannot create " + (mapFolder / folder).string(), error.value());
    }

    uint64_t totalSize = 0;
    for (const auto& file : files) {
        const fs::path relative(file.path);
        std::string md5;
        if (!WriteMapFile((mapFolder / relative).string(), file.size, md5))
            return false;
        // A file's entry holds its type and a "value" array of size first, then MD5; append turns
        // the new null member into an array.
        Json::Value& entry = FolderNode(list, relative.parent_path())[relative.filename().string()];
        entry["type"] = "F";
        entry["value"].append(Json::UInt64(file.size));
        entry["value"].append(md5);
        totalSize += file.size;
    }

    Json::Value manifest(Json::objectValue);
    manifest["Version"] = std::string(demo::kMapVer);
    manifest["TotalSize"] = Json::UInt64(totalSize);
    // Folders count as entries too: 3 folders and 10 files give 13, while TotalSize adds up the
    // files' bytes alone.
    manifest["FileCount"] = Json::UInt(folders.size() + files.size());
    manifest["list"] = list;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "  ";
    return WriteText((mapFolder / "data.json").string(), Json::writeString(writer, manifest) + "\n");
}

// Makes, digests and writes the content one block at a time, so memory use does not grow with the
// file. md5 is set only on success; a size of 0 gives an empty file and the digest of no bytes.
bool MapSetWriter::WriteMapFile(const std::string& path, uint64_t size, std::string& md5)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return Fail("cannot create " + path);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr);
    // Seeded with the path below the files root, so the content does not depend on where the data
    // folder lies.
    ContentStream content(path.substr(m_filesRoot.size()));
    // The block size is a multiple of 8, as Fill needs for an unbroken stream; only the last piece
    // may be shorter.
    std::vector<unsigned char> block(1 << 20);
    bool written = true;
    for (uint64_t done = 0; done < size && written;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        content.Fill(block.data(), n);
        EVP_DigestUpdate(digest.get(), block.data(), n);
        written = std::fwrite(block.data(), 1, n, out) == n;
        done += n;
    }
    // fclose comes first in the test so that the file is closed even after a failed write. It also
    // flushes the buffer, so a full disk may show only here.
    if (std::fclose(out) != 0 || !written)
        return Fail("cannot write " + path);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    md5 = HexDigest(value, length);
    return true;
}

bool MapSetWriter::WriteArchive(std::string_view vin)
{
    const fs::path folder = fs::path(m_filesRoot) / demo::kArchiveDir;
    std::error_code error;
    if (!fs::create_directories(folder, error) && error)
        return Fail("cannot create " + folder.string(), error.value());
    const std::string path = (folder / (std::string(vin) + ".zip")).string();
    // The deleter frees the archive on every way out, including the early returns.
    const ArchivePtr zip(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(zip.get());
    if (archive_write_open_filename(zip.get(), path.c_str()) != ARCHIVE_OK) {
        m_error = "cannot create " + path + ": " + archive_error_string(zip.get());
        return false;
    }
    const struct {
        std::string name;
        std::string text;
    } members[] = {
        {"AUTH.KEY", "VIN=" + std::string(vin) + "\nKEY=" + std::string(demo::kMapVer) + "-DEMO\n"},
        {"CODE/", ""},
        {"CODE/ACTIVATION.TXT", "Demo activation code for " + std::string(vin) + "\n"},
    };
    for (const auto& member : members) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
        // A trailing slash marks a folder. Its text is empty, so the size is 0 and writing 0 bytes
        // below counts as success.
        const bool isFolder = member.name.back() == '/';
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_filetype(entry.get(), isFolder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), isFolder ? 0755 : 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.text.size()));
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK
            || archive_write_data(zip.get(), member.text.data(), member.text.size())
                   != static_cast<la_ssize_t>(member.text.size())) {
            m_error = "cannot write " + path + ": " + archive_error_string(zip.get());
            return false;
        }
    }
    // Closed explicitly because this writes the zip's central directory, and an error from the
    // deleter would go unseen.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        m_error = "cannot write " + path + ": " + archive_error_string(zip.get());
        return false;
    }
    return true;
}

std::string MapSetWriter::InstallerName() const
{
    return m_installerSource.empty() ? std::string(demo::kInstallerName)
                                     : fs::path(m_installerSource).filename().string();
}

bool MapSetWriter::WriteInstaller(std::string_view ver)
{
    // The first character is dropped because a path with a leading slash on the right of the /
    // operator would replace m_filesRoot instead of extending it.
    const fs::path folder = fs::path(m_filesRoot) / demo::kInstallerSrc.substr(1) / "Win" / ver;
    std::error_code error;
    if (!fs::create_directories(folder, error) && error)
        return Fail("cannot create " + folder.string(), error.value());
    if (!m_installerSource.empty()) {
        // Without overwrite_existing, a copy left by an earlier run would make this fail.
        fs::copy_file(m_installerSource, folder / InstallerName(), fs::copy_options::overwrite_existing, error);
        return error ? Fail("cannot copy " + m_installerSource, error.value()) : true;
    }
    // Big enough for the upgrade dialog's bar to move; plain text, since it is only ever opened.
    std::string text = "TOVEK MAP Update " + std::string(ver) + " (demo installer)\n";
    // Stops at the first line that brings the text to 1 MiB or more, so the size passes that by
    // less than one line.
    for (int line = 1; text.size() < (1u << 20); ++line)
        text += "demo installer payload line " + std::to_string(line) + "\n";
    return WriteText((folder / demo::kInstallerName).string(), text);
}

// Replaces what the file held before. A short write and a failed close both count as failure, as
// in WriteMapFile.
bool MapSetWriter::WriteText(const std::string& path, const std::string& text)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return Fail("cannot create " + path);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written)
        return Fail("cannot write " + path);
    return true;
}
