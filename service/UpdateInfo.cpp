#include "UpdateInfo.h"

#include "Files.h"
#include "JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <optional>
#include <vector>

namespace {

// An unsigned number of the given width the way jsoncpp converts one (null 0, true 1, a real
// cut to its integer part); nullopt where jsoncpp would refuse: a text, array, object, a
// negative number or one too large.
std::optional<uint64_t> UnsignedOf(const Json::Value& value, int bits)
{
    const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t {1} << bits) - 1;
    switch (value.type()) {
    case Json::nullValue:
        return 0;
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    case Json::intValue:
        if (value.asLargestInt() < 0 || static_cast<uint64_t>(value.asLargestInt()) > max)
            return std::nullopt;
        return static_cast<uint64_t>(value.asLargestInt());
    case Json::uintValue:
        if (value.asLargestUInt() > max)
            return std::nullopt;
        return value.asLargestUInt();
    case Json::realValue: {
        const double real = value.asDouble();
        if (!(real >= 0 && real < std::ldexp(1.0, bits)))
            return std::nullopt;
        return static_cast<uint64_t>(real);
    }
    default:
        return std::nullopt;
    }
}

// A signed 64-bit number the way jsoncpp's asInt64 converts one; nullopt where it would refuse.
std::optional<int64_t> SignedOf(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return 0;
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    case Json::intValue:
        return value.asLargestInt();
    case Json::uintValue:
        if (value.asLargestUInt() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(value.asLargestUInt());
    case Json::realValue: {
        const double real = value.asDouble();
        if (!(real >= -std::ldexp(1.0, 63) && real < std::ldexp(1.0, 63)))
            return std::nullopt;
        return static_cast<int64_t>(real);
    }
    default:
        return std::nullopt;
    }
}

// True for a path that stays inside the destination: relative, and no part empty, "." or "..".
// Backslashes become slashes on this system, so both separate parts; a NUL would cut the path.
bool IsContainedPath(std::string_view path)
{
    size_t start = 0;
    while (true) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

// Lists the "list" tree depth-first, names in byte order at every level, each folder before its
// contents. It stops at the first thing it cannot store safely, and at an entry beyond capacity.
// The member key of object, which the walk may empty once it has taken it in; nullptr when absent.
Json::Value* MemberToTake(Json::Value& object, std::string_view key)
{
    return const_cast<Json::Value*>(json_text::Member(object, key));
}

class ManifestWalk final {
public:
    // At most capacity entries, of a manifest of textBytes: room for them is taken at once, as far
    // as the text can hold them, so that the entries are not moved about as they come.
    ManifestWalk(uint32_t capacity, size_t textBytes) : m_capacity(capacity)
    {
        m_entries.reserve(std::min<size_t>(capacity, textBytes / kLeastEntryText));
    }

    // Each member is let go of once it is taken in, so that the tree shrinks while the entries
    // grow: a large manifest never holds both whole.
    bool WalkFolder(Json::Value& folder, const std::string& prefix)
    {
        // jsoncpp happens to keep members in byte order; the download relies on that order, so
        // it is not left to the library.
        std::vector<std::string> names = folder.getMemberNames();
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name == "type")
                continue;
            Json::Value& member = *MemberToTake(folder, name);
            if (!member.isObject())
                return false;
            const Json::Value* typeValue = json_text::Member(member, "type");
            const std::optional<std::string> type = typeValue ? json_text::AsText(*typeValue) : "F";
            if (!type)
                return false;
            if (*type == "D") {
                ManifestEntry* entry = NewEntry(prefix + name);
                if (!entry)
                    return false;
                entry->isFolder = 1;
                if (!WalkFolder(member, prefix + name + "\\"))
                    return false;
            } else if (*type == "F") {
                const Json::Value* value = json_text::Member(member, "value");
                if (value && value->isObject())
                    return false;
                if (value && value->isArray() && !AddFile(*value, prefix + name))
                    return false;
            }
            member = Json::Value();
            // What was let go of goes back to the system now and then, or the tree's pages would
            // stay the process's beside the entries.
            if (m_entries.size() - m_trimmedAt >= kTrimEvery) {
                m_trimmedAt = m_entries.size();
                ::malloc_trim(0);
            }
        }
        return true;
    }

    std::vector<ManifestEntry>& Entries() { return m_entries; }
    uint64_t Largest() const { return m_largest; }

