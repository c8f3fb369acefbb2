#include "HttpClient.h"
#include "TransferFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// FetchToBuffer and DownloadFileInet: the service requests and the installer download.
class ServiceTransferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    std::string MapUrl(std::string_view relative) const { return demo.BaseUrl() + DemoService::MapPath(relative); }

    // Puts a file of the given size on the demo's file host and gives its URL.
    std::string ServeBytes(const std::string& name, size_t size) const
    {
        std::filesystem::create_directories(demo.DataFolder() + "/files/extra");
        WriteFile(demo.DataFolder() + "/files/extra/" + name, std::string(size, 'r'));
        return demo.FileHostUrl() + "/extra/" + name;
    }

    DemoService demo;
    TempDir dir;
    std::string local = dir / "TOVEKMapUpdateSetup.txt";
    HttpClient client;
};

TEST_F(ServiceTransferTest, FetchAppendsTheReplyAfterWhatTheBufferHolds)
{
    char buffer[HttpClient::kReplyBufferSize] = "prev:";
    uint32_t length = 5;
    ASSERT_EQ(client.FetchToBuffer(MapUrl(demo::kTextFile), buffer, length), 0);
    const std::string text = ReadFile(demo.LocalMapFile(demo::kTextFile));
    EXPECT_EQ(length, 5 + text.size());
    EXPECT_EQ(std::string(buffer), "prev:" + text);

    uint32_t unchanged = 3;
    EXPECT_EQ(client.FetchToBuffer(MapUrl(demo::kEmptyFile), buffer, unchanged), 0);
    EXPECT_EQ(unchanged, 3u);
}

TEST_F(ServiceTransferTest, FetchNeverWritesPastTheBufferAndFailsAReplyThatDoesNotFit)
{
    const struct {
        size_t replySize;
        int32_t result;
    } cases[] = {
        {4094, 0},
        {4095, 0},
        {4096, CURLE_WRITE_ERROR},
        {1 << 20, CURLE_WRITE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replySize);
        // A guard region right after the buffer shows any byte written past it.
        std::vector<char> memory(2 * HttpClient::kReplyBufferSize, '\x5a');
        std::memset(memory.data(), 0, HttpClient::kReplyBufferSize);
        uint32_t length = 0;
        EXPECT_EQ(client.FetchToBuffer(ServeBytes(std::to_string(c.replySize), c.replySize), memory.data(), length),
                  c.result);
        EXPECT_EQ(length, std::min<size_t>(c.replySize, HttpClient::kReplyBufferSize - 1));
        EXPECT_EQ(memory[HttpClient::kReplyBufferSize - 1], '\0');
        EXPECT_EQ(std::string(memory.begin() + HttpClient::kReplyBufferSize, memory.end()),
                  std::string(HttpClient::kReplyBufferSize, '\x5a'));
    }
}

TEST_F(ServiceTransferTest, FetchTakesAnErrorPageAsTheReplyAndNamesItselfTovek)
{
    ASSERT_TRUE(demo.SetFault("/VerLauncher.do", DemoService::Fault::Status(500)));
    char buffer[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    EXPECT_EQ(client.FetchToBuffer(demo.BaseUrl() + "/VerLauncher.do?os_type=W", buffer, length), 0);
    EXPECT_NE(std::strstr(buffer, "500"), nullptr);
    const auto requests = demo.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].userAgent, "TOVEK");
}

TEST_F(ServiceTransferTest, FetchFailuresGiveTheLibraryCode)
{
    char buffer[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    EXPECT_EQ(client.FetchToBuffer("http://127.0.0.1:" + std::to_string(NginxServer::FreePort()) + "/VerLauncher.do",
                                   buffer, length),
              CURLE_COULDNT_CONNECT);
    EXPECT_EQ(length, 0u);

    // A reply that stops coming ends after the receive time-out, keeping what arrived.
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(1000)));
    client.m_timeoutMs = 2000;
    EXPECT_EQ(client.FetchToBuffer(MapUrl(demo::kLargeFile), buffer, length), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(length, 1000u);
}

