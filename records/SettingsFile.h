#pragma once

#include <cstdint>
#include <string>

// "tovek.ini" in the data folder: section "TOVEK" with the last vehicle number ("VIN") and the two
// end-of-download options ("ExitProgram", "ExitSystem"). Nothing is cached; every call goes to the
// file, and every failure is silent (a missing file or key reads as its default).
class SettingsFile final {
public:
    static constexpr const char* kFileName = "tovek.ini";
    static constexpr const char* kSection = "TOVEK";
    static constexpr size_t kVinLength = 7;

    explicit SettingsFile(std::string path);

    void ReadAll(std::string& vin, int32_t& exitProgram, int32_t& exitSystem) const;
    void WriteAll(const std::string& vin, int32_t exitProgram, int32_t exitSystem) const;

    // The key's value converted as atol() does (at most 31 characters are read); 0 when missing.
    int32_t GetInt(const std::string& key) const;
    // 0, or the negated errno of the failing step.
    int SetInt(const std::string& key, int32_t value) const;

    const std::string& Path() const { return m_path; }

private:
    std::string GetString(const std::string& key, const std::string& fallback) const;
    int SetString(const std::string& key, const std::string& value) const;

    std::string m_path;
};
