/*
 * Gives tests temporary folders and environment variables that are undone by destructors, and
 * reads and writes whole files.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so pattern then
    // holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovek-test.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code reports failures there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    // The old value is copied before setenv can invalidate the pointer. An unset m_old means that
    // the variable did not exist, which differs from an empty value.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

// m_dir must stay the first member, as the paths are built from it.
TestHome::TestHome()
    : m_home("HOME", m_dir / "home"),
      m_data("XDG_DATA_HOME", m_dir / "data"),
      m_runtime("XDG_RUNTIME_DIR", m_dir / "run"),
      m_marker("TOVEK_TEST_MARKER", m_dir / "testsoc.tovek"),
      m_production("TOVEK_PRODUCTION_URL", "https://production.invalid"),
      m_test("TOVEK_TEST_URL", "http://127.0.0.1:9")
{
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
