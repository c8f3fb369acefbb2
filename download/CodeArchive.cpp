#include "CodeArchive.h"

#include "FileDescriptor.h"
#include "Files.h"
#include "HttpClient.h"
#include "ProgressTarget.h"
#include "ServiceRequests.h"
#include "StickFile.h"
#include "Utf8.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr size_t kReadBlockSize = 65536;

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// What one entry of the archive becomes: the folders it lies in, each opened or created in turn,
// and its file name; a folder entry has no file name.
struct EntryPlan {
    std::vector<std::string> folders;
    std::string file;
};

int ArchiveError(archive* reader)
{
    const int error = archive_errno(reader);
    return error > 0 ? error : EIO;
}

std::optional<std::string> FromCodePage949(const std::string& bytes)
{
    const iconv_t converter = ::iconv_open("UTF-8", "CP949");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = bytes;
    std::string out(2 * bytes.size(), '\0');
    char* from = in.data();
    char* to = out.data();
    size_t fromLeft = in.size();
    size_t toLeft = out.size();
    const bool converted = ::iconv(converter, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1);
    ::iconv_close(converter);
    if (!converted)
        return std::nullopt;
    out.resize(out.size() - toLeft);
    return out;
}

// The entry's name as UTF-8. libarchive hands over the stored bytes: UTF-8 when the zip says so,
// otherwise whatever its maker used, which for archives from Korean Windows is code page 949.
std::optional<std::string> EntryName(archive_entry* entry)
{
    const char* raw = archive_entry_pathname(entry);
    if (!raw)
        return std::nullopt;
    const std::string bytes(raw);
    if (RepairUtf8(bytes) == bytes)
        return bytes;
    return FromCodePage949(bytes);
}

// None when the entry must not be written: anything but a plain file or folder (links, devices,
// fifos, sockets), an absolute path, a ".." part, or a name that cannot be read.
std::optional<EntryPlan> PlanEntry(archive_entry* entry)
{
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
        return std::nullopt;
    const std::optional<std::string> name = EntryName(entry);
    if (!name || name->empty() || name->front() == '/' || name->front() == '\\')
        return std::nullopt;

    EntryPlan plan;
    size_t start = 0;
    while (start <= name->size()) {
        const size_t end = std::min(name->find_first_of("/\\", start), name->size());
        const std::string part = name->substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            plan.folders.push_back(part);
        start = end + 1;
    }
    if (type == AE_IFREG) {
        if (plan.folders.empty())
            return std::nullopt;
        plan.file = plan.folders.back();
        plan.folders.pop_back();
    }
    return plan;
}

// Opens the zip and hands every entry's plan to visit, in the archive's order, until one fails.
template <typename Visit>
int ForEachEntry(std::string_view zip, Visit visit)
{
    const ReaderPtr reader(archive_read_new(), archive_read_free);
    if (!reader)
        return ENOMEM;
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK)
        return ArchiveError(reader.get());
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return 0;
        if (status < ARCHIVE_WARN)
            return ArchiveError(reader.get());
        const std::optional<EntryPlan> plan = PlanEntry(entry);
        if (!plan)
            return EPERM;
        if (const int failed = visit(*plan, reader.get()))
            return failed;
    }
}

// Hands every block of the entry's data to take, which gives 0 to go on or the errno to stop with.
int ForEachDataBlock(archive* reader, const std::function<int(const char* data, size_t size)>& take)
{
    std::vector<char> buffer(kReadBlockSize);
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0)
            return ArchiveError(reader);
        if (const int failed = take(buffer.data(), static_cast<size_t>(got)))
            return failed;
    }
}

// Unpacks the entry's data only to count it: a zip may claim any size for an entry.
int CountEntryData(archive* reader, uint64_t& expandedBytes)
{
    return ForEachDataBlock(reader, [&expandedBytes](const char*, size_t size) {
        expandedBytes += size;
        return expandedBytes > kMaxCodeArchiveExpandedBytes ? EFBIG : 0;
    });
}

