/*
 * Plays downloads against the demo service and compares what they leave behind: messages, status
 * text, buttons, files at the destination and reports at the service. They start through the
 * fixture's clicks, except in the percentage tests, which load a manifest of their own or call the
 * placement directly. Faults in the service or on the stick are arranged before the download
 * begins; only the pulled stick fails in the middle of one. The page changes while events are
 * handled, so the tests wait with qWaitFor, which keeps events running, before they compare.
 */
#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "DownloadSession.h"
#include "TestSticks.h"
#include "TestZip.h"
#include "TransferFixtures.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST_F(DownloadPageTest, AVehicleWithCodesEndsExtractedReportedAndUsable)
{
    // Without a running logind the loop over its calls further down would find nothing and pass
    // for the wrong reason.
    ASSERT_TRUE(logind.Running()) << logind.Log();
    CStep5Dlg& page = Download("A123456");
    ASSERT_TRUE(WaitForCompletion(page));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Information);
    EXPECT_EQ(messages.Shown()[0].owner, &page);
    ExpectEveryFileExact(destination.Path());

    const std::string fsc = destination / "FSC";
    // The archive is deleted once extracted, so whatever the code folder still holds came out of
    // it.
    EXPECT_FALSE(fs::exists(fsc + "/A123456.zip"));
    EXPECT_FALSE(fs::is_empty(fsc));
    // Comparing the whole list also proves that the report was sent once and not repeated.
    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=A123456&src=map&ver=2024.05&os=W"});

    EXPECT_EQ(page.m_statusText->text().toStdString(), "다운로드 완료");
    EXPECT_EQ(page.m_percentText->text(), "100.0");
    EXPECT_EQ(page.m_percentText->geometry(), QRect(277, 157, 78, 40));
    EXPECT_EQ(page.m_percentSign->geometry(), QRect(355, 170, 15, 20));
    // 184 is the picture after completion; a download that failed or was reset shows 183.
    EXPECT_EQ(page.m_donePicture->NormalBitmap(), 184);
    EXPECT_TRUE(page.m_resetButton->isEnabled());
    EXPECT_TRUE(page.m_exitButton->isEnabled());
    EXPECT_TRUE(window->isVisible());
    // Neither option was ticked: nothing asked logind to shut down.
    for (const LogindMock::Call& call : logind.Calls())
        EXPECT_NE(call.method, "ScheduleShutdown");
    // Closing now needs no question, and nothing is left to pause.
    EXPECT_TRUE(page.ConfirmExit());
    EXPECT_FALSE(page.m_pauseButton->isVisible());
    // The next download has it again.
    page.ResetDownload();
    page.StartDownload();
    EXPECT_TRUE(page.m_pauseButton->isVisible());
    page.ResetDownload();
}

// Having no codes is not a failure: the extraction is left out, and the completion message and the
// report follow as usual.
TEST_F(DownloadPageTest, AVehicleWithoutCodesMakesNoCodeFolder)
{
    CStep5Dlg& page = Download("B765432");
    ASSERT_TRUE(WaitForCompletion(page));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone});
    ExpectEveryFileExact(destination.Path());
    EXPECT_FALSE(fs::exists(destination / "FSC"));
    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=B765432&src=map&ver=2024.05&os=W"});
}

