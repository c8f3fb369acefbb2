'''A stand-in for the disk service (UDisks2) that shows one USB stick.

The stick's volume is a real block device of the machine (a loop device over an image file):
OpenDevice opens that device with the flags asked for and hands out the descriptor, so whatever a
client writes lands in the image. Mounting is only pretended: Mount and Unmount change the
MountPoints property and nothing else, which lets the tests show what the real service cannot do
on a machine without vfat. Parameters (JSON):

  device         the block device that stands for the stick's volume, "/dev/loop3"
  deviceNumber   its device number as stat() gives it
  name           the kernel name the service shows, "sdb1"
  label          the file system's label
  mounted        whether the volume starts mounted
  mountPath      where the service says it mounts the volume
  partition      absent for a stick without a partition table, else
                 {"number": 1, "offset": bytes from the disk's start, "diskImage": the image whose
                 MBR SetType changes}
  authorization  polkit's answer for OpenDevice: "yes", "no" or "dismissed"
  busy           whether Unmount finds files open on the volume
  unbufferedRefused  whether the device refuses O_DIRECT, as some card readers do
  swapTo         an image the loop device is switched to while the first OpenDevice asks polkit,
                 as when the owner swaps the stick with the password prompt open
  swapLock       the lock file under which the tests take loop devices and swap their images
  shownNumber    the device number the service shows instead, that of the file system holding a
                 test's folder, so that the folder counts as the stick's mount (0: the device's own)
  removable      whether the drive says it is removable
  canPowerOff    whether the drive says it can be powered off
  refused        the calls polkit refuses, by name: ["Repair"]
  checkSeconds   how long each Check takes before it looks, as on a large stick

Check and Repair run fsck.fat on the device, as the real service does for a FAT file system.
'''

import fcntl
import os
import subprocess
import time

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
PARTITION = 'org.freedesktop.UDisks2.Partition'
PARTITION_TABLE = 'org.freedesktop.UDisks2.PartitionTable'
DRIVE = 'org.freedesktop.UDisks2.Drive'
MANAGER = 'org.freedesktop.UDisks2.Manager'
ERROR = 'org.freedesktop.UDisks2.Error.'

# The flags the service lets a caller pass to open(2).
ALLOWED_FLAGS = os.O_EXCL | os.O_SYNC | os.O_DIRECT | os.O_CLOEXEC | os.O_NONBLOCK

stick = {}


def byte_string(text):
    return dbus.Array([dbus.Byte(c) for c in text.encode() + b'\0'], signature='y')


def fail(name, message):
    raise dbus.exceptions.DBusException(message, name=ERROR + name)


def is_mounted(block):
    return len(block.props[FILESYSTEM]['MountPoints']) > 0


def set_mounted(block, mounted):
    points = [byte_string(stick['mountPath'])] if mounted else []
    block.UpdateProperties(FILESYSTEM, {'MountPoints': dbus.Array(points, signature='ay')})


def swap_image(device, image):
    '''Puts image on the loop device in the place of the one it holds. Under the tests' lock no
    other test takes the device in between, and the kernel lets the first image go only once
    whoever opened the device has closed it.'''
    with open(stick['swapLock'], 'a') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run(['losetup', '--detach', device], check=True)
        backing = f'/sys/block/{os.path.basename(device)}/loop/backing_file'
        deadline = time.monotonic() + 30
        while os.path.exists(backing) and time.monotonic() < deadline:
            time.sleep(0.02)
        subprocess.run(['losetup', device, image], check=True)


def open_device(block, mode, options):
    if stick.get('swapTo'):
        swap_image(stick['device'], stick.pop('swapTo'))
    answer = stick.get('authorization', 'yes')
    if answer == 'no':
        fail('NotAuthorized', 'Not authorized to perform operation')
    if answer == 'dismissed':
        fail('NotAuthorizedDismissed', 'The authentication dialog was dismissed')
    flags = int(options.get('flags', 0))
    if flags & ~ALLOWED_FLAGS:
        fail('OptionNotPermitted', f'Unsupported flags: {flags:#x}')
    access = {'r': os.O_RDONLY, 'w': os.O_WRONLY, 'rw': os.O_RDWR}.get(str(mode))
    if access is None:
        fail('Failed', f'Unknown mode "{mode}"')
    # The stick is only mounted in name, so the kernel would grant the claim; the real service
    # would not while the volume is mounted.
    if flags & os.O_EXCL and is_mounted(block):
        fail('Failed', f'Error opening device {stick["device"]}: Device or resource busy')
    if flags & os.O_DIRECT and stick.get('unbufferedRefused', False):
        fail('Failed', f'Error opening device {stick["device"]}: Invalid argument')
    try:
        fd = os.open(stick['device'], access | flags | os.O_CLOEXEC)
    except OSError as error:
        fail('Failed', f'Error opening device {stick["device"]}: {error.strerror}')
    handed_out = dbus.types.UnixFd(fd)
    os.close(fd)
    return handed_out