// What the folder's file system refused, as opposed to what the archive holds: a link, or a file
// where a folder belongs, is the archive's business; a full, read-only or failing stick is not.
bool StickRefused(int error)
{
    return error != ELOOP && error != ENOTDIR && error != EEXIST && error != EISDIR && error != ENAMETOOLONG
           && error != EINVAL;
}

int CopyEntryData(archive* reader, int fd, bool& stickFault, Md5Digest& digest)
{
    return ForEachDataBlock(reader, [fd, &stickFault, &digest](const char* data, size_t size) {
        digest.Update(data, size);
        if (platform::WriteAll(fd, data, size) == size)
            return 0;
        stickFault = true;
        return errno;
    });
}

// The entry's path below the archive folder.
std::string JoinedPath(const EntryPlan& plan)
{
    std::string path;
    for (const auto& folder : plan.folders)
        path += folder + "/";
    return path + plan.file;
}

// Walks down from root one folder at a time, creating what is missing and never following a
// link, then replaces the file. The old file is unlinked first, so a link of that name is
// removed rather than written through. stickFault tells whether a failure was the stick's; a file
// written whole goes into written, when given.
int WriteEntry(int root, const EntryPlan& plan, archive* reader, bool& stickFault, std::vector<ExtractedFile>* written)
{
    const auto refused = [&stickFault](int error) {
        stickFault = StickRefused(error);
        return error;
    };
    FileDescriptor folder;
    int at = root;
    for (const auto& name : plan.folders) {
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return refused(errno);
        folder = FileDescriptor(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.IsOpen())
            return refused(errno);
        at = folder.Get();
    }
    if (plan.file.empty())
        return 0;
    if (::unlinkat(at, plan.file.c_str(), 0) != 0 && errno != ENOENT)
        return refused(errno);
    FileDescriptor file(::openat(at, plan.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.IsOpen())
        return refused(errno);
    Md5Digest digest;
    if (const int failed = CopyEntryData(reader, file.Get(), stickFault, digest))
        return failed;
    if (!file.Close())
        return refused(errno);
    if (written) {
        digest.Final();
        written->push_back({JoinedPath(plan), digest.Hex()});
    }
    return 0;
}

// The errno of a step that reads or opens on the stick, noted as the stick's when it is.
int StickError(int error, bool* stickFailed)
{
    if (stickFailed)
        *stickFailed = StickRefused(error);
    return error;
}

ArchiveOutcome Outcome(ArchiveOutcome::Kind kind, int code, std::string text = {}, std::string url = {})
{
    ArchiveOutcome outcome;
    outcome.kind = kind;
    outcome.code = code;
    outcome.text = std::move(text);
    outcome.url = std::move(url);
    return outcome;
}

// 0 when folder is a folder afterwards; a file of that name gives mkdir's EEXIST.
int MakeArchiveFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat st {};
    return error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : error;
}

}  // namespace

std::string CodeArchiveFolder(const std::string& destPath)
{
    return destPath + (!destPath.empty() && destPath.back() == '/' ? "" : "/") + "FSC";
}

std::string CodeArchiveZip(const std::string& destPath, const std::string& vin)
{
    return CodeArchiveFolder(destPath) + "/" + vin + ".zip";
}

