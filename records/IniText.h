#pragma once

#include <optional>
#include <string>

// Reading and editing the text of an INI file the way the Windows profile functions do:
// section and key names match without regard to ASCII case, blanks around names and values are
// ignored, a value wrapped in one pair of matching quotes loses them, and an edit keeps every
// other line of the file as it was.
namespace ini {

std::optional<std::string> Lookup(const std::string& text, const std::string& section, const std::string& key);

// The text with key set to value in section, creating the section at the end when it is missing
// and putting a new key after the section's last entry.
std::string Assign(const std::string& text, const std::string& section, const std::string& key,
                   const std::string& value);

}  // namespace ini