// The service's own failure ends the download without its report; the owner is told in the
// service's words and may reset or leave.
TEST_F(DownloadPageTest, AnArchiveFailureStopsTheCompletionWhereItStands)
{
    // The cases spoil the service's one copy of the archive, so its bytes are kept here and
    // written back before each case and after the last.
    const std::string zip = ArchiveOnService();
    const std::string original = ReadFile(zip);
    const struct {
        const char* name;
        // The destination is passed in because one case spoils that folder and leaves the archive
        // alone.
        std::function<void(DemoService&, const std::string& destination)> arrange;
        std::string message; // "@" stands for the destination folder
    } cases[] = {
        {"no archive on the service",
         [&](DemoService&, const std::string&) { fs::remove(zip); },
         "인증코드 파일 다운로드 실패(22). 관리자에게 문의하십시오."},
        {"not a zip",
         [&](DemoService&, const std::string&) { WriteFile(zip, "<html>moved</html>"); },
         "인증코드 압축해제에 실패했습니다. : @/FSC/A123456.zip"},
        {"an entry that climbs out",
         [&](DemoService&, const std::string&) {
             ASSERT_TRUE(WriteZip(zip, {{ZipItem::Kind::File, "CODE.TXT", "1234"},
                                        {ZipItem::Kind::File, "../ESCAPED.TXT", "x"}}));
         },
         "인증코드 압축해제에 실패했습니다. : @/FSC/A123456.zip"},
        {"a file where the code folder belongs",
         [&](DemoService&, const std::string& dest) { WriteFile(dest + "/FSC", "not a folder"); },
         "폴더 생성에 실패했습니다 : @/FSC, 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This list receives the messages while it exists, so each case starts from none. It is
        // also why the wait below looks at seen and does not use WaitForCompletion, which watches
        // the fixture's list.
        ScriptedMessages seen;
        TempDir dest;
        WriteFile(zip, original);
        c.arrange(demo, dest.Path());
        CStep5Dlg& page = DownloadInto(dest.Path(), "A123456");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.Shown().empty(); }, 120000));
        // A second message or a late report gets time to turn up before exactly one message and no
        // report are expected.
        QTest::qWait(100);
        std::string expected = c.message;
        // Temporary folders have a new name each time, so the path is filled in here: for a
        // destination /tmp/x, "@/FSC, 17" becomes "/tmp/x/FSC, 17". The first message has no "@"
        // and stays as it is.
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, dest.Path());
        EXPECT_EQ(seen.Texts(), std::vector<std::string> {expected});
        EXPECT_EQ(seen.Shown()[0].icon, MessageIcon::Error);
        EXPECT_FALSE(page.Completed());
        EXPECT_TRUE(page.m_resetButton->isEnabled());
        EXPECT_TRUE(page.m_exitButton->isEnabled());
        EXPECT_EQ(page.m_donePicture->NormalBitmap(), 183);
        // Codes are extracted in FSC, so "../ESCAPED.TXT" would land one level up, in the
        // destination itself.
        EXPECT_FALSE(fs::exists(dest / "ESCAPED.TXT"));
        EXPECT_TRUE(demo.Reports().empty());
    }
    WriteFile(zip, original);
}

TEST_F(DownloadPageTest, PauseFreezesTheWorkerAndFreesResetAndExit)
{
    // The service stops after 1048576 bytes of the large file, so the download cannot complete
    // while the buttons are being checked.
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(1 << 20)));
    CStep5Dlg& page = Download("B765432");
    // Once bytes have been counted the worker is in the middle of its work, and the pause has
    // something to freeze.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > 0; }, 30000));
    EXPECT_FALSE(page.m_resetButton->isEnabled());
    EXPECT_FALSE(page.m_exitButton->isEnabled());
    // 162 is the button's picture while the download runs; 164, with 165 when pressed, is the one
    // while it is paused.
    EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 162);

    Click(page.m_pauseButton);
    EXPECT_TRUE(page.Paused());
    EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 164);
    EXPECT_EQ(page.m_pauseButton->PressedBitmap(), 165);
    EXPECT_TRUE(page.m_resetButton->isEnabled());
    EXPECT_TRUE(page.m_exitButton->isEnabled());
    // Paused, the program may close without a question.
    EXPECT_TRUE(page.ConfirmExit());
    EXPECT_TRUE(messages.Shown().empty());

    // The same button resumes, and Reset and Exit are locked again with it.
    Click(page.m_pauseButton);
    EXPECT_FALSE(page.Paused());
    EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 162);
    EXPECT_FALSE(page.m_resetButton->isEnabled());
    EXPECT_FALSE(page.m_exitButton->isEnabled());

    // Reset while paused ends the worker at once and starts over.
    Click(page.m_pauseButton);
    Click(page.m_resetButton);
    EXPECT_EQ(ShownPage(), 130);
    // There is no wait before this check: the click on Reset has to return with the worker already
    // ended, even though the service is still stalling.
    EXPECT_FALSE(page.WorkerRunning());
    EXPECT_FALSE(page.Paused());
    EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 162);
    EXPECT_EQ(page.m_donePicture->NormalBitmap(), 183);
}

