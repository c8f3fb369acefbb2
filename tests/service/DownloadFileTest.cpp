/*
 * Drives HttpClient downloads into a temporary file and compares the returned code and the bytes
 * on disk with the files the demo service holds. Offset 0 starts the file afresh; for a resume, a
 * test first writes that many leading bytes and passes the same number as offset. The first
 * fixture runs its tests against both the demo service and nginx. The second uses the demo service
 * alone, setting faults by path before a request and sometimes reading the list of requests
 * afterwards. Transfer errors come back as libcurl codes.
 */
#include "HttpClient.h"
#include "StickFile.h"
#include "TransferFixtures.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Transfers that any file host must carry the same way: the demo service and nginx.
class DownloadFileOnHostTest : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, which matters because host is
        // still null at this point.
        if (GetParam() == HostKind::Nginx && NginxServer::Binary().empty())
            GTEST_SKIP() << "nginx is not installed; the transfers are checked against the demo service only";
        host = StartFileHost(GetParam());
        ASSERT_EQ(host->Problem(), "");
    }

    // The reference bytes come from the demo service's folder for either kind of host, so both are
    // held to the same files and manifest.
    std::string Served(std::string_view relative) const { return host->Demo().LocalMapFile(relative); }

    std::unique_ptr<FileHost> host;
    TempDir dir;
    std::string local = dir / "file.bin";
    HttpClient client;
};

TEST_P(DownloadFileOnHostTest, FreshDownloadReplacesTheFileWithTheManifestsBytes)
{
    for (const auto relative : {demo::kLargeFile, demo::kReceiveBufferMultipleFile, demo::kKoreanFile,
                                demo::kEmptyFile, demo::kTextFile}) {
        SCOPED_TRACE(relative);
        // Old content longer than any file: offset 0 must empty the file first.
        WriteFile(local, std::string(4 << 20, 'x'));
        EXPECT_EQ(DownloadToFile(client, host->MapUrl(relative), local, 0, nullptr), 0);
        const ManifestFile expected = ManifestEntryOf(host->Demo(), relative);
        EXPECT_EQ(FileSize(local), expected.size);
        EXPECT_EQ(Md5OfFile(local), expected.md5);
    }
}

TEST_P(DownloadFileOnHostTest, ResumeAppendsTheRestAndTheWholeMatchesTheManifest)
{
    const ManifestFile expected = ManifestEntryOf(host->Demo(), demo::kLargeFile);
    // The offsets leave nearly the whole file, start at the end of the first 524288-byte block,
    // fall at an uneven place near the middle, and leave a single byte to fetch.
    for (const uint64_t offset : {uint64_t {1}, uint64_t {524288}, expected.size / 2 + 3, expected.size - 1}) {
        SCOPED_TRACE(offset);
        WriteFile(local, FirstBytes(Served(demo::kLargeFile), offset));
        EXPECT_EQ(DownloadToFile(client, host->MapUrl(demo::kLargeFile), local, offset, nullptr), 0);
        // The size tells a wrong append apart from wrong content: appending the whole file instead
        // of the rest would give offset + size bytes.
        EXPECT_EQ(FileSize(local), expected.size);
        EXPECT_EQ(Md5OfFile(local), expected.md5);
    }
}

// A resume answered with the whole file (200), or with the range refused because the file on the
// host is shorter than the part on disk (416), stores nothing of the answer.
TEST_P(DownloadFileOnHostTest, ServerThatWillNotSendTheRestGivesRangeErrorAndKeepsTheEarlierBytes)
{
    const std::string earlier = FirstBytes(Served(demo::kLargeFile), 100000);
    WriteFile(local, earlier);
    // Appending a whole-file answer to the 100000 bytes already there would spoil them, so the
    // client has to notice that its range was ignored before it stores anything.
    EXPECT_EQ(DownloadToFile(client, host->RangeIgnoringMapUrl(demo::kLargeFile), local, earlier.size(), nullptr),
              CURLE_RANGE_ERROR);
    EXPECT_EQ(ReadFile(local), earlier);
    // The refusal came from the server, so no local file error may be reported with it.
    EXPECT_EQ(client.LocalError(), 0);

    // Five bytes more than the text file has, so the requested range starts beyond its end. For a
    // file of 40 bytes, 45 would be on disk and the request would ask for byte 45 onward.
    const std::string longer = earlier.substr(0, ManifestEntryOf(host->Demo(), demo::kTextFile).size + 5);
    WriteFile(local, longer);
    EXPECT_EQ(DownloadToFile(client, host->MapUrl(demo::kTextFile), local, longer.size(), nullptr), CURLE_RANGE_ERROR);
    EXPECT_EQ(ReadFile(local), longer);
}