TEST_F(ServiceTransferTest, InetDownloadTakesWholeAndPartialAnswersAndPostsProgress)
{
    const struct {
        const char* name;
        std::optional<DemoService::Fault> fault;
        int32_t result;
    } cases[] = {
        {"206", std::nullopt, 0},
        {"200", DemoService::Fault::IgnoreRange(), 0},
    };
    const ManifestFile expected = ManifestEntryOf(demo, demo::kLargeFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(demo.ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), *c.fault));
        }
        // Old bytes must not end up in front of the new body.
        WriteFile(local, "old installer");
        RecordingReceiver receiver;
        ProgressTarget target;
        target.receiver = &receiver;
        EXPECT_EQ(client.DownloadFileInet(MapUrl(demo::kLargeFile), local, &target), c.result);
        EXPECT_EQ(Md5OfFile(local), expected.md5);
        const auto entries = receiver.Entries();
        ASSERT_FALSE(entries.empty());
        for (const auto& entry : entries) {
            EXPECT_FALSE(entry.sent);
            EXPECT_STREQ(entry.record.name, "TOVEKMapUpdateSetup.txt");
            EXPECT_EQ(entry.record.total, expected.size);
        }
        EXPECT_EQ(receiver.Bytes(), expected.size);
    }
    const auto requests = demo.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().range, "bytes=0-");
    EXPECT_EQ(requests.back().userAgent, "TOVEK");
}

TEST_F(ServiceTransferTest, InetDownloadRefusesRepliesThatAreNotTheWholeFile)
{
    const struct {
        const char* name;
        std::string_view file;
        std::optional<DemoService::Fault> fault;
        int32_t result;
        bool touched; // whether the local file may have changed
    } cases[] = {
        {"not found", demo::kLargeFile, DemoService::Fault::Status(404), 404, false},
        {"server error", demo::kLargeFile, DemoService::Fault::Status(500), 500, false},
        {"no Content-Length", demo::kLargeFile, DemoService::Fault::Chunked(), CURLE_WEIRD_SERVER_REPLY, false},
        {"empty body", demo::kEmptyFile, std::nullopt, CURLE_GOT_NOTHING, false},
        {"body ends early", demo::kLargeFile, DemoService::Fault::DropAfter(200000), CURLE_PARTIAL_FILE, true},
        {"body never comes", demo::kLargeFile, DemoService::Fault::DropAfter(0), CURLE_PARTIAL_FILE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(demo.ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(demo.SetFault(DemoService::MapPath(c.file), *c.fault));
        }
        WriteFile(local, "kept");
        EXPECT_EQ(client.DownloadFileInet(MapUrl(c.file), local, nullptr), c.result);
        if (!c.touched) {
            EXPECT_EQ(ReadFile(local), "kept");
        }
    }
    std::filesystem::remove(local);
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::Status(404)));
    EXPECT_EQ(client.DownloadFileInet(MapUrl(demo::kLargeFile), local, nullptr), 404);
    EXPECT_FALSE(FileExists(local));
}

// nginx speaking https with a certificate for 127.0.0.1 that signed itself.
class ServiceTransferTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (NginxServer::Binary().empty())
            GTEST_SKIP() << "nginx is not installed; no https server to try";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '"
                                    + (dir / "key.pem") + "' -out '" + certificate + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Starts nginx on dir with more directives for its server block.
    void StartNginx(const std::string& serverConfig)
    {
        nginx = std::make_unique<NginxServer>(
            NginxServer::Options {dir.Path(), serverConfig, certificate, dir / "key.pem"});
        ASSERT_TRUE(nginx->Running()) << nginx->ErrorLog();
    }

    TempDir dir;
    std::string certificate = dir / "cert.pem";
    std::unique_ptr<NginxServer> nginx;
    HttpClient client;
};

