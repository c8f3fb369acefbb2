/*
 * Drives UDisks2 through blocking sd-bus calls and turns its answers into block and drive facts.
 * Connect has to succeed first, since the other calls use the bus it opens; FindBlock then fills
 * the block whose object paths address the later calls. That block is a snapshot: its mounts and
 * file system are brought up to date only by another FindBlock, as UnmountEvery and
 * MountNewFileSystem do. Calls on a block or drive are built by NewCall, given their options by
 * AppendOptions and sent by Call; a failed one ends in Fail, which sets errno and the error text
 * together.
 */
#include "UDisksClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <thread>

namespace {

using platform::dbus::Error;
using platform::dbus::MessagePtr;

constexpr const char* kService = "org.freedesktop.UDisks2";
// The object that answers both the Ping of Connect and the GetManagedObjects of FindBlock.
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kFileSystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kPartitionTable = "org.freedesktop.UDisks2.PartitionTable";

// The owner may take a while to type a password into the desktop's prompt.
constexpr std::uint64_t kCallTimeoutMicroseconds = 10ULL * 60 * 1000000;
// udev and the service take a moment to see the new file system after a rescan.
constexpr int kFileSystemWaitSteps = 50;
constexpr std::chrono::milliseconds kFileSystemWaitStep {100};

// The service's errors as the system would name them, so that the text the owner sees carries a
// familiar number and a refusal reads like a refused open of the device itself.
const sd_bus_error_map kServiceErrors[] = {
    SD_BUS_ERROR_MAP("org.freedesktop.UDisks2.Error.NotAuthorized", EACCES),
    SD_BUS_ERROR_MAP("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", EACCES),
    SD_BUS_ERROR_MAP("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", EACCES),
    SD_BUS_ERROR_MAP("org.freedesktop.UDisks2.Error.DeviceBusy", EBUSY),
    SD_BUS_ERROR_MAP("org.freedesktop.UDisks2.Error.Cancelled", ECANCELED),
    SD_BUS_ERROR_MAP_END,
};

// One object of the service as far as the formatter and the eject care.
struct ObjectFacts {
    // Set once the object shows the Block interface; FindBlock passes over drives and tables by
    // it.
    bool isBlock = false;
    std::uint64_t deviceNumber = 0;
    UDisksBlock block;
    // Names another object of the same answer, so it can be followed only after all of them are
    // read.
    std::string tablePath;
    // Filled on the object that carries the table, not on its partitions, which reach it through
    // tablePath.
    std::string ownTableType;
    UDisksDrive ownDrive; // of a drive object
};

int ReadFlag(sd_bus_message* message, bool& flag)
{
    // sd-bus stores a boolean as an int; reading straight into a bool would write past it.
    int value = 0;
    const int result = sd_bus_message_read(message, "v", "b", &value);
    flag = value != 0;
    return result;
}

// Peeks at the variant's content type without moving the read position. A property of an
// unexpected type thus falls through to the skip at the end of ReadProperty instead of failing the
// whole answer.
bool IsType(sd_bus_message* message, const char* signature)
{
    const char* contents = nullptr;
    return sd_bus_message_peek_type(message, nullptr, &contents) > 0 && contents != nullptr
        && std::strcmp(contents, signature) == 0;
}

// Reads the variant of one property into facts when the formatter needs it, else skips it.
int ReadProperty(sd_bus_message* message, const std::string& interface, const std::string& name, ObjectFacts& facts)
{
    const char* text = nullptr;
    if (interface == kBlock && name == "DeviceNumber" && IsType(message, "t"))
        return sd_bus_message_read(message, "v", "t", &facts.deviceNumber);
    if (interface == kBlock && name == "Drive" && IsType(message, "o")) {
        const int result = sd_bus_message_read(message, "v", "o", &text);
        // The service names no drive as "/".
        facts.block.drive.objectPath = text && std::strcmp(text, "/") != 0 ? text : "";
        return result;
    }
    if (interface == kDrive && name == "Removable" && IsType(message, "b"))
        return ReadFlag(message, facts.ownDrive.removable);
    if (interface == kDrive && name == "CanPowerOff" && IsType(message, "b"))
        return ReadFlag(message, facts.ownDrive.canPowerOff);
    if (interface == kPartition && name == "Offset" && IsType(message, "t"))
        return sd_bus_message_read(message, "v", "t", &facts.block.partitionOffset);
    if (interface == kPartition && name == "Table" && IsType(message, "o")) {
        const int result = sd_bus_message_read(message, "v", "o", &text);
        facts.tablePath = text ? text : "";
        return result;
    }
    if (interface == kPartitionTable && name == "Type" && IsType(message, "s")) {
        const int result = sd_bus_message_read(message, "v", "s", &text);
        facts.ownTableType = text ? text : "";
        return result;
    }
    if (interface == kFileSystem && name == "MountPoints" && IsType(message, "aay")) {
        // Only the number of mount points is kept, not their paths. The variant and its array are
        // entered by hand because the array's length is not known beforehand.
        int result = sd_bus_message_enter_container(message, 'v', "aay");
        if (result >= 0)
            result = sd_bus_message_enter_container(message, 'a', "ay");
        // at_end gives 0 while entries are left: with two mounts, two are skipped and mountPoints
        // ends at 2. Starting from 0 here makes it a plain count of this array.
        for (facts.block.mountPoints = 0; result >= 0 && sd_bus_message_at_end(message, 0) == 0;
             ++facts.block.mountPoints)
            result = sd_bus_message_skip(message, "ay");
        // Containers are left in reverse order, the array here and the variant below.
        if (result >= 0)
            result = sd_bus_message_exit_container(message);
        return result >= 0 ? sd_bus_message_exit_container(message) : result;
    }
    // An unwanted value still has to be read past, since sd-bus refuses to leave a container that
    // is not at its end.
    return sd_bus_message_skip(message, "v");
}

// One interface of an object with its properties: "sa{sv}".
int ReadInterface(sd_bus_message* message, ObjectFacts& facts)
{
    const char* interfaceName = nullptr;
    int result = sd_bus_message_read(message, "s", &interfaceName);
    if (result < 0)
        return result;
    const std::string interface = interfaceName;
    // An object's interfaces arrive one per call into the same facts, so the flags are ORed: a
    // partition seen first as a block keeps isBlock when its Partition interface is read next.
    facts.isBlock |= interface == kBlock;
    facts.block.hasFileSystem |= interface == kFileSystem;
    facts.block.isPartition |= interface == kPartition;
    if ((result = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0)
        return result;
    // Entering gives 1 for an entry, 0 at the end of the array and a negative errno on failure, so
    // the line after the loop has to tell the last two apart.
    while ((result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((result = sd_bus_message_read(message, "s", &name)) < 0
            || (result = ReadProperty(message, interface, name, facts)) < 0
            || (result = sd_bus_message_exit_container(message)) < 0)
            return result;
    }
    return result < 0 ? result : sd_bus_message_exit_container(message);
}

// The answer of ObjectManager.GetManagedObjects, "a{oa{sa{sv}}}", by object path.
int ReadObjects(sd_bus_message* message, std::map<std::string, ObjectFacts>& objects)
{
    int result = sd_bus_message_enter_container(message, 'a', "{oa{sa{sv}}}");
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((result = sd_bus_message_read(message, "o", &path)) < 0
            || (result = sd_bus_message_enter_container(message, 'a', "{sa{sv}}")) < 0)
            return result;
        ObjectFacts& facts = objects[path];
        // Whether the object is a block or a drive is not known yet, so both halves get the path;
        // FindBlock takes the half it needs.
        facts.block.objectPath = path;
        facts.ownDrive.objectPath = path;
        while ((result = sd_bus_message_enter_container(message, 'e', "sa{sv}")) > 0) {
            if ((result = ReadInterface(message, facts)) < 0 || (result = sd_bus_message_exit_container(message)) < 0)
                return result;
        }
        // The first exit leaves the object's array of interfaces, the second its entry in the
        // outer array.
        if (result < 0 || (result = sd_bus_message_exit_container(message)) < 0
            || (result = sd_bus_message_exit_container(message)) < 0)
            return result;
    }
    return result < 0 ? result : sd_bus_message_exit_container(message);
}

// The options every call carries: the owner may be asked, and flags for OpenDevice.
int AppendOptions(sd_bus_message* call, std::optional<int> flags = std::nullopt)
{
    int result = sd_bus_message_open_container(call, 'a', "{sv}");
    // A false value here lets the service ask the owner; NewCall sets the matching permission on
    // the message itself.
    if (result >= 0)
        result = sd_bus_message_append(call, "{sv}", "auth.no_user_interaction", "b", 0);
    if (result >= 0 && flags)
        result = sd_bus_message_append(call, "{sv}", "flags", "i", *flags);
    return result < 0 ? result : sd_bus_message_close_container(call);
}

}  // namespace

bool UDisksClient::Connect()
{
    // Has to precede the calls, since sd-bus turns error names into errno values through this map.
    // Mend relies on it when it looks for EACCES, and callers of UnmountEvery when they look for
    // EBUSY.
    sd_bus_error_add_map(kServiceErrors);
    int result = 0;
    m_bus = platform::dbus::OpenSystemBus(&result);
    Error error;
    // An open bus does not show that the service is on it, so the service itself has to answer a
    // Ping.
    if (m_bus)
        result = sd_bus_call_method(m_bus.get(), kService, kManagerPath, "org.freedesktop.DBus.Peer", "Ping",
                                    error.Get(), nullptr, "");
    if (result >= 0)
        return true;
    // Dropping the bus makes Connected tell false after a service that did not answer.
    m_bus.reset();
    return Fail(result, error);
}

// Fetches all objects in one call and picks the block by device number. block is written only on a
// match, so a failed lookup leaves the caller's earlier facts in place.
bool UDisksClient::FindBlock(dev_t device, UDisksBlock& block)
{
    Error error;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(m_bus.get(), kService, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                                          "GetManagedObjects", error.Get(), &reply, "");
    // Takes the reply over before the result is looked at, so that each return below releases it.
    const MessagePtr owned(reply);
    if (result < 0)
        return Fail(result, error);
    std::map<std::string, ObjectFacts> objects;
    if (const int read = ReadObjects(reply, objects); read < 0)
        return Fail(read, error);
    for (const auto& [path, facts] : objects) {
        if (!facts.isBlock || facts.deviceNumber != device)
            continue;
        block = facts.block;
        const auto table = objects.find(facts.tablePath);
        // A whole disk gets an empty type even when it carries a table of its own; only a
        // partition reports the table it lies in.
        block.tableType = block.isPartition && table != objects.end() ? table->second.ownTableType : "";
        // Until here drive holds just the path read from the block; the drive's own object adds
        // the flags. A device of no drive has an empty path, finds nothing and stays not
        // removable.
        if (const auto drive = objects.find(block.drive.objectPath); drive != objects.end())
            block.drive = drive->second.ownDrive;
        return true;
    }
    m_errorText = "the disk service does not know the device";
    errno = ENODEV;
    return false;
}

bool UDisksClient::OpenDevice(const UDisksBlock& block, int flags, FileDescriptor& fd)
{
    MessagePtr call = NewCall(block.objectPath, kBlock, "OpenDevice");
    MessagePtr reply;
    // The order is the method's signature: the access mode first, then the options, which here
    // carry the open flags too.
    if (!call || sd_bus_message_append(call.get(), "s", "rw") < 0 || AppendOptions(call.get(), flags) < 0)
        return Fail(-ENOMEM, Error());
    if (!Call(call.get(), &reply))
        return false;
    int received = -1;
    if (const int result = sd_bus_message_read(reply.get(), "h", &received); result < 0)
        return Fail(result, Error());
    // The descriptor belongs to the reply and closes with it.
    fd.Reset(::fcntl(received, F_DUPFD_CLOEXEC, 3));
    // Fail expects a negative errno, as sd-bus returns it, hence the sign.
    return fd.IsOpen() || Fail(-errno, Error());
}

bool UDisksClient::Unmount(const UDisksBlock& block)
{
    MessagePtr call = NewCall(block.objectPath, kFileSystem, "Unmount");
    return call && AppendOptions(call.get()) >= 0 ? Call(call.get()) : Fail(-ENOMEM, Error());
}

bool UDisksClient::UnmountEvery(dev_t device, UDisksBlock& block, std::size_t& unmounted)
{
    unmounted = 0;
    // The number of rounds is fixed by the mounts listed on entry, so mounts that appear meanwhile
    // cannot keep the loop going. A block with no mounts succeeds without a call.
    for (std::size_t left = block.mountPoints; left > 0; --left) {
        if (!Unmount(block))
            return false;
        // Counted before the lookup, so a mount that went is still reported when the lookup fails.
        ++unmounted;
        if (!FindBlock(device, block))
            return false;
    }
    return true;
}

bool UDisksClient::Mount(const UDisksBlock& block, std::string* mountPath)
{
    MessagePtr call = NewCall(block.objectPath, kFileSystem, "Mount");
    MessagePtr reply;
    if (!call || AppendOptions(call.get()) < 0)
        return Fail(-ENOMEM, Error());
    if (!Call(call.get(), &reply))
        return false;
    const char* path = nullptr;
    // The mount has already happened, so a path that cannot be read does not turn it into a
    // failure; mountPath then stays as it was. The text lies inside the reply and is copied while
    // that lives.
    if (mountPath && sd_bus_message_read(reply.get(), "s", &path) >= 0 && path)
        *mountPath = path;
    return true;
}

bool UDisksClient::SetPartitionType(const UDisksBlock& block, std::uint8_t type)
{
    char text[8];
    // The service takes the type as text: 12 becomes "0x0c".
    std::snprintf(text, sizeof text, "0x%02x", type);
    MessagePtr call = NewCall(block.objectPath, kPartition, "SetType");
    if (!call || sd_bus_message_append(call.get(), "s", text) < 0 || AppendOptions(call.get()) < 0)
        return Fail(-ENOMEM, Error());
    return Call(call.get());
}

bool UDisksClient::Rescan(const UDisksBlock& block)
{
    MessagePtr call = NewCall(block.objectPath, kBlock, "Rescan");
    return call && AppendOptions(call.get()) >= 0 ? Call(call.get()) : Fail(-ENOMEM, Error());
}

bool UDisksClient::Check(const UDisksBlock& block, bool& consistent)
{
    return CallForAnswer(block, "Check", consistent);
}

bool UDisksClient::Repair(const UDisksBlock& block, bool& repaired)
{
    return CallForAnswer(block, "Repair", repaired);
}

bool UDisksClient::Mend(const UDisksBlock& block, bool& repaired)
{
    // Stays false on the early returns, and also when the first check passes, where true is
    // returned because nothing needed mending.
    repaired = false;
    bool consistent = false;
    if (!Check(block, consistent))
        return false;
    if (consistent)
        return true;
    // udisks 2.9 takes fsck.fat's "mended" for a failure of the repair, so only the check after it
    // tells whether it held; a repair that polkit refused has not.
    bool answer = false;
    // answered says whether the call went through, answer what the service replied; the reply is
    // not used to judge the repair.
    const bool answered = Repair(block, answer);
    if (!answered && errno == EACCES)
        return false;
    // The error text outlives later successes, so it counts here only when this very Repair
    // failed.
    const std::string repairText = answered ? "" : m_errorText;
    if (!Check(block, consistent))
        return false;
    // A repair that reported an error but is followed by a passing check counts as done: repaired
    // and the result are both true.
    repaired = consistent;
    if (!consistent)
        m_errorText = repairText.empty() ? "the check still finds something to mend" : repairText;
    return consistent;
}

bool UDisksClient::PowerOff(const UDisksBlock& block)
{
    // The call goes to the drive's object instead of the block's, so without a drive there is
    // nothing to address.
    if (block.drive.objectPath.empty()) {
        m_errorText = "the device is on no drive";
        errno = ENODEV;
        return false;
    }
    MessagePtr call = NewCall(block.drive.objectPath, kDrive, "PowerOff");
    return call && AppendOptions(call.get()) >= 0 ? Call(call.get()) : Fail(-ENOMEM, Error());
}

void UDisksClient::MountNewFileSystem(dev_t device)
{
    UDisksBlock block;
    if (!FindBlock(device, block) || !Rescan(block))
        return;
    // Sleeps at most 50 times 100 ms, five seconds besides the lookups, and stops early once a
    // file system shows or a lookup fails.
    for (int step = 0; step < kFileSystemWaitSteps && FindBlock(device, block) && !block.hasFileSystem; ++step)
        std::this_thread::sleep_for(kFileSystemWaitStep);
    // A file system that something else has mounted by now is left as it is.
    if (block.hasFileSystem && block.mountPoints == 0)
        Mount(block);
}

MessagePtr UDisksClient::NewCall(const std::string& path, const char* interface, const char* member)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(m_bus.get(), &call, kService, path.c_str(), interface, member) < 0)
        return nullptr;
    // Owned from here on, so the message is released if the next step fails.
    MessagePtr owned(call);
    // Lets polkit ask the owner through the desktop's prompt instead of refusing at once.
    if (sd_bus_message_set_allow_interactive_authorization(call, 1) < 0)
        return nullptr;
    return owned;
}