TEST_P(DownloadFileOnHostTest, MissingFileGivesHttpErrorAndStoresNothingOfTheErrorPage)
{
    const std::string missing = host->MapUrl("NAVI/MAP/NOT THERE.MAP");
    // Fresh: the file is emptied as for any fresh transfer, and stays empty.
    WriteFile(local, "old content");
    EXPECT_EQ(DownloadToFile(client, missing, local, 0, nullptr), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(ReadFile(local), "");
    // Resumed: the bytes already there are kept as they are.
    WriteFile(local, "partial");
    // The offset 7 is the length of "partial", as a resume must start where the local file ends.
    EXPECT_EQ(DownloadToFile(client, missing, local, 7, nullptr), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(ReadFile(local), "partial");
}

INSTANTIATE_TEST_SUITE_P(Hosts, DownloadFileOnHostTest, ::testing::Values(HostKind::Demo, HostKind::Nginx),
                         [](const auto& test) { return HostName(test.param); });

// Faults only the demo service can show.
class DownloadFileFaultTest : public ::testing::Test {
protected:
    // Checked here so that a service that failed to start ends the test with its log, before a
    // fault is set on it.
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    std::string Url(std::string_view relative) const { return demo.BaseUrl() + DemoService::MapPath(relative); }
    std::string Served(std::string_view relative) const { return demo.LocalMapFile(relative); }

    DemoService demo;
    TempDir dir;
    std::string local = dir / "file.bin";
    HttpClient client;
};

TEST_F(DownloadFileFaultTest, BrokenTransfersEndWithTheLibraryCodeAndKeepWhatArrived)
{
    // A drop is counted in bytes of the reply, not of the file: a resume at 70000 that is dropped
    // after 5000 leaves 75000 bytes. With an error status nothing of the body is kept, so kept
    // equals offset.
    const struct {
        const char* name;
        DemoService::Fault fault;
        uint64_t offset;
        int32_t result;
        uint64_t kept; // bytes of the served file the local file holds afterwards
    } cases[] = {
        {"dropped connection", DemoService::Fault::DropAfter(100000), 0, CURLE_PARTIAL_FILE, 100000},
        {"dropped resume", DemoService::Fault::DropAfter(5000), 70000, CURLE_PARTIAL_FILE, 75000},
        {"stall", DemoService::Fault::StallAfter(70000), 0, CURLE_OPERATION_TIMEDOUT, 70000},
        {"server error", DemoService::Fault::Status(500), 0, CURLE_HTTP_RETURNED_ERROR, 0},
        {"server error on resume", DemoService::Fault::Status(503), 4321, CURLE_HTTP_RETURNED_ERROR, 4321},
    };
    // Shortens the wait for the stall case, which ends only when this many seconds have passed
    // without data.
    client.m_noDataSeconds = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), c.fault));
        // With offset 0 this writes an empty file; otherwise it sets up exactly the part that the
        // resume is to continue.
        WriteFile(local, FirstBytes(Served(demo::kLargeFile), c.offset));
        EXPECT_EQ(DownloadToFile(client, Url(demo::kLargeFile), local, c.offset, nullptr), c.result);
        EXPECT_EQ(ReadFile(local), FirstBytes(Served(demo::kLargeFile), c.kept));
    }
}

