// SPDX-License-Identifier: MIT
// Which device nodes are MTD devices: the installer writes only to its
// own and refuses a standard stream that is one; fwpack refuses to write
// to one at all.
#pragma once

#include <sys/types.h>

// Whether a file of this mode and device number is an MTD device node,
// character or block.
bool is_mtd_node(mode_t mode, dev_t rdev);
