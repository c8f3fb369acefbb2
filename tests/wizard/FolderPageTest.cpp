#include "WizardFixture.h"

#include "BitmapButton.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "FatStick.h"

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

TEST_F(FolderPageTest, PresentFilesCountAtTheirLengthWhateverTheFolderEndsWith)
{
    TempDir folder;
    MakeFile(folder / "MAP/A.DAT", 400000); // whole
    MakeFile(folder / "MAP/SUB/C.DAT", 1234); // partly there
    std::filesystem::create_directories(folder / "MAP/B.DAT"); // a folder where a file belongs
    for (const std::string& path : {folder.Path(), folder.Path() + "/"})
        EXPECT_EQ(SumExistingFileBytes(window->m_updateInfo, path), 401234u) << path;
}

TEST_F(FolderPageTest, BrowseShowsWhatIsStillNeededAndTheFreeSpace)
{
    TempDir folder;
    MakeFile(folder / "MAP/A.DAT", 400000);
    MakeFile(folder / "D.DAT", 100000);
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(Page4().m_folderEdit->text().toStdString(), folder.Path());
    // 500,000 bytes still to come.
    EXPECT_EQ(Required(), FormatGroupedNumber(static_cast<float>(500000) / 1024.0f / 1024.0f / 1024.0f) + " GB");
    EXPECT_EQ(Required(), "0.00 GB");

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

TEST_F(FolderPageTest, ALargerManifestThanTheFreeSpaceWarnsButKeepsTheFolder)
{
    TempDir folder;
    window->m_updateInfo.TotalSize = 1ull << 60;
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {"사용 가능한 디스크 공간이 부족합니다."});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Information);
    EXPECT_EQ(Page4().m_folderEdit->text().toStdString(), folder.Path());
}

TEST_F(FolderPageTest, FilesBeyondTheTotalNeedNothingMore)
{
    TempDir folder;
    MakeFile(folder / "MAP/A.DAT", 2000000);
    chooser.answer = folder.Path();
    Click(Page4().m_browseButton);
    EXPECT_EQ(Required(), "0.00 GB");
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
    FatStick fat(64u << 20);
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
        const std::string manifest = R"({"Version":"v","TotalSize":)" + std::to_string(c.largest)
                                     + R"(,"FileCount":1,"list":{"HUGE.MAP":{"type":"F","value":[)"
                                     + std::to_string(c.largest) + R"(,""]}}})";
        ASSERT_EQ(window->m_updateInfo.LoadManifestText(manifest), 0);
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

}  // namespace
