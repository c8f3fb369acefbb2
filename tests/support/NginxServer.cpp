/*
 * Starts an nginx child on a configuration written into a temporary folder and waits until it is
 * ready. Each start attempt picks new ports, rewrites the configuration and launches the process
 * again, until one succeeds or the attempts run out. The base URL is filled in last, and Running()
 * judges by it, so after a failed start it stays empty.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

int NginxServer::FreePort()
{
    // Port 0 in the zeroed address lets the kernel choose, and getsockname tells which port it
    // chose. The socket is closed before returning, since nginx has to bind the port itself. 0
    // means that no port was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::string NginxServer::Binary()
{
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

NginxServer::NginxServer(const Options& options)
{
    // A port taken by another process between FreePort and nginx's start makes nginx exit; then
    // it is tried again on another port.
    for (int attempt = 0; attempt < 5 && !Start(options); ++attempt) {
    }
}

std::string NginxServer::ErrorLog() const
{
    return ReadFile(m_dir / "error.log");
}

bool NginxServer::Start(const Options& options)
{
    const std::string binary = Binary();
    const int port = FreePort();
    // 0 stands for no https: without a certificate neither the ssl listener nor the https URL is
    // set.
    const int tlsPort = options.tlsCertificate.empty() ? 0 : FreePort();
    if (binary.empty() || port == 0)
        return false;
    const std::string dir = m_dir.Path();
    std::string config = "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir
                         + "/error.log;\n";
    // As root the workers would switch to "nobody", who cannot read a test's private folders.
    if (::geteuid() == 0)
        config += "user " + std::string(::getpwuid(0)->pw_name) + ";\n";
    config += "events { worker_connections 64; }\nhttp {\n  access_log " + dir + "/access.log;\n";
    // The built-in places for these folders usually lie in system directories that an ordinary
    // user cannot write.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config += "  " + std::string(temp) + "_temp_path " + dir + "/" + temp + ";\n";
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    if (tlsPort != 0)
        config += "    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n    ssl_certificate "
                  + options.tlsCertificate + ";\n    ssl_certificate_key " + options.tlsKey + ";\n";
    config += "    root " + options.root + ";\n" + options.serverConfig + "\n  }\n}\n";
    WriteFile(m_dir / "nginx.conf", config);

    // A pid file left by an earlier attempt would end the wait below before the new nginx listens.
    std::filesystem::remove(m_dir / "nginx.pid");
    // nginx writes its pid file once its sockets listen.
    if (!m_process.Start({binary, "-e", m_dir / "error.log", "-p", dir, "-c", m_dir / "nginx.conf"},
                         m_dir / "error.log", false)
        || !m_process.WaitForFile(m_dir / "nginx.pid")) {
        // The process may have started and only the wait failed, so it is stopped before the next
        // attempt.
        m_process.Stop();
        return false;
    }
    m_baseUrl = "http://127.0.0.1:" + std::to_string(port);
    if (tlsPort != 0)
        m_httpsUrl = "https://127.0.0.1:" + std::to_string(tlsPort);
    return true;
}
