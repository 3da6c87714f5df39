// SPDX-License-Identifier: MIT
// Which device nodes are MTD devices, and which MTD device a node is:
// the installer writes only to its own and refuses a standard stream
// that is one; fwpack refuses to write to one at all.
#pragma once

#include <sys/types.h>

// Whether a file of this mode and device number is an MTD device node,
// character or block.
bool is_mtd_node(mode_t mode, dev_t rdev);
// The N of MTD device N's nodes, or -1 for any other file: character
// minors 2N (read-write) and 2N + 1 (read-only), block (mtdblock) minor N.
int mtd_node_index(mode_t mode, dev_t rdev);
// The number of MTD device N's read-write character node.
dev_t mtd_char_dev(int mtd_index);
// Whether a file of this mode and device number is a node of MTD device
// mtd_index: its character node of either minor, or its mtdblock.
bool is_own_node(mode_t mode, dev_t rdev, int mtd_index);