TEST_F(DownloadFileFaultTest, RedirectionIsATransferErrorAndNothingOfItIsStored)
{
    const struct {
        const char* name;
        DemoService::Fault fault;
        uint64_t offset;
    } cases[] = {
        {"302 with a page", DemoService::Fault::Redirect(302), 0},
        {"301 on resume", DemoService::Fault::Redirect(301), 70000},
        {"307", DemoService::Fault::Redirect(307), 0},
        {"304, which has no body", DemoService::Fault::Status(304), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Used up by one request: a client that followed the Location would get the file.
        ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), c.fault.Times(1)));
        // The service's request list grows over all cases, so the check below compares with the
        // count from before this one.
        const size_t requestsBefore = demo.Requests().size();
        WriteFile(local, FirstBytes(Served(demo::kLargeFile), c.offset));
        EXPECT_EQ(DownloadToFile(client, Url(demo::kLargeFile), local, c.offset, nullptr), CURLE_HTTP_RETURNED_ERROR);
        EXPECT_EQ(ReadFile(local), FirstBytes(Served(demo::kLargeFile), c.offset));
        // Exactly one more request: neither the redirection was followed nor the transfer tried
        // again.
        EXPECT_EQ(demo.Requests().size(), requestsBefore + 1);
    }
}

TEST_F(DownloadFileFaultTest, HostThatNeverAnswersTheConnectionTimesOutInTheNoDataWindow)
{
    // A listener whose backlog is full and that never accepts: the kernel drops further
    // connection requests, so a connect to it waits until someone gives up.
    SilentListener listener(0);
    ASSERT_NE(listener.Url(), "");
    // The queue must be full before the download starts. With room left, the kernel would complete
    // the connection by itself, and the test would measure a missing reply instead of a missing
    // connection.
    listener.FillQueue(2);
    // The no-data window has to cover the connect phase too; otherwise this download would wait
    // for libcurl's or the system's much longer limit.
    client.m_noDataSeconds = 1;
    EXPECT_EQ(DownloadToFile(client, listener.Url() + "/file.bin", local, 0, nullptr), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(DownloadFileFaultTest, TheStickFileDigestsWhatItIsGivenFromItsFirstByte)
{
    const std::string served = Served(demo::kLargeFile);
    const std::string expected = ManifestEntryOf(demo, demo::kLargeFile).md5;
    // One object serves all the downloads below, so each Open has to start a new digest; anything
    // left from the run before would change the result.
    StickFile file;
    // A body without a length is never known to be at its last block until it has ended.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        if (chunked) {
            // Limited to one request, so the fault is used up by the download below and the
            // resumes further down get ordinary replies.
            ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::Chunked().Times(1)));
        }
        ASSERT_EQ(file.Open(local), 0);
        ASSERT_EQ(client.DownloadFile(Url(demo::kLargeFile), file, nullptr), 0);
        EXPECT_EQ(file.Digest(), expected);
    }

    // A resume writes only the tail, whose digest stands for no file, unless the part that was
    // there went into it first.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the held part digested" : "only the tail");
        WriteFile(local, FirstBytes(served, 1000));
        ASSERT_EQ(file.Open(local, 1000), 0);
        if (held) {
            // The digest depends on byte order, so the 1000 bytes on disk must go in after Open
            // and before the download adds the tail.
            ASSERT_EQ(file.DigestHeldPart({}), 0);
        }
        ASSERT_EQ(client.DownloadFile(Url(demo::kLargeFile), file, nullptr), 0);
        EXPECT_EQ(file.Digest(), held ? expected : "");
    }
}

TEST_F(DownloadFileFaultTest, PartialFileIsFinishedByAResumeOnceTheFaultIsGone)
{
    // 600000 bytes are one block of 524288 and 75712 more, so the part of a block that had arrived
    // before the drop must reach the disk too. The fault lasts for one request, which leaves the
    // resume undisturbed.
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::DropAfter(600000).Times(1)));
    ASSERT_EQ(DownloadToFile(client, Url(demo::kLargeFile), local, 0, nullptr), CURLE_PARTIAL_FILE);
    ASSERT_EQ(FileSize(local), 600000u);
    // The offset is taken from the file itself, so the resume continues from what was really
    // stored.
    EXPECT_EQ(DownloadToFile(client, Url(demo::kLargeFile), local, FileSize(local), nullptr), 0);
    EXPECT_EQ(Md5OfFile(local), ManifestEntryOf(demo, demo::kLargeFile).md5);
}

