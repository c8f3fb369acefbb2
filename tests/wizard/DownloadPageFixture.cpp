/*
 * Clicks the wizard through from the vehicle number to a running download, and measures what the
 * tests compare: file digests, request counts, the log and the map set's size. DownloadInto is the
 * path under the other ways to start a download here, which choose just the folder or the archive
 * it meets. A slow flush has a fixed order: DownloadUntilASlowFlush freezes the stick, then
 * ExpectClosedOnceTheStickHasEverything asks to close and itself calls LetTheFlushEnd. These
 * helpers share the window and the list of messages shown.
 */
#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "TestZip.h"
#include "TransferFixtures.h"

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

CStep5Dlg& DownloadPageTest::Download(const std::string& vin, bool exitWhenDone, bool shutdownWhenDone)
{
    return DownloadInto(destination.Path(), vin, exitWhenDone, shutdownWhenDone);
}

CStep5Dlg& DownloadPageTest::DownloadInto(const std::string& folder, const std::string& vin, bool exitWhenDone,
                                          bool shutdownWhenDone)
{
    Open();
    log.Open(logFolder / "TOVEKMapUpdate.log");
    LookUp(vin);
    EXPECT_EQ(ShownPage(), 131);
    Click(Find<QWidget>(131, 1003));
    Click(window->m_pStep3->m_nextButton);
    chooser.answer = folder;
    // Messages from here on belong to the folder page and are dropped after the check, so that
    // WaitForCompletion does not take the space warning for the end of the download. A test with
    // its own ScriptedMessages finds the warning there instead.
    const size_t before = messages.Shown().size();
    Click(window->m_pStep4->m_browseButton);
    // A test stick smaller than the map with the end's scratch data is warned about, and the owner
    // may download all the same: the scratch shrinks to the room left.
    for (size_t i = before; i < messages.Shown().size(); ++i)
        EXPECT_EQ(messages.Shown()[i].text, "사용 가능한 디스크 공간이 부족합니다.");
    messages.ForgetFrom(before);
    CStep5Dlg& page = *window->m_pStep5;
    // Tuning and both options go in before the click below, because that click starts the
    // download.
    page.SetTuningForTesting(tuning);
    page.m_exitWhenDone->setChecked(exitWhenDone);
    page.m_shutdownWhenDone->setChecked(shutdownWhenDone);
    Click(window->m_pStep4->m_downloadButton);
    EXPECT_EQ(ShownPage(), CStep5Dlg::kPageId);
    return page;
}

CStep5Dlg* DownloadPageTest::DownloadUntilASlowFlush(const LoopStick& stick, uint64_t& codes)
{
    std::string big(8u << 20, '\0');
    // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the
    // archive stays near 8 MiB whether or not the zip deflates it.
    std::mt19937 random(7);
    for (char& byte : big)
        byte = static_cast<char>(random());
    codes = big.size();
    const bool served = WriteZip(ArchiveOnService(), {{ZipItem::Kind::File, "AUTH.KEY", "VIN=A123456\n"},
                                                      {ZipItem::Kind::File, "CODE/BIG.BIN", big}});
    if (!served || !stick.Flash().Set("slow 2097152")) {
        ADD_FAILURE() << "the slow stick and its codes are not ready";
        return nullptr;
    }
    // The archive replaced above is that of the first demo vehicle, so the number given here has
    // to be that vehicle's.
    CStep5Dlg& page = DownloadInto(stick.Path(), "A123456");
    if (!QTest::qWaitFor([&] { return page.m_statusText->text().toStdString() == DownloadProgress::kSavingText; },
                         120000)) {
        ADD_FAILURE() << "never saving: " << page.m_statusText->text().toStdString();
        return nullptr;
    }
    if (!stick.Flash().Freeze()) {
        ADD_FAILURE() << "the stick does not stand still";
        return nullptr;
    }
    return &page;
}

bool DownloadPageTest::LetTheFlushEnd(const LoopStick& stick)
{
    return stick.Flash().Thaw();
}

void DownloadPageTest::ExpectClosedOnceTheStickHasEverything(const CStep5Dlg& page, const LoopStick& stick,
                                                             uint64_t codes, const std::function<void()>& close)
{
    // The answer is queued before close runs, since the question may be put and answered inside
    // that call.
    messages.AnswerNext(MessageAnswer::Yes);
    close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 30000));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kExitQuestion});
    EXPECT_TRUE(window->isVisible()) << "closed while the flush ran";
    EXPECT_EQ(page.m_statusText->text().toStdString(), DownloadProgress::kSavingText);
    ASSERT_TRUE(LetTheFlushEnd(stick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
    // At least, not exactly: a file system also writes records of its own to the device.
    EXPECT_GE(std::stoull(stick.Flash().Status("stream-bytes")), codes + MapSetBytes())
        << "closed before the stick had everything";
    // The page goes with the window, so page must not be used from here on.
    window.reset();
    EXPECT_EQ(FileSize(stick.Path() + "/FSC/CODE/BIG.BIN"), codes);
}

uint64_t DownloadPageTest::MapSetBytes() const
{
    UpdateInfo info;
    EXPECT_EQ(info.LoadManifest(demo.LocalMapFile("data.json")), 0);
    return info.TotalSize;
}

// True does not mean success: a failure's message ends the wait as well, so callers compare the
// texts afterwards.
bool DownloadPageTest::WaitForCompletion(CStep5Dlg& page)
{
    return QTest::qWaitFor([&] { return page.Completed() || !messages.Shown().empty(); }, 120000);
}

std::string DownloadPageTest::ArchiveTarget()
{
    return std::string(demo::kFilesPath) + "/" + std::string(demo::kArchiveDir) + "/"
           + std::string(demo::kVehicles[0].vin) + ".zip";
}

std::string DownloadPageTest::ArchiveOnService() const
{
    return demo.DataFolder() + ArchiveTarget();
}

void DownloadPageTest::ExpectEveryFileExact(const std::string& folder) const
{
    // The list is the window's own, so this has to run before the window is reset.
    const UpdateInfo& info = window->m_updateInfo;
    for (uint32_t i = 0; i < info.FileCount; ++i) {
        const ManifestEntry& entry = info.list[i];
        std::string path = folder + "/" + entry.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (entry.isFolder) {
            EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
            continue;
        }
        EXPECT_EQ(Md5OfFile(path), Lower(entry.md5)) << path;
    }
}

size_t DownloadPageTest::MapFileRequests() const
{
    const std::string maps = DemoService::MapPath("");
    const auto requests = demo.Requests();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    return std::count_if(requests.begin(), requests.end(),
                         [&](const DemoService::Request& request) { return request.target.rfind(maps, 0) == 0; });
}

size_t DownloadPageTest::MapFileRequestsOnceStill() const
{
    return CountOnceStill([this] { return MapFileRequests(); },
                          [](std::chrono::milliseconds time) { QTest::qWait(static_cast<int>(time.count())); });
}

std::string DownloadPageTest::LogText() const
{
    return ReadFile(logFolder / "TOVEKMapUpdate.log");
}

// Static because its result is an argument of the base constructor, which runs before this
// object's members exist.
DemoService::Options PacedDownloadPageTest::Paced()
{
    DemoService::Options options;
    options.pace = 2u << 20;
    return options;
}
