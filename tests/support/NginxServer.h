#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <string>

// nginx serving a folder on a free port of 127.0.0.1: started in the foreground with its own
// configuration, logs and temporary folders in a fresh temporary folder, stopped and awaited
// when destroyed.
class NginxServer final {
public:
    struct Options {
        std::string root;          // served at "/"
        std::string serverConfig;  // more directives for the server block ("location ... { }")
        std::string tlsCertificate; // with tlsKey: a second port speaking https
        std::string tlsKey;
    };

    explicit NginxServer(const Options& options);
    ~NginxServer() = default;

    // The nginx binary, or empty when it is not installed.
    static std::string Binary();

    // A port of 127.0.0.1 that was free a moment ago.
    static int FreePort();

    bool Running() const { return !m_baseUrl.empty(); }
    // "http://127.0.0.1:PORT" and, with a certificate, "https://127.0.0.1:PORT".
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& HttpsUrl() const { return m_httpsUrl; }
    std::string ErrorLog() const;

private:
    bool Start(const Options& options);

    TempDir m_dir;
    ChildProcess m_process;
    std::string m_baseUrl;
    std::string m_httpsUrl;
};
