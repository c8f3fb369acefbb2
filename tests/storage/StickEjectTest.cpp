// The eject at the end of a download onto a USB stick. The real udisksd shows what a loop device
// can: what the check says of a FAT that a pull left marked, that the repair clears the mark, and
// that a folder on no removable drive is left as it is. The mock disk service shows a USB stick,
// which this machine cannot have: the order of the calls and every outcome.

#include "DiskServicesFixture.h"
#include "EjectableStick.h"
#include "MountTable.h"
#include "StickEject.h"
#include "TempDir.h"
#include "UDisksClient.h"

#include <gtest/gtest.h>


namespace {

using Outcome = StickEject::Outcome;

// ----- against the desktop's real disk services -----

// udisksd runs fsck.fat -n for the check: a FAT whose only fault is the mark of a mount that
// never ended is not consistent, and only the repair (fsck.fat -a) makes it so.
TEST_F(DesktopDiskServicesTest, TheCheckFindsTheMarkOfAPullAndTheRepairClearsIt)
{
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "a stick pulled while mounted" : "a stick unmounted as it should be");
        if (!StartServices(DiskServiceRule("root", "YES")))
            GTEST_SKIP() << services->Why();
        ASSERT_NO_FATAL_FAILURE(AttachFat(marked));
        ASSERT_EQ(FatCheckExit(image), marked ? 1 : 0);
        UDisksClient service;
        UDisksBlock block;
        ASSERT_TRUE(service.Connect() && service.FindBlock(DeviceNumber(Device()), block)) << service.ErrorText();

        bool consistent = false;
        ASSERT_TRUE(service.Check(block, consistent)) << service.ErrorText();
        EXPECT_EQ(consistent, !marked);
        // The service fails the repair of a marked FAT, for fsck.fat says that it mended something;
        // the check after it finds it clean.
        bool repaired = false;
        EXPECT_TRUE(service.Mend(block, repaired)) << service.ErrorText();
        EXPECT_EQ(repaired, marked);
        EXPECT_EQ(FatCheckExit(image), 0) << "clean for fsck.fat, and so for the car";
        const std::vector<std::string> actions = marked ? std::vector<std::string> {"Check", "Check", "Repair", "Check"}
                                                        : std::vector<std::string> {"Check", "Check"};
        EXPECT_EQ(services->ActionNames(), actions) << services->Logs();

        loop.reset();
        services.reset();
    }
}

// A loop device is on no drive, and a temporary folder on no block device the service knows.
TEST_F(DesktopDiskServicesTest, AFolderOnNoRemovableDriveIsLeftAsItIs)
{
    if (!StartServices(DiskServiceRule("root", "YES")))
        GTEST_SKIP() << services->Why();
    ASSERT_NO_FATAL_FAILURE(AttachExt2(false, true));
    const std::vector<std::string> mounted = MountPointsOf(ReadMountTable(), DeviceNumber(Device()));
    for (const std::string& folder : {mountPoint, dir.Path()}) {
        SCOPED_TRACE(folder);
        StickEject stick(folder);
        EXPECT_FALSE(stick.Found());
        const StickEject::Result result = stick.Eject();
        EXPECT_EQ(result.outcome, Outcome::NotRemovable) << result.note;
    }
    EXPECT_EQ(services->ActionNames(), std::vector<std::string> {}) << services->Logs();
    EXPECT_EQ(MountPointsOf(ReadMountTable(), DeviceNumber(Device())), mounted);
}

// ----- a folder gone before the end -----

// Whatever it was on, nothing says that it may be pulled.
TEST(StickEjectTest, AFolderThatIsGoneFails)
{
    const TempDir dir;
    const StickEject::Result result = StickEject(dir / "gone").Eject();
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.note, "No such file or directory");
}

// ----- against the mock disk service -----

struct EjectCase {
    const char* scene;
    bool marked;
    MockStick quirks;
    Outcome outcome;
    bool repaired;
    bool poweredOff;
    std::vector<std::string> actions;
    const char* note; // a part of the note, or "" for none
};

MockStick Quirks(bool filesOpen, bool removable, bool canPowerOff, std::vector<std::string> refused = {})
{
    MockStick stick;
    stick.filesOpen = filesOpen;
    stick.removable = removable;
    stick.canPowerOff = canPowerOff;
    stick.refused = std::move(refused);
    return stick;
}

TEST(MockDiskServiceEjectTest, TheStickIsUnmountedRepairedAndPoweredOffAsTheDesktopDoes)
{
    const std::vector<std::string> all = {"Unmount", "Check", "Repair", "Check", "PowerOff"};
    const EjectCase cases[] = {
        {"a stick pulled during an earlier download", true, Quirks(false, true, true), Outcome::Ejected, true, true,
         all, ""},
        {"a stick never pulled", false, Quirks(false, true, true), Outcome::Ejected, false, true,
         {"Unmount", "Check", "PowerOff"}, ""},
        {"files open on the stick", true, Quirks(true, true, true), Outcome::Busy, false, false, {"Unmount"},
         "target is busy"},
        {"a drive that cannot be powered off", true, Quirks(false, true, false), Outcome::Ejected, true, false,
         {"Unmount", "Check", "Repair", "Check"}, ""},
        {"the repair refused", true, Quirks(false, true, true, {"Repair"}), Outcome::Ejected, false, true,
         {"Unmount", "Check", "Repair", "PowerOff"}, "repair: Not authorized"},
        {"the power-off refused", false, Quirks(false, true, true, {"PowerOff"}), Outcome::Ejected, false, false,
         {"Unmount", "Check", "PowerOff"}, "power off: Not authorized"},
        {"a fixed disk", true, Quirks(false, false, true), Outcome::NotRemovable, false, false, {}, ""},
    };
    for (const EjectCase& c : cases) {
        SCOPED_TRACE(c.scene);
        const TempDir folder;
        const EjectableStick stick(folder.Path(), c.marked, c.quirks);
        if (!stick.Ready())
            GTEST_SKIP() << stick.Why();

        StickEject eject(folder.Path());
        EXPECT_EQ(eject.Found(), c.outcome != Outcome::NotRemovable);
        const StickEject::Result result = eject.Eject();
        EXPECT_EQ(result.outcome, c.outcome) << result.note;
        EXPECT_EQ(result.repaired, c.repaired);
        EXPECT_EQ(result.poweredOff, c.poweredOff);
        if (*c.note == '\0') {
            EXPECT_EQ(result.note, "");
        } else {
            EXPECT_NE(result.note.find(c.note), std::string::npos) << result.note;
        }
        EXPECT_EQ(stick.Service().ActionNames(), c.actions) << stick.Service().ActionLog();
        EXPECT_EQ(stick.CheckExit(), c.marked && !c.repaired ? 1 : 0);
        // Polkit may ask the owner at every call, where the desktop's policy wants a password.
        for (const BusMonitor::Call& call : stick.Service().Actions()) {
            EXPECT_NE(call.text.find("\"auth.no_user_interaction\""), std::string::npos) << call.text;
            EXPECT_NE(call.text.find("boolean false"), std::string::npos) << call.text;
        }
    }
}

}  // namespace
