/*
 * Reads and changes single keys of a settings file, going to disk on each call. A read loads the
 * whole file, looks the key up and falls back to a default; a write loads it, edits the text in
 * memory and swaps the result in through a temporary file. Integers travel as text along the same
 * two paths.
 */
#include "SettingsFile.h"

#include "Files.h"
#include "IniText.h"
#include "TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kIntTextLimit = 31;

// atol() on a 32-bit long: blanks, an optional sign, digits up to the first other character;
// a value out of range gives the nearest limit.
int32_t ToLong(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stopping just past 2147483648 keeps long digit strings from overflowing the int64_t.
        // That magnitude itself must pass, since with a minus it is INT32_MIN; "2147483649" ends
        // up clamped to 2147483647.
        if (magnitude > int64_t {INT32_MAX} + 1)
            break;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Replaces the file with text in one step: a reader sees the old file or the new one, never half.
int ReplaceFile(const std::string& path, const std::string& text)
{
    // The temporary file lies beside the target because rename works only within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return -errno;
    struct stat old {};
    // mkstemp opens the file to its owner alone, so the old file's permission bits are carried
    // over.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    return -error;
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : m_path(std::move(path)) {}

void SettingsFile::ReadAll(std::string& vin, int32_t& exitProgram, int32_t& exitSystem) const
{
    vin = GetString("VIN", "");
    if (vin.size() > kVinLength)
        vin.resize(kVinLength);
    exitProgram = GetInt("ExitProgram");
    exitSystem = GetInt("ExitSystem");
}

// Each call replaces the file on its own and its result is dropped, so a failure of one does not
// hold back the next.
void SettingsFile::WriteAll(const std::string& vin, int32_t exitProgram, int32_t exitSystem) const
{
    SetString("VIN", vin);
    SetInt("ExitProgram", exitProgram);
    SetInt("ExitSystem", exitSystem);
}

int32_t SettingsFile::GetInt(const std::string& key) const
{
    std::string text = GetString(key, "0");
    if (text.size() > kIntTextLimit)
        text.resize(kIntTextLimit);
    return ToLong(text);
}

int SettingsFile::SetInt(const std::string& key, int32_t value) const
{
    return SetString(key, platform::Format("%ld", static_cast<long>(value)));
}

std::string SettingsFile::GetString(const std::string& key, const std::string& fallback) const
{
    const auto text = platform::ReadWholeFile(m_path);
    if (!text)
        return fallback;
    return ini::Lookup(*text, kSection, key).value_or(fallback);
}

int SettingsFile::SetString(const std::string& key, const std::string& value) const
{
    // A line break inside a value would turn the rest of it into lines of its own.
    if (value.find_first_of("\r\n") != std::string::npos)
        return -EINVAL;
    std::optional<std::string> text = platform::ReadWholeFile(m_path);
    if (!text) {
        // Only a file that does not exist counts as empty. Going on after another read error would
        // replace the existing settings with this one key.
        if (errno != ENOENT)
            return -errno;
        text.emplace();
    }
    return ReplaceFile(m_path, ini::Assign(*text, kSection, key, value));
}
