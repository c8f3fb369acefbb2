/*
 * Looks up vehicles at a local demo service and checks the summary page, the saved files, the
 * message for each kind of failure and the filter of the number field. A lookup has two stages:
 * the vehicle reply fills the summary, then the manifest is fetched and parsed. Settings and dump
 * are expected only after both succeed, so a failure in the second stage leaves a filled summary
 * but no files.
 */
#include "WizardFixture.h"

#include "BitmapCheckBox.h"
#include "CStep2Dlg.h"
#include "CStep5Dlg.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

namespace {

using LookupPageTest = WizardTest;

TEST_F(LookupPageTest, AKnownVehicleFillsTheSummaryAndSavesTheSettingsAndTheDump)
{
    Open();
    // Ticked before the lookup, because the lookup saves this box along with the number, as
    // ExitProgram=1.
    window->m_pStep5->m_exitWhenDone->setChecked(true);
    LookUp("A123456");
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().front();
    EXPECT_EQ(ShownPage(), 131);
    EXPECT_EQ(window->m_pStep2->m_versionText->text(), "버전 : 2024.05 / 배포일 : 2024년 05월 20일");
    EXPECT_EQ(window->m_pStep2->m_modelText->text(), "SKYRAIL S7");
    EXPECT_GT(window->m_updateInfo.FileCount, 0u);
    EXPECT_EQ(IniText(), "[TOVEK]\nVIN=A123456\nExitProgram=1\nExitSystem=0\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(home.DataFolder() + "/data.json"));
    // rfind with position 0 can match only at the start, so this tests the dump's first
    // characters.
    EXPECT_EQ(ReadFile(home.DataFolder() + "/data.json.out").rfind("Version : ", 0), 0u);
    const auto requests = demo.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().target, "/ReqVinInfo.do?txtVINID=A123456");
}

TEST_F(LookupPageTest, EachFailureTellsWhyAndStaysOnPageOne)
{
    const struct {
        const char* name;
        std::string vin;
        std::string faultPath;
        DemoService::Fault fault;
        bool serviceDown;
        std::string manifestText; // served in place of the real manifest when not empty
        std::string message;
        bool summaryFilled; // the vehicle reply was taken before the failure
    } cases[] = {
        {"no service", "A123456", "", {}, true, "", "해당 VIN의 데이터 정보를 받지 못했습니다. : 7", false},
        {"reply not JSON", "A123456", "/ReqVinInfo.do", DemoService::Fault::Status(500),
         false, "", "VIN 정보 취득 시 에러가 발생했습니다.", false},
        {"unknown vehicle", std::string(demo::kUnknownVin), "", {}, false, "", "확인되지 않는 차대번호입니다.", false},
        {"manifest missing", "A123456", DemoService::MapPath("data.json"), DemoService::Fault::Status(404), false, "",
         "해당 VIN의 MAP DATA 정보를 받지 못했습니다. : 22", true},
        {"manifest not JSON", "A123456", "", {}, false, "<html>not a manifest</html>",
         "MAP DATA 정보 취득 시 에러가 발생했습니다.", true},
        {"manifest empty", "A123456", "", {}, false, std::string(1, '\0'), "MAP DATA 정보 취득 시 에러가 발생했습니다.", true},
    };
    const std::string manifestFile = demo.LocalMapFile("data.json");
    // Kept in memory because the loop overwrites the served file; cases without a text of their
    // own get it back from here.
    const std::string manifest = ReadFile(manifestFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder for each case, so that a message from an earlier one cannot satisfy the
        // check.
        ScriptedMessages seen;
        demo.ClearFaults();
        // An empty manifestText means the real manifest, which is why the case of an empty one
        // serves a single zero byte instead.
        WriteFile(manifestFile, c.manifestText.empty() ? manifest : c.manifestText);
        if (!c.faultPath.empty()) {
            ASSERT_TRUE(demo.SetFault(c.faultPath, c.fault));
        }
        Open(c.serviceDown ? std::optional<std::string>("http://127.0.0.1:9") : std::nullopt);
        LookUp(c.vin);
        ASSERT_EQ(seen.Texts(), std::vector<std::string> {c.message});
        EXPECT_EQ(seen.Shown()[0].icon, MessageIcon::Error);
        EXPECT_EQ(ShownPage(), 130);
        // The vehicle's details stay after a manifest failure, in the label and in m_updateInfo
        // alike, while the manifest's list is null in each case.
        EXPECT_EQ(window->m_pStep2->m_modelText->text(), c.summaryFilled ? "SKYRAIL S7" : "");
        EXPECT_EQ(window->m_updateInfo.VehicleInfo.car, c.summaryFilled ? "SKYRAIL S7" : "");
        EXPECT_EQ(window->m_updateInfo.list, nullptr);
        EXPECT_FALSE(std::filesystem::exists(home.DataFolder() + "/tovek.ini"));
        EXPECT_FALSE(std::filesystem::exists(home.DataFolder() + "/data.json.out"));
    }
}

// Unlike stored text, typed text loses just the characters that do not fit: "a-1 2.b/" becomes
// A12B, and the eighth character of A1234567 is dropped.
TEST_F(LookupPageTest, TheFieldTakesSevenLettersAndDigitsInCapitals)
{
    Open();
    auto* field = Find<QLineEdit>(130, 1010);
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"a1b2c3d", "A1B2C3D"},
        {"A1234567", "A123456"},
        {"a-1 2.b/", "A12B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
    }
    // Korean arrives from the input method as committed text.
    QInputMethodEvent korean;
    // Committed text does not arrive as key presses, so keyClicks would not test this way in. The
    // field still holds A12B from the last case above, which the final check relies on.
    korean.setCommitString(QStringLiteral("가나"));
    QApplication::sendEvent(field, &korean);
    EXPECT_EQ(field->text(), QString::fromUtf8("A12B"));
}

// The page does not stop an empty number itself: the request goes out with an empty txtVINID, and
// the answer is told like that for an unknown vehicle.
TEST_F(LookupPageTest, AnEmptyFieldAsksWithAnEmptyNumber)
{
    Open();
    LookUp("");
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {"확인되지 않는 차대번호입니다."});
    EXPECT_EQ(demo.Requests().front().target, "/ReqVinInfo.do?txtVINID=");
}

}  // namespace
