#include "WizardFixture.h"

#include "BitmapButton.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "FatStick.h"
#include "MapRoom.h"
#include "TestManifests.h"

#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <sys/statvfs.h>

namespace {

TEST(FormatGroupedNumber, GroupsThousandsAndKeepsTwoDecimals)
{
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {1234.5, "1,234.50"}, {14.84375, "14.84"}, {0.5, "0.50"},     {0.05, "0.05"},
        {999.999, "1,000.00"}, {0, "0.00"},        {100, "100.00"},   {1000, "1,000.00"},
        {123456.0, "123,456.00"}, {1234567.891, "1,234,567.89"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGroupedNumber(c.x), c.text) << c.x;
}

// A manifest of two folders and four files, 1,000,000 bytes in all.
const char* const kManifest = R"({"Version":"v","TotalSize":1000000,"FileCount":6,"list":{
  "MAP":{"type":"D",
    "A.DAT":{"type":"F","value":[400000,""]},
    "B.DAT":{"type":"F","value":[300000,""]},
    "SUB":{"type":"D","C.DAT":{"type":"F","value":[200000,""]}}},
  "D.DAT":{"type":"F","value":[100000,""]}}})";

void MakeFile(const std::string& path, uint64_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, std::string(size, 'x'));
}

class FolderPageTest : public WizardTest {
protected:
    FolderPageTest()
    {
        Open();
        EXPECT_EQ(window->m_updateInfo.LoadManifestText(kManifest), 0);
        window->ShowPage(CStep4Dlg::kPageId);
    }

    CStep4Dlg& Page4() { return *window->m_pStep4; }
    std::string Required() const { return window->m_pStep4->m_requiredText->text().toStdString(); }
};

// What is still needed is counted in the folder's blocks, with the end's 256 MiB of scratch data:
// B.DAT and C.DAT in 4 KiB blocks, a block for MAP/SUB, 0.25 GB in all.
TEST_F(FolderPageTest, BrowseShowsWhatIsStillNeededAndTheFreeSpace)
{
    TempDir folder;
    MakeFile(folder / "MAP/A.DAT", 400000);
    MakeFile(folder / "D.DAT", 100000);
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(Page4().m_folderEdit->text().toStdString(), folder.Path());
    EXPECT_EQ(Required(), "0.25 GB");

    struct statvfs fs {};
    ASSERT_EQ(::statvfs(folder.Path().c_str(), &fs), 0);
    const double free = static_cast<double>(fs.f_bfree) * static_cast<double>(fs.f_frsize) / (1u << 30);
    const std::string shown = Page4().m_freeText->text().toStdString();
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), " GB");
    std::string digits = shown.substr(0, shown.size() - 3);
    std::erase(digits, ',');
    EXPECT_NEAR(std::stod(digits), free, 0.05);
    EXPECT_TRUE(messages.Shown().empty());
}

// More than the free space, but not more than the whole disk: room the owner may free.
TEST_F(FolderPageTest, ALargerManifestThanTheFreeSpaceWarnsButKeepsTheFolder)
{
    TempDir folder;
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(folder.Path().c_str(), &fs), 0);
    const uint64_t free = static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
    const uint64_t whole = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    ASSERT_GT(whole - free, 2ull << 30) << "a disk this test cannot tell the two apart on";
    window->m_updateInfo.TotalSize = free + (whole - free) / 2;
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {"사용 가능한 디스크 공간이 부족합니다."});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Information);
    EXPECT_EQ(Page4().m_folderEdit->text().toStdString(), folder.Path());
}

// A file longer than its entry needs nothing more, rather than an amount that wrapped around.
TEST_F(FolderPageTest, AFileLongerThanItsEntryNeedsNothingMore)
{
    TempDir folder;
    MakeFile(folder / "MAP/A.DAT", 2000000);
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(Required(), "0.25 GB");
    EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(FolderPageTest, ACancelledChooserChangesNothing)
{
    window->m_destPath = "/earlier";
    window->ShowPage(CStep4Dlg::kPageId);
    Click(Page4().m_browseButton);
    EXPECT_EQ(chooser.asked, 1);
    EXPECT_EQ(window->m_destPath, "/earlier");
    EXPECT_EQ(Page4().m_folderEdit->text(), "/earlier");
    EXPECT_EQ(Page4().m_freeText->text(), "0 GB");
}

TEST_F(FolderPageTest, DownloadNeedsAFolderThenShowsTheLastPage)
{
    Click(Page4().m_downloadButton);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {"데이터를 저장할 위치를 선택하십시오."});
    EXPECT_EQ(ShownPage(), CStep4Dlg::kPageId);
    TempDir folder;
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    Click(Page4().m_downloadButton);
    EXPECT_EQ(ShownPage(), CStep5Dlg::kPageId);
}