TEST_F(DownloadFileFaultTest, WrongBytesArriveAsSentSoOnlyTheDigestTellsThem)
{
    // The transfer ends with 0 and the size is right, so a caller cannot rely on either and has to
    // compare the digest.
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kTextFile), DemoService::Fault::WrongBytes()));
    EXPECT_EQ(DownloadToFile(client, Url(demo::kTextFile), local, 0, nullptr), 0);
    EXPECT_EQ(FileSize(local), ManifestEntryOf(demo, demo::kTextFile).size);
    EXPECT_NE(Md5OfFile(local), ManifestEntryOf(demo, demo::kTextFile).md5);
}

TEST_F(DownloadFileFaultTest, UrlIsEscapedAndTheRequestCarriesTheRangeAndNoUserAgent)
{
    ASSERT_EQ(DownloadToFile(client, Url(demo::kKoreanFile), local, 0, nullptr), 0);
    // Ten bytes of any content will do: the client asks for the rest from byte 10 and does not
    // compare what is already there.
    WriteFile(local, "0123456789");
    ASSERT_EQ(DownloadToFile(client, Url(demo::kReceiveBufferMultipleFile), local, 10, nullptr), 0);
    const auto requests = demo.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The service records the target before decoding it. The slashes stay, the space becomes %20,
    // and each Korean letter becomes three escapes, one for each of its UTF-8 bytes.
    EXPECT_EQ(requests[0].target, "/files/map/2024.05/NAVI/POI/%ec%84%9c%ec%9a%b8%20%ea%b4%80%ea%b4%91.DAT");
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[0].userAgent, "");
    EXPECT_EQ(requests[1].target, "/files/map/2024.05/NAVI/MAP/SEOUL%2001.DAT");
    EXPECT_EQ(requests[1].range, "bytes=10-");
}

TEST_F(DownloadFileFaultTest, LocalFileThatCannotBeOpenedEndsBeforeAnyRequest)
{
    const int32_t result = DownloadToFile(client, Url(demo::kTextFile), dir / "no such folder/file.bin", 0, nullptr);
    EXPECT_NE(result, 0);
    // The code must also differ from the cancelled and paused results, so that a caller can tell a
    // local failure from a stopped download.
    EXPECT_NE(result, HttpClient::kCancelled);
    EXPECT_NE(result, HttpClient::kPaused);
    // No request was made, so the file has to be opened before the client contacts the server.
    EXPECT_TRUE(demo.Requests().empty());
}

TEST_F(DownloadFileFaultTest, ProgressIsSentPerReceiveBufferOnTheDownloadingThreadWithTheFilesOwnName)
{
    RecordingReceiver receiver;
    ProgressTarget target;
    target.receiver = &receiver;
    target.expectedSize = 123456789; // copied, not measured
    // The local name differs from the one in the URL, which shows that the reported name is taken
    // from the local file, without its folder.
    const std::string named = dir / "KOREA.MAP";
    ASSERT_EQ(DownloadToFile(client, Url(demo::kLargeFile), named, 0, &target), 0);

    const auto entries = receiver.Entries();
    // At least two records are needed, or the loop over the full blocks below would check nothing.
    ASSERT_GT(entries.size(), 1u);
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.sent);
        // Reports come on the thread that called the download, so a slow receiver holds up the
        // transfer.
        EXPECT_EQ(entry.thread, std::this_thread::get_id());
        EXPECT_STREQ(entry.record.name, "KOREA.MAP");
        EXPECT_EQ(entry.record.total, 123456789u);
    }
    // One hand-over per filled receive buffer, whatever pieces libcurl delivered; the last
    // report carries the rest.
    const uint64_t size = FileSize(named);
    const auto block = static_cast<uint64_t>(HttpClient::kReceiveBufferSize);
    // Rounds up, so that a partly filled last block counts as a record. With a block of 4, a file
    // of 10 bytes gives (10 + 3) / 4 = 3 records, of 4, 4 and 2 bytes.
    ASSERT_EQ(entries.size(), (size + block - 1) / block);
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        EXPECT_EQ(entries[i].record.count, block);
    // Each count is the number of bytes since the previous record, not a running total, so their
    // sum must be the file's size.
    EXPECT_EQ(receiver.Bytes(), size);
}

}  // namespace
