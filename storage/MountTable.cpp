#include "MountTable.h"

#include <vector>

namespace {

std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const size_t end = line.find(' ');
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end + 1);
    }
    return fields;
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes blank, tab, line feed and backslash in paths as a backslash and three octal
// digits.
std::string Unescape(std::string_view field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2])
            && IsOctal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

}  // namespace

std::string FindMountPoint(std::string_view mountInfo, unsigned major, unsigned minor)
{
    // Fields: mount id, parent id, major:minor, root, mount point, options...
    const std::string device = std::to_string(major) + ':' + std::to_string(minor);
    while (!mountInfo.empty()) {
        const size_t end = mountInfo.find('\n');
        const std::vector<std::string_view> fields = SplitFields(mountInfo.substr(0, end));
        if (fields.size() > 4 && fields[2] == device)
            return Unescape(fields[4]);
        if (end == std::string_view::npos)
            break;
        mountInfo.remove_prefix(end + 1);
    }
    return {};
}