bool UDisksClient::Call(sd_bus_message* call, MessagePtr* reply)
{
    Error error;
    sd_bus_message* answer = nullptr;
    // Blocks the calling thread until the answer comes or the ten minutes are over.
    const int result = sd_bus_call(m_bus.get(), call, kCallTimeoutMicroseconds, error.Get(), &answer);
    MessagePtr owned(answer);
    if (result < 0)
        return Fail(result, error);
    // Without a reply pointer the answer is released on return; after a failure the caller's reply
    // is untouched.
    if (reply)
        *reply = std::move(owned);
    return true;
}

// Keeps two results apart: the return value says whether the question was answered, answer what
// the service said. answer is not written on failure.
bool UDisksClient::CallForAnswer(const UDisksBlock& block, const char* member, bool& answer)
{
    MessagePtr call = NewCall(block.objectPath, kFileSystem, member);
    MessagePtr reply;
    if (!call || AppendOptions(call.get()) < 0)
        return Fail(-ENOMEM, Error());
    if (!Call(call.get(), &reply))
        return false;
    int value = 0;
    if (const int result = sd_bus_message_read(reply.get(), "b", &value); result < 0)
        return Fail(result, Error());
    answer = value != 0;
    return true;
}

// Takes a negative errno, as sd-bus returns it: -EBUSY sets errno to EBUSY. The service's own
// message goes before the system's text. It returns false so that callers can return it directly.
bool UDisksClient::Fail(int result, const Error& error)
{
    m_errorText = error.IsSet() && !error.Message().empty() ? error.Message() : std::strerror(-result);
    // Set last, because building the text above may itself change errno.
    errno = -result;
    return false;
}