ArchiveOutcome FetchCodeArchive(const VehicleInfo& vehicle, const std::string& vin, const std::string& destPath,
                                const ProgressTarget* target)
{
    using Kind = ArchiveOutcome::Kind;
    if (vehicle.fsc != "Y")
        return Outcome(Kind::Done, 0);
    const std::string folder = CodeArchiveFolder(destPath);
    const std::string zip = CodeArchiveZip(destPath, vin);
    if (const int failed = MakeArchiveFolder(folder)) {
        // A file where the folder belongs is for the owner to clear; anything else is the stick.
        if (failed == EEXIST || failed == ENOTDIR)
            return Outcome(Kind::Refused, failed, "폴더 생성에 실패했습니다 : " + folder + ", " + std::to_string(failed));
        return Outcome(Kind::StickFailed, failed);
    }

    const std::string url = ServiceRequests::ArchiveUrl(vehicle, vin);
    // A half-written zip is no use to anyone: where the stick, the network or the owner stopped
    // it, it goes.
    const auto dropZip = [&zip, &url](Kind kind, int code) {
        ::unlink(zip.c_str());
        return Outcome(kind, code, {}, url);
    };
    // The transfer opens the zip's name for writing; a link left there is removed, not followed.
    ::unlink(zip.c_str());
    StickFile file;
    if (const int failed = file.Open(zip))
        return dropZip(Kind::StickFailed, failed);
    HttpClient client;
    ProgressTarget transfer;
    if (target) {
        transfer.cancelEvent = target->cancelEvent;
        transfer.pauseEvent = target->pauseEvent;
        transfer.gate = target->gate;
        transfer.stop = target->stop;
    }
    transfer.maxBytes = kMaxCodeArchiveBytes;
    const int32_t result = client.DownloadFile(url, file, &transfer);
    if (result == HttpClient::kCancelled)
        return dropZip(Kind::Cancelled, result);
    if (result == HttpClient::kPaused)
        return dropZip(Kind::Paused, result);
    if (client.LocalError() != 0)
        return dropZip(Kind::StickFailed, client.LocalError());
    // The service said no, or sent what cannot be the archive; anything else the network did.
    if (result == CURLE_HTTP_RETURNED_ERROR || result == CURLE_FILESIZE_EXCEEDED)
        return Outcome(Kind::Refused, result,
                       "인증코드 파일 다운로드 실패(" + std::to_string(result) + "). 관리자에게 문의하십시오.", url);
    if (result != 0)
        return dropZip(Kind::NetworkFailed, result);
    const std::optional<std::string> bytes = platform::ReadWholeFile(zip);
    if (!bytes)
        return dropZip(Kind::StickFailed, errno);
    // A zip the stick did not keep would be taken for the service's broken archive.
    Md5Digest kept;
    kept.Update(bytes->data(), bytes->size());
    kept.Final();
    if (file.Digest() != kept.Hex())
        return dropZip(Kind::CameBackWrong, EIO);
    ArchiveOutcome outcome = Outcome(Kind::Done, 0, {}, url);
    outcome.zip = *bytes;
    bool stickFailed = false;
    if (const int failed = ExtractZipBytes(outcome.zip, folder, &stickFailed, &outcome.files)) {
        if (stickFailed)
            return dropZip(Kind::StickFailed, failed);
        return Outcome(Kind::Refused, failed, "인증코드 압축해제에 실패했습니다. : " + zip, url);
    }
    ::unlink(zip.c_str());
    return outcome;
}

int ExtractZip(const std::string& zipPath, const std::string& folder, bool* stickFailed,
               std::vector<ExtractedFile>* written)
{
    // The size is known before a byte of the zip is read into memory.
    struct stat st {};
    if (::stat(zipPath.c_str(), &st) != 0)
        return StickError(errno, stickFailed);
    if (static_cast<uint64_t>(st.st_size) > kMaxCodeArchiveBytes)
        return EFBIG;
    const std::optional<std::string> zip = platform::ReadWholeFile(zipPath);
    if (!zip)
        return StickError(errno, stickFailed);
    return ExtractZipBytes(*zip, folder, stickFailed, written);
}

int ExtractZipBytes(std::string_view zip, const std::string& folder, bool* stickFailed,
                    std::vector<ExtractedFile>* written)
{
    const FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen())
        return StickError(errno, stickFailed);
    if (zip.size() > kMaxCodeArchiveBytes)
        return EFBIG;
    // Every entry is judged, and unpacked to count, before the first one is written, so a refused
    // archive changes nothing.
    uint64_t entries = 0;
    uint64_t expandedBytes = 0;
    const auto judge = [&entries, &expandedBytes](const EntryPlan&, archive* reader) {
        return ++entries > kMaxCodeArchiveEntries ? EFBIG : CountEntryData(reader, expandedBytes);
    };
    if (const int refused = ForEachEntry(zip, judge))
        return refused;
    bool stickFault = false;
    const int failed = ForEachEntry(zip, [&root, &stickFault, written](const EntryPlan& plan, archive* reader) {
        return WriteEntry(root.Get(), plan, reader, stickFault, written);
    });
    if (stickFailed)
        *stickFailed = failed != 0 && stickFault;
    return failed;
}