def refuse_if_asked(method):
    if method in stick.get('refused', []):
        fail('NotAuthorized', 'Not authorized to perform operation')


def refuse_if_mounted(block, what):
    if is_mounted(block):
        fail('Failed', f"Cannot {what} vfat filesystem on /dev/{stick['name']} if mounted")


def check(block, _options):
    refuse_if_asked('Check')
    refuse_if_mounted(block, 'check')
    time.sleep(stick.get('checkSeconds', 0))
    run = subprocess.run(['fsck.fat', '-n', stick['device']], capture_output=True, text=True)
    # fsck.fat's 1 says that it found something to mend; above that it could not look.
    if run.returncode > 1:
        fail('Failed', f"Error checking filesystem on /dev/{stick['name']}: {run.stdout}{run.stderr}")
    return dbus.Boolean(run.returncode == 0)


def repair(block, _options):
    refuse_if_asked('Repair')
    refuse_if_mounted(block, 'repair')
    run = subprocess.run(['fsck.fat', '-a', stick['device']], capture_output=True, text=True)
    # udisks 2.9 on Debian 12 fails the call for fsck.fat's 1 too, which says that it mended.
    if run.returncode != 0:
        fail('Failed', f"Error reparing filesystem on /dev/{stick['name']}: Process reported exit code "
             f"{run.returncode}: {run.stdout}{run.stderr}")
    return dbus.Boolean(True)


def power_off(block, _options):
    refuse_if_asked('PowerOff')
    if is_mounted(block):
        fail('Failed', f"The drive in use: Device /dev/{stick['name']} is mounted")


def unmount(block, _options):
    if not is_mounted(block):
        fail('NotMounted', f"Device `/dev/{stick['name']}' is not mounted")
    if stick.get('busy', False):
        fail('DeviceBusy', f"Error unmounting /dev/{stick['name']}: target is busy")
    set_mounted(block, False)


def mount(block, _options):
    if is_mounted(block):
        fail('AlreadyMounted', f"Device /dev/{stick['name']} is already mounted at `{stick['mountPath']}'.")
    set_mounted(block, True)
    return dbus.String(stick['mountPath'])


def rescan(block, _options):
    # Probes the volume afresh, as udev does after a change: a new FAT32 boot sector is seen.
    with open(stick['device'], 'rb') as device:
        boot = device.read(512)
    if boot[82:90] == b'FAT32   ':
        block.UpdateProperties(BLOCK, {'IdType': 'vfat', 'IdVersion': 'FAT32', 'IdLabel': ''})


def set_type(block, partition_type, _options):
    number = int(block.props[PARTITION]['Number'])
    with open(stick['partition']['diskImage'], 'r+b') as disk:
        disk.seek(0x1BE + 16 * (number - 1) + 4)
        disk.write(bytes([int(str(partition_type), 16)]))
    block.UpdateProperties(PARTITION, {'Type': dbus.String(partition_type)})


def add_object(mock, path, interface, properties):
    mock.AddObject(path, interface, properties, [])
    return mockobject.objects[path]


