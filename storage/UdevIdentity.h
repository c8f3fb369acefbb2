#pragma once

#include "DriveIdentity.h"
#include "UdevHandles.h"

// The identity of a block device (a disk or a partition, whose disk's sequence number it takes).
DriveIdentity IdentityOf(udev_device* device);