private:
    // A zeroed entry with its path set, or nullptr when the path cannot be stored or the
    // manifest already has all the entries it announced.
    ManifestEntry* NewEntry(const std::string& path)
    {
        if (m_entries.size() >= m_capacity || path.size() >= ManifestEntry::kPathSize || !IsContainedPath(path))
            return nullptr;
        ManifestEntry& entry = m_entries.emplace_back();
        std::memcpy(entry.path, path.data(), path.size());
        return &entry;
    }

    // A file's "value": element 0 the size, and every later element in turn the digest.
    bool AddFile(const Json::Value& value, const std::string& path)
    {
        ManifestEntry* entry = NewEntry(path);
        if (!entry)
            return false;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i == 0) {
                const std::optional<int64_t> size = SignedOf(value[i]);
                if (!size)
                    return false;
                entry->size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*size)));
                if (*size > 0)
                    m_largest = std::max(m_largest, static_cast<uint64_t>(*size));
                continue;
            }
            const std::optional<std::string> md5 = json_text::AsText(value[i]);
            if (!md5 || md5->size() >= ManifestEntry::kMd5Size)
                return false;
            std::memset(entry->md5, 0, sizeof entry->md5);
            std::memcpy(entry->md5, md5->data(), md5->size());
        }
        return true;
    }

    // What an entry takes at least in the text: "a":{} and a comma.
    static constexpr size_t kLeastEntryText = 8;

    static constexpr size_t kTrimEvery = 4096;

    uint32_t m_capacity;
    size_t m_trimmedAt = 0;
    std::vector<ManifestEntry> m_entries;
    uint64_t m_largest = 0;
};

}  // namespace

int UpdateInfo::LoadManifest(const std::string& path)
{
    list.reset();
    std::string text = platform::ReadWholeFile(path).value_or("");
    Json::Value root;
    if (const int parsed = ParseManifest(text, root))
        return parsed;
    // A manifest of tens of thousands of entries is megabytes of text and many more of its tree:
    // each goes as soon as it has served.
    const size_t textBytes = text.size();
    std::string().swap(text);
    return LoadManifestTree(std::move(root), textBytes);
}

int UpdateInfo::LoadManifestText(std::string_view text)
{
    list.reset();
    Json::Value root;
    if (const int parsed = ParseManifest(text, root))
        return parsed;
    return LoadManifestTree(std::move(root), text.size());
}

int UpdateInfo::ParseManifest(std::string_view text, Json::Value& root)
{
    text = json_text::UpToFirstNul(text);
    if (text.empty())
        return 3;
    if (!json_text::Parse(text, root) || !root.isObject())
        return 1;
    return 0;
}

int UpdateInfo::LoadManifestTree(Json::Value root, size_t textBytes)
{
    const Json::Value absent;
    const Json::Value* versionValue = json_text::Member(root, "Version");
    const Json::Value* totalValue = json_text::Member(root, "TotalSize");
    const Json::Value* countValue = json_text::Member(root, "FileCount");
    const std::optional<std::string> version = json_text::AsText(versionValue ? *versionValue : absent);
    const std::optional<uint64_t> totalSize = UnsignedOf(totalValue ? *totalValue : absent, 64);
    const std::optional<uint64_t> fileCount = UnsignedOf(countValue ? *countValue : absent, 32);
    if (!version || !totalSize || !fileCount)
        return 1;

    // Entries are gathered before anything is stored and counted against FileCount as they
    // come, so a manifest that announces billions of entries allocates nothing for them.
    ManifestWalk walk(static_cast<uint32_t>(*fileCount), textBytes);
    Json::Value* tree = MemberToTake(root, "list");
    if (tree && tree->isArray())
        return 1;
    if (tree && tree->isObject() && !walk.WalkFolder(*tree, {}))
        return 1;
    root = Json::Value();

    // Fewer entries than announced (members of an unknown type, no "list") would leave entries
    // with an empty path for the download to fetch; the count is cut to the entries filled.
    std::vector<ManifestEntry>& entries = walk.Entries();
    Version = *version;
    TotalSize = *totalSize;
    FileCount = static_cast<uint32_t>(entries.size());
    LargestFileSize = walk.Largest();
    list = std::make_unique<ManifestEntry[]>(entries.size());
    std::copy(entries.begin(), entries.end(), list.get());
    return 0;
}

void UpdateInfo::DumpManifest(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "Version : %s\n", Version.c_str());
    std::fprintf(file, "TotalSize : %llu\n", static_cast<unsigned long long>(TotalSize));
    std::fprintf(file, "FileCount : %d\n\n", static_cast<int>(FileCount));
    for (uint32_t i = 0; list && i < FileCount; ++i) {
        const ManifestEntry& entry = list[i];
        std::fprintf(file, "[%d] %s : %d, %d, %s\n", static_cast<int>(i + 1), entry.path, entry.isFolder, entry.size, entry.md5);
    }
    std::fclose(file);
}

std::string EntryLocalPath(const std::string& folder, const ManifestEntry& entry)
{
    std::string relative = entry.path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (folder.empty() || folder.back() == '/')
        return folder + relative;
    return folder + "/" + relative;
}
