#pragma once

#include <string>
#include <vector>

// Makes an ext2 file system on device that stays quiet once mounted. On a block device mkfs leaves
// the inode tables to the kernel, which zeroes them in the background seconds after the mount and
// writes the group descriptors then; they are zeroed now instead. False when mkfs fails.
bool MakeQuietExt2(const std::string& device);

// A loop device over an image file, made with losetup and detached again when the object dies,
// if it still holds that image: a device detached before may be another test's by then. Where the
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
    // device number, another medium. No other test takes the device in between.
    bool Swap(const std::string& otherImage);

private:
    bool Holds(const std::string& image) const;

    std::string m_image; // canonical; empty once detached
    std::string m_name;
    std::string m_why;
};