TEST_F(DownloadPageTest, TheCloseButtonAsksDuringADownloadAndNoKeepsItGoing)
{
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(1 << 20)));
    // The options differ so that the stored settings can tell them apart: the first becomes
    // ExitProgram=1, the second ExitSystem=0.
    CStep5Dlg& page = Download("B765432", true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > 0; }, 30000));
    // An inhibitor has to be held now, or finding none at the end of the test would prove nothing.
    ASSERT_FALSE(logind.Inhibitors().empty()) << "the PC may sleep during the download";

    Click(window->findChild<QWidget*>("1014")); // answered No
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kExitQuestion});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Question);
    // A window that closed in spite of the No would have gone by the end of this wait.
    QTest::qWait(100);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(page.Paused());
    EXPECT_TRUE(page.WorkerRunning());
    // The settings were stored before the question.
    EXPECT_EQ(IniText(), "[TOVEK]\nVIN=B765432\nExitProgram=1\nExitSystem=0\n");

    messages.AnswerNext(MessageAnswer::Yes);
    Click(window->findChild<QWidget*>("1014"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
    window.reset(); // the page goes, and with it the stalled worker
    // An inhibitor lasts as long as its descriptor is open, and logind notices the closing a
    // little later, hence a wait and not a plain check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.Inhibitors().empty(); }, 30000));
}

TEST_F(DownloadPageTest, BothOptionsCloseTheProgramAndShutThePcDown)
{
    ASSERT_TRUE(logind.Running()) << logind.Log();
    CStep5Dlg& page = Download("B765432", true, true);
    ASSERT_TRUE(WaitForCompletion(page));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
    std::vector<std::string> methods;
    // Inhibit belongs to keeping the PC awake during the download; leaving it out lets the
    // comparison fix just the shutdown calls and their order.
    for (const LogindMock::Call& call : logind.Calls())
        if (call.method != "Inhibit")
            methods.push_back(call.method);
    EXPECT_EQ(methods, (std::vector<std::string> {"SetWallMessage", "ScheduleShutdown"}));
    // No inhibitor may outlast the download, as logind could hold back the shutdown for it.
    EXPECT_TRUE(logind.Inhibitors().empty());
}

// The sign begins where the number ends: 277 + 42 = 319, 277 + 60 = 337 and 277 + 78 = 355. The
// width follows the figure cut to one decimal, not rounded: 9.99 reads 9.9 and stays narrow, and
// 99.96 reads 99.9 and keeps the middle width.
TEST(PercentPlacementTest, TheNumberWidensFromTenAndAtAHundred)
{
    const struct {
        float percent;
        QRect number;
        QRect sign;
    } cases[] = {
        {0.0f, {277, 157, 42, 40}, {319, 170, 15, 20}},
        {9.99f, {277, 157, 42, 40}, {319, 170, 15, 20}},
        {10.0f, {277, 157, 60, 40}, {337, 170, 15, 20}},
        {99.96f, {277, 157, 60, 40}, {337, 170, 15, 20}},
        {100.0f, {277, 157, 78, 40}, {355, 170, 15, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        const CStep5Dlg::PercentPlacement placement = CStep5Dlg::PlacePercent(c.percent);
        EXPECT_EQ(placement.number, c.number);
        EXPECT_EQ(placement.sign, c.sign);
    }
}

TEST_F(DownloadPageTest, ThePercentageTakesTheLayoutOfItsSize)
{
    // One file of the demo's set under a total that sets the last figure: one KiB more than
    // the file leaves the count at 99.96 for good, which is not 100 and is shown as 99.9.
    Open();
    LookUp("B765432");
    const ManifestFile large = ManifestEntryOf(demo, demo::kLargeFile);
    // With n whole KiB in the file and n + 1 in the total, the count ends at n / (n + 1). From n =
    // 2000 that is 2000 / 2001, or 99.95 percent, which rounding would turn into 100.0; a smaller
    // file would not tell rounding from cutting.
    ASSERT_GE(large.size / 1024, 2000u);
    const struct {
        const char* name;
        uint64_t totalSize;
        const char* shown;
        QRect number;
    } cases[] = {
        {"99.96 is not 100", (large.size / 1024 + 1) * 1024, "99.9", {277, 157, 60, 40}},
        {"exactly 100", large.size, "100.0", {277, 157, 78, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dest;
        // FileCount is 3 because the folders NAVI and MAP count as entries beside the one file.
        const std::string manifest = R"({"Version":"v","TotalSize":)" + std::to_string(c.totalSize)
                                     + R"(,"FileCount":3,"list":{"NAVI":{"type":"D","MAP":{"type":"D",)"
                                     + R"("KOREA.MAP":{"type":"F","value":[)" + std::to_string(large.size) + ",\""
                                     + large.md5 + "\"]}}}}}";
        // This replaces the manifest that LookUp brought, so it has to come after the lookup. The
        // folder and the page are then set directly, without the clicks in between.
        ASSERT_EQ(window->m_updateInfo.LoadManifestText(manifest), 0);
        window->m_destPath = dest.Path();
        window->ShowPage(CStep5Dlg::kPageId);
        CStep5Dlg& page = *window->m_pStep5;
        page.StartDownload();
        // The narrow layout has to be back as soon as StartDownload returns, also in the second
        // case, which follows a download that ended with a wider one.
        EXPECT_EQ(page.m_percentText->text(), "0.0");
        EXPECT_EQ(page.m_percentText->geometry(), QRect(277, 157, 42, 40));
        // The wait is for the text and not for completion, since the first case never counts up to
        // its total.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_percentText->text() == c.shown; }, 60000));
        EXPECT_EQ(page.m_percentText->geometry(), c.number);
        // The reset comes before dest is deleted at the end of the round, and the new lookup gives
        // the next case a wizard with a vehicle again.
        window->ResetWizard();
        LookUp("B765432");
    }
}

// The stick fills up or is write-protected: the owner is told once, the download holds without
// asking the host for anything, and goes on from what is on the stick when resumed.
TEST_F(DownloadPageTest, AFullOrWriteProtectedStickIsToldOnceAndTheDownloadGoesOnWhenResumed)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        std::string fault;
        std::string status;
        std::string message;
        // What the folder page said before: a stick that has no room for the set says so.
        std::vector<std::string> before;
    } cases[] = {
        {"full", "enospc-after 1500000", "USB 저장 공간이 부족합니다",
         "USB 메모리의 저장 공간이 부족하여 다운로드를 멈췄습니다.\n공간을 확보한 후 계속 버튼을 누르면 이어서 받습니다.",
         {"사용 가능한 디스크 공간이 부족합니다."}},
        {"write-protected", "readonly", "USB 메모리에 쓸 수 없습니다",
         "USB 메모리에 쓸 수 없어 다운로드를 멈췄습니다.\n쓰기 보호 상태를 확인한 후 계속 버튼을 누르면 이어서 받습니다.", {}},
        // A file system that cannot hold a file so large, as FAT32 cannot hold one of 4 GiB.
        {"a file larger than the stick takes", "file-limit 1000000", "4GB 이상의 파일을 저장할 수 없습니다",
         "USB 메모리의 파일 시스템(FAT32)에는 4GB 이상의 파일을 저장할 수 없습니다.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessages seen;
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        // The fault is on before the folder is chosen, so the folder page meets it too: that is
        // where the full stick gets its first warning.
        ASSERT_TRUE(stick.Set(c.fault));
        CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
        // Messages the folder page gave do not count: the full stick waits for a second one, the
        // other two for their first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Shown().size() > c.before.size(); }, 60000));
        // Requests already on their way are let in first; after that, a whole second must not add
        // a single one.
        const size_t requests = MapFileRequestsOnceStill();
        QTest::qWait(1000);
        EXPECT_EQ(MapFileRequests(), requests);
        std::vector<std::string> told = c.before;
        told.push_back(c.message);
        EXPECT_EQ(seen.Texts(), told);
        EXPECT_EQ(seen.Shown().back().icon, MessageIcon::Error);
        EXPECT_EQ(page.m_statusText->text().toStdString(), c.status);
        EXPECT_TRUE(page.Paused());
        EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 164);
        EXPECT_TRUE(page.m_resetButton->isEnabled());
        EXPECT_TRUE(page.m_exitButton->isEnabled());

        ASSERT_TRUE(stick.Set("ok"));
        Click(page.m_pauseButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
        // The list grows by the completion message alone, so resuming must not repeat the error.
        told.push_back(kDone);
        EXPECT_EQ(seen.Texts(), told);
        ExpectEveryFileExact(stick.Backing());
    }
}

// When the worker gives up on a folder, Reset and Exit are the way out, and the status says why.
TEST_F(DownloadPageTest, AFolderThatCannotBeMadeLeavesResetAndExitUsable)
{
    // A plain file has the name of the folder NAVI. The failure is expected one level deeper, at
    // NAVI\MAP, where the system answers ENOTDIR because a part of the path is not a folder.
    WriteFile(destination / "NAVI", "a file where a folder belongs");
    CStep5Dlg& page = Download("B765432");
    // An enabled Reset button is the sign that the worker has given up, as it stays locked while a
    // download runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_resetButton->isEnabled(); }, 30000));
    EXPECT_EQ(page.m_statusText->text().toStdString(), "폴더 생성에 실패했습니다 : NAVI\\MAP, " + std::to_string(ENOTDIR));
    EXPECT_TRUE(page.m_exitButton->isEnabled());
    EXPECT_FALSE(page.WorkerRunning());
    Click(page.m_resetButton);
    EXPECT_EQ(ShownPage(), 130);
}

// Pulled in the middle of a file, an empty stick put in its place: the download starts over on
// the new stick by itself, and only completes once every file is on it.
TEST_F(PacedDownloadPageTest, APulledStickIsToldAndTheDownloadStartsOverOnTheOnePutInItsPlace)
{
    if (const std::string why = TmpfsStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string gone = "USB 메모리가 분리되었습니다.\n다시 연결하면 이어서 받습니다.";
    TmpfsStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    // Waiting for the first MiB on the stick puts the pull inside this file; the paced service
    // keeps the rest from arriving too soon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileSize(stick.Path() + "/NAVI/MAP/KOREA.MAP") >= (1u << 20); }, 30000));
    ASSERT_TRUE(stick.Pull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 30000));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {gone});
    EXPECT_EQ(page.m_statusText->text().toStdString(), "USB 메모리가 분리되었습니다");
    EXPECT_TRUE(page.m_resetButton->isEnabled());
    EXPECT_TRUE(page.m_exitButton->isEnabled());
    EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 164);
    // The mount point left behind is not the stick, however long the page waits.
    QTest::qWait(2500);
    // With the stick gone its path is an ordinary folder on the PC, and a worker that went on
    // writing would create NAVI there.
    EXPECT_FALSE(fs::exists(stick.Path() + "/NAVI"));

    ASSERT_TRUE(stick.PutIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
    // No button is pressed after the stick is back, and being told of the removal once is enough
    // for the whole wait.
    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {gone, kDone}));
    ExpectEveryFileExact(stick.Path());
    // Starting over must also take back what was counted for the pulled stick: with 1 MiB left in
    // the count, the end would stand 1 MiB above TotalSize.
    EXPECT_EQ(page.Progress().DoneBytes(), window->m_updateInfo.TotalSize);
}

}  // namespace
