#pragma once

#include <string>
#include <vector>

// Makes an ext2 file system on device that stays quiet once mounted. On a block device mkfs leaves
// the inode tables to the kernel, which zeroes them in the background seconds after the mount and
// writes the group descriptors then; they are zeroed now instead. False when mkfs fails.
bool MakeQuietExt2(const std::string& device);

// A loop device over an image file, made with losetup and detached again when the object dies,
// if it still holds that image or one it was to be given: a device detached before may be another
// test's by then. Every test takes its free device, and puts another image on it, under one lock
// (AttachLockPath), so that a device let go of a moment ago is not taken meanwhile. Where the
// machine does not allow loop devices (not root, no /dev/loop-control, losetup refused), Name() is
// empty and Why() says what stopped it.
class LoopDevice final {
public:
    LoopDevice(const std::string& image, const std::vector<std::string>& losetupOptions = {});
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice();

    const std::string& Name() const { return m_name; }  // "loop3"
    const std::string& Why() const { return m_why; }
    std::string Path() const { return "/dev/" + m_name; }

    // Makes partition number of the table on the device appear as NAMEpN, and waits up to 30 s for
    // its node. Kernels built without MBR support do not scan the table themselves, so partx adds
    // it from the table when needed.
    bool ShowPartition(unsigned number, std::string& name) const;

    // Detaches the image, as a stick pulled out, and waits up to 30 s for the kernel to let go.
    bool Detach();
    // Puts otherImage on the same device, as another stick in the same slot: the same name and
    // device number, another medium.
    bool Swap(const std::string& otherImage);
    // Someone else (a mock disk service) is to put otherImage on the device in the same way.
    void WillHold(const std::string& otherImage);

    static std::string AttachLockPath();

private:
    bool HoldsATestImage() const;

    std::vector<std::string> m_images; // canonical; empty once detached
    std::string m_name;
    std::string m_why;
};