// A FAT32 stick cannot hold a file of 4 GiB or more: the owner is told before the download
// starts, rather than by the stick after gigabytes, and the download does not start. Another file
// system takes the same manifest.
TEST_F(FolderPageTest, AFileOf4GiBIsRefusedForAFat32StickBeforeTheDownloadStarts)
{
    if (const std::string why = FatStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    // Room for a file of 4 GiB less a byte.
    FatStick fat(5ull << 30);
    ASSERT_EQ(fat.Problem(), "");
    const std::string kTooLarge = "USB 메모리의 파일 시스템(FAT32)에는 4GB 이상의 파일을 저장할 수 없습니다.";
    const struct {
        const char* what;
        uint64_t largest;
        bool fat;
        bool refused;
    } cases[] = {
        {"4 GiB onto FAT32", 4ull << 30, true, true},
        {"one byte less onto FAT32", (4ull << 30) - 1, true, false},
        {"4 GiB onto another file system", 4ull << 30, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        ScriptedMessages seen;
        ASSERT_EQ(window->m_updateInfo.LoadManifestText(ManifestOfOneFile(c.largest)), 0);
        window->ShowPage(CStep4Dlg::kPageId);
        chooser.answer = c.fat ? fat.Path() : other.Path();
        Click(Page4().m_browseButton);
        Click(Page4().m_downloadButton);
        if (c.refused) {
            EXPECT_EQ(ShownPage(), CStep4Dlg::kPageId);
            EXPECT_FALSE(window->m_pStep5->WorkerRunning());
            ASSERT_FALSE(seen.Shown().empty());
            EXPECT_EQ(seen.Texts().back(), kTooLarge);
            EXPECT_EQ(seen.Shown().back().icon, MessageIcon::Error);
        } else {
            EXPECT_EQ(ShownPage(), CStep5Dlg::kPageId);
            for (const auto& text : seen.Texts())
                EXPECT_NE(text, kTooLarge);
        }
        window->ResetWizard();
    }
}

// A set that can never be written onto the stick, however much room the owner frees there, is
// told as that when the folder is chosen, and again when Download is pressed, where the download
// does not start: more clusters than the stick has (2,100 files of 1 KiB in 32 KiB clusters and
// one for each folder, on a stick of 64 MiB), or more entries in one folder than FAT holds (16,400
// names of 31 characters take 65,602). The page shows what the set needs there all the same.
TEST_F(FolderPageTest, ASetThatCanNeverFitIsRefusedWhenTheFolderIsChosenAndAtDownload)
{
    if (const std::string why = FatStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        std::vector<std::string> mkfs;
        std::string manifest;
        StartRefusal refusal;
        const char* required;
    } cases[] = {
        {"more clusters than the stick has", {"-s", "64"}, ManifestOfFiles(21, 100, 1024, "F%05u.BIN"),
         kSetLargerThanStick, "0.31 GB"},
        {"more entries in one folder than FAT holds", {"-s", "8"},
         ManifestOfFiles(1, 16400, 0, "%05u of the long-named set.dat"), kFolderOverFatLimit, "0.25 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatStick stick(64u << 20, {c.mkfs, {}});
        ASSERT_EQ(stick.Problem(), "");
        ScriptedMessages seen;
        ASSERT_EQ(window->m_updateInfo.LoadManifestText(c.manifest), 0);
        window->ShowPage(CStep4Dlg::kPageId);
        chooser.answer = stick.Path();
        Click(Page4().m_browseButton);
        EXPECT_EQ(seen.Texts(), std::vector<std::string> {c.refusal.message});
        EXPECT_EQ(Required(), c.required);
        Click(Page4().m_downloadButton);
        EXPECT_EQ(ShownPage(), CStep4Dlg::kPageId);
        EXPECT_FALSE(window->m_pStep5->WorkerRunning());
        EXPECT_EQ(seen.Texts(), (std::vector<std::string> {c.refusal.message, c.refusal.message}));
        for (const auto& shown : seen.Shown())
            EXPECT_EQ(shown.icon, MessageIcon::Error);
        window->ResetWizard();
    }
}

}  // namespace
