/*
 * Treats INI text as a list of lines, each kept with its own line end, so that splitting and
 * joining give back the same bytes. Lookup and Assign walk that list in order, follow the section
 * through its header lines and test keys with the same helpers. Both work on strings alone and
 * hold no state between calls.
 */
#include "IniText.h"

#include <algorithm>
#include <vector>

namespace ini {

namespace {

struct Line {
    std::string body;   // without its line end
    std::string ending; // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        // The test feed > start keeps the look back inside this line. For "a=1\r\n" feed is 4, so
        // the body is 3 bytes long and the ending is "\r\n".
        const bool crlf = feed > start && text[feed - 1] == '\r';
        lines.push_back({text.substr(start, feed - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = feed + 1;
    }
    return lines;
}

std::string Trim(const std::string& text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The section a header line opens, or nothing when the line is not a header.
std::optional<std::string> SectionOf(const std::string& body)
{
    const std::string trimmed = Trim(body);
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    // Text after the bracket is ignored, and without a closing one the rest of the line is the
    // name: "[ A ] x" and "[A" both give "A".
    const size_t close = trimmed.find(']');
    return Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

bool IsKeyLine(const std::string& body, const std::string& key)
{
    // The first "=" divides name from value, so a value may hold more of them. A line such as
    // ";key=1" has the name ";key" and does not match "key".
    const size_t equals = body.find('=');
    return equals != std::string::npos && SameName(Trim(body.substr(0, equals)), key);
}

std::string Unquote(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string Join(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines)
        text += line.body + line.ending;
    return text;
}

}  // namespace

std::optional<std::string> Lookup(const std::string& text, const std::string& section, const std::string& key)
{
    bool inSection = false;
    for (const Line& line : SplitLines(text)) {
        if (const auto name = SectionOf(line.body)) {
            inSection = SameName(*name, section);
            continue;
        }
        // The first match wins. Outer blanks go before the quotes do, so blanks inside the quotes
        // are kept.
        if (inSection && IsKeyLine(line.body, key))
            return Unquote(Trim(line.body.substr(line.body.find('=') + 1)));
    }
    return std::nullopt;
}

std::string Assign(const std::string& text, const std::string& section, const std::string& key,
                   const std::string& value)
{
    std::vector<Line> lines = SplitLines(text);
    const std::string ending = lines.empty() || lines.front().ending.empty() ? "\n" : lines.front().ending;
    const Line entry {key + "=" + value, ending};

    // After the loop: the section's last non-blank line, or nothing when the section is missing.
    std::optional<size_t> insertAfter;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i].body)) {
            // The search ends at the next header, so a later section of the same name is left
            // alone; Lookup reads the first one sooner anyway.
            if (insertAfter)
                break;
            if (SameName(*name, section))
                insertAfter = i;
        } else if (insertAfter && IsKeyLine(lines[i].body, key)) {
            lines[i].body = entry.body;
            if (lines[i].ending.empty())
                lines[i].ending = ending;
            return Join(lines);
        } else if (insertAfter && !Trim(lines[i].body).empty()) {
            // Blank lines do not move the mark: with the lines "[A]", "x=1", "" and "[B]" it stays
            // at index 1, and a new entry goes in at index 2, ahead of the blank line.
            insertAfter = i;
        }
    }

    if (insertAfter) {
        // Without a line end here the new entry would run on in the same line.
        if (lines[*insertAfter].ending.empty())
            lines[*insertAfter].ending = ending;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter) + 1, entry);
    } else {
        if (!lines.empty() && lines.back().ending.empty())
            lines.back().ending = ending;
        lines.push_back({"[" + section + "]", ending});
        lines.push_back(entry);
    }
    return Join(lines);
}

}  // namespace ini
