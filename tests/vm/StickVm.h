#pragma once

#include "ChildProcess.h"
#include "ExternalTool.h"
#include "GuestCommand.h"
#include "GuestShell.h"
#include "QmpClient.h"
#include "StickImage.h"
#include "StickServer.h"
#include "TempDir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A real USB stick under a real kernel: Debian's own kernel booted under QEMU (TCG) with the host's
// root read-only over 9p, its own tmpfs for what it writes, and a system bus, systemd-udevd,
// polkitd and udisksd as on a desktop. The stick is an emulated USB mass-storage device on xHCI
// whose medium nbdkit serves from an image file on the host (StickImage), at a given pace and
// optionally as a counterfeit. The test runs commands in the guest, mounts the stick with
// udisksctl as the desktop does (so the kernel's vfat driver runs with UDisks2's options), pulls
// it out (QMP device_del: udisksd cleans up its mount as on a desktop) and puts it back (the same
// image and serial), and checks the image on the host once the guest is off. SkipReason says when
// this machine cannot have it; everything started ends when the object dies.
class StickVm final {
public:
    struct Options {
        std::uint64_t stickBytes = 640ull << 20;
        StickImage::Contents contents = StickImage::Contents::Fat32;
        std::uint64_t bytesPerSecond = 0; // the stick's pace both ways; 0: as fast as it goes
        StickServer::Counterfeit counterfeit;
        unsigned memoryMiB = 1536;
        unsigned cpus = 2;
    };

    explicit StickVm(const Options& options);
    StickVm(const StickVm&) = delete;
    StickVm& operator=(const StickVm&) = delete;
    ~StickVm();

    // Empty where the rig can run: QEMU, nbdkit, busybox-static and the kernel fetched by
    // scripts/setup (tests/vm/fetch-kernel) are there.
    static std::string SkipReason();

    // Empty once the guest is up; otherwise what went wrong, with the guest's console.
    const std::string& Why() const { return m_why; }
    bool Running() const { return m_why.empty(); }

    // Runs sh -c command in the guest and waits for its end: stdout and stderr together.
    ToolRun Run(const std::string& command, const std::string& input = {},
                std::chrono::seconds timeout = std::chrono::seconds(900));
    // Starts one in the background, to be read line by line.
    GuestCommand Start(const std::string& command);

    // The stick's partition in the guest (/dev/sdX1) once udev knows it; empty after a minute.
    std::string Partition();
    // udisksctl mount of the partition, as the desktop mounts a stick; the mount point, or empty
    // with the reason in Why().
    std::string Mount();
    bool Unmount();
    // Where the stick's partition is mounted now; empty when nowhere.
    std::string MountPoint();
    // The stick's mount options as /proc/mounts shows them; empty when it is not mounted there.
    std::string MountOptions(const std::string& mountPoint);
    // Unmounted, every cache dropped, mounted again: what the stick itself holds.
    std::string RemountCold();
    // echo 3 > /proc/sys/vm/drop_caches: the kernel forgets what it cached of the stick.
    bool DropCaches();

    // The hand pull: the USB device unplugged, then udisksd's cleanup of its mount awaited.
    bool Pull(const std::string& mountPoint);
    // The same stick put back into the port: the same image, the same serial.
    bool PutBack();

    // Ends the guest; QEMU has then given every write to nbdkit, so the image is the host's to check.
    void PowerOff();
    const StickImage& Image() const { return *m_image; }
    std::string Console() const;

    // text in single quotes for the guest's shell.
    static std::string Quote(const std::string& text);

private:
    bool Boot(const Options& options);
    bool Fail(const std::string& why);
    bool AddStick();

    TempDir m_dir;
    std::unique_ptr<StickImage> m_image;
    std::unique_ptr<StickServer> m_server;
    ChildProcess m_qemu;
    std::unique_ptr<QmpClient> m_qmp;
    std::unique_ptr<GuestShell> m_shell;
    std::string m_why;
};