// https is verified: a server whose certificate no authority signed is refused.
TEST_F(ServiceTransferTlsTest, UnverifiedCertificateIsRefused)
{
    WriteFile(dir / "reply.txt", "secret");
    ASSERT_NO_FATAL_FAILURE(StartNginx(""));
    char buffer[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;

    EXPECT_EQ(client.FetchToBuffer(nginx->HttpsUrl() + "/reply.txt", buffer, length), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(client.DownloadFileInet(nginx->HttpsUrl() + "/reply.txt", dir / "out.txt", nullptr),
              CURLE_PEER_FAILED_VERIFICATION);
    // The same file over plain http arrives, so only the certificate was refused.
    EXPECT_EQ(client.FetchToBuffer(nginx->BaseUrl() + "/reply.txt", buffer, length), 0);
    EXPECT_STREQ(buffer, "secret");
}

// A request that set out over https follows a redirection to https but never one to plain http,
// where the vehicle number would travel readable and the installer could be swapped.
TEST_F(ServiceTransferTlsTest, HttpsNeverFollowsARedirectionToHttp)
{
    DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    WriteFile(dir / "moved.txt", "still over https");
    ASSERT_NO_FATAL_FAILURE(StartNginx("    location = /VerLauncher.do { return 302 " + demo.BaseUrl()
                                       + "/VerLauncher.do?os_type=W; }\n    location = /setup { return 302 "
                                       + demo.BaseUrl() + DemoService::MapPath(demo::kTextFile)
                                       + "; }\n    location = /secure { return 302 /moved.txt; }"));
    client.m_caBundle = certificate;

    const struct {
        const char* name;
        std::string url;
        int32_t result;
    } cases[] = {
        {"service query to http", nginx->HttpsUrl() + "/VerLauncher.do?os_type=W", CURLE_UNSUPPORTED_PROTOCOL},
        {"installer to http", nginx->HttpsUrl() + "/setup", CURLE_UNSUPPORTED_PROTOCOL},
        {"to https", nginx->HttpsUrl() + "/secure", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char reply[HttpClient::kReplyBufferSize] = {};
        uint32_t replyLength = 0;
        EXPECT_EQ(client.FetchToBuffer(c.url, reply, replyLength), c.result);
        const std::string local = dir / "installer";
        WriteFile(local, "kept");
        EXPECT_EQ(client.DownloadFileInet(c.url, local, nullptr), c.result);
        const std::string expected = c.result == 0 ? "still over https" : "kept";
        EXPECT_EQ(std::string(reply, replyLength), c.result == 0 ? expected : "");
        EXPECT_EQ(ReadFile(local), expected);
    }
    // Nothing reached the plain http server, not even the first line of a request.
    EXPECT_TRUE(demo.Requests().empty());
}

// Service requests and the installer download follow redirections, as a browser would.
TEST(ServiceTransferRedirectTest, ServiceRequestsFollowARedirection)
{
    if (NginxServer::Binary().empty())
        GTEST_SKIP() << "nginx is not installed; no server to redirect";
    TempDir dir;
    WriteFile(dir / "new.txt", "moved here");
    NginxServer nginx({dir.Path(), "    location = /old.txt { return 302 /new.txt; }", "", ""});
    ASSERT_TRUE(nginx.Running()) << nginx.ErrorLog();

    HttpClient client;
    char buffer[HttpClient::kReplyBufferSize] = {};
    uint32_t length = 0;
    EXPECT_EQ(client.FetchToBuffer(nginx.BaseUrl() + "/old.txt", buffer, length), 0);
    EXPECT_STREQ(buffer, "moved here");
    EXPECT_EQ(client.DownloadFileInet(nginx.BaseUrl() + "/old.txt", dir / "out.txt", nullptr), 0);
    EXPECT_EQ(ReadFile(dir / "out.txt"), "moved here");
}

}  // namespace
