#pragma once

#include <optional>
#include <string>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object dies.
class TempDir final {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullopt, unsets) one environment variable and puts the old value back.
class ScopedEnv final {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A folder that stands in for the user's home: XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME and the
// service settings all point inside it, so a test touches nothing of the real user or of /etc.
class TestHome final {
public:
    TestHome();

    const TempDir& Dir() const { return m_dir; }
    std::string DataFolder() const { return m_dir / "data/TOVEK"; }
    std::string MarkerPath() const { return m_dir / "testsoc.tovek"; }

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_data;
    ScopedEnv m_runtime;
    ScopedEnv m_marker;
    ScopedEnv m_production;
    ScopedEnv m_test;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