def load(mock, parameters):
    stick.update(parameters)
    with open(stick['device'], 'rb') as device:
        stick['size'] = device.seek(0, os.SEEK_END)
    name = stick['name']
    partition = stick.get('partition')
    disk_name = name.rstrip('0123456789') if partition else name
    disk_size = stick['size'] + (partition['offset'] if partition else 0)

    add_object(mock, MAIN_OBJ + '/Manager', MANAGER, {
        'Version': dbus.String('2.9.4'),
        'SupportedFilesystems': dbus.Array(['vfat', 'ext2', 'ext4'], signature='s'),
    })
    drive_path = MAIN_OBJ + '/drives/SanDisk_Cruzer_Blade_4C530001'
    drive = add_object(mock, drive_path, DRIVE, {
        'Vendor': dbus.String('SanDisk'),
        'Model': dbus.String('Cruzer Blade'),
        'Serial': dbus.String('4C530001'),
        'Id': dbus.String('SanDisk-Cruzer-Blade-4C530001'),
        'ConnectionBus': dbus.String('usb'),
        'Removable': dbus.Boolean(stick.get('removable', True)),
        'MediaRemovable': dbus.Boolean(True),
        'MediaAvailable': dbus.Boolean(True),
        'Ejectable': dbus.Boolean(True),
        'CanPowerOff': dbus.Boolean(stick.get('canPowerOff', True)),
        'Size': dbus.UInt64(disk_size),
        'SortKey': dbus.String('01hotplug/' + disk_name),
    })


    block_path = MAIN_OBJ + '/block_devices/' + name
    block = add_object(mock, block_path, BLOCK, {
        'Device': byte_string(stick['device']),
        'PreferredDevice': byte_string('/dev/' + name),
        'Symlinks': dbus.Array([byte_string('/dev/disk/by-label/' + stick['label'])], signature='ay'),
        'DeviceNumber': dbus.UInt64(stick.get('shownNumber') or stick['deviceNumber']),
        'Id': dbus.String('by-label-' + stick['label']),
        'Size': dbus.UInt64(stick['size']),
        'ReadOnly': dbus.Boolean(False),
        'Drive': dbus.ObjectPath(drive_path),
        'IdUsage': dbus.String('filesystem'),
        'IdType': dbus.String('vfat'),
        'IdVersion': dbus.String('FAT32'),
        'IdLabel': dbus.String(stick['label']),
        'IdUUID': dbus.String('4A1B-77C3'),
        'Configuration': dbus.Array([], signature='(sa{sv})'),
        'HintPartitionable': dbus.Boolean(not partition),
        'HintSystem': dbus.Boolean(False),
        'HintIgnore': dbus.Boolean(False),
        'HintAuto': dbus.Boolean(True),
        'UserspaceMountOptions': dbus.Array([], signature='s'),
    })
    block.AddMethods(BLOCK, [
        ('OpenDevice', 'sa{sv}', 'h', open_device),
        ('Rescan', 'a{sv}', '', rescan),
    ])
    mount_points = [byte_string(stick['mountPath'])] if stick.get('mounted', True) else []
    block.AddProperties(FILESYSTEM, {
        'MountPoints': dbus.Array(mount_points, signature='ay'),
        'Size': dbus.UInt64(stick['size']),
    })
    block.AddMethods(FILESYSTEM, [
        ('Unmount', 'a{sv}', '', unmount),
        ('Mount', 'a{sv}', 's', mount),
        ('Check', 'a{sv}', 'b', check),
        ('Repair', 'a{sv}', 'b', repair),
    ])
    drive.AddMethods(DRIVE, [('PowerOff', 'a{sv}', '', lambda _drive, options: power_off(block, options))])
    if not partition:
        return

    disk_path = MAIN_OBJ + '/block_devices/' + disk_name
    disk = add_object(mock, disk_path, BLOCK, {
        'Device': byte_string('/dev/' + disk_name),
        'DeviceNumber': dbus.UInt64(0),
        'Size': dbus.UInt64(disk_size),
        'Drive': dbus.ObjectPath(drive_path),
        'HintPartitionable': dbus.Boolean(True),
        'HintSystem': dbus.Boolean(False),
    })
    disk.AddProperties(PARTITION_TABLE, {
        'Type': dbus.String('dos'),
        'Partitions': dbus.Array([dbus.ObjectPath(block_path)], signature='o'),
    })
    block.AddProperties(PARTITION, {
        'Number': dbus.UInt32(partition['number']),
        'Offset': dbus.UInt64(partition['offset']),
        'Size': dbus.UInt64(stick['size']),
        'Type': dbus.String('0x07'),
        'Table': dbus.ObjectPath(disk_path),
        'IsContainer': dbus.Boolean(False),
        'IsContained': dbus.Boolean(False),
    })
    block.AddMethods(PARTITION, [('SetType', 'sa{sv}', '', set_type)])
