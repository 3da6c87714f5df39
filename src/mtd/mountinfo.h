// SPDX-License-Identifier: MIT
// The mount table as /proc/self/mountinfo shows it, for the question
// whether a file system is mounted from a device of the shared set.
#pragma once

#include <cstddef>
#include <cstdio>

#include "sharing.h"

// Whether a /proc/self/mountinfo stream shows a filesystem mounted from
// a device of the set: its device field one of the set's block devices
// (mtdblock N as 31:N, which MTD filesystems report too, or a device
// stacked on one), or its source mtd:LABEL, mtdN or /dev/mtdblockN of
// a member. The first such mount point, escaped as mountinfo writes it
// (a blank \040, a newline \012), is put in mount_point.
bool scan_mountinfo(FILE *mountinfo, const struct shared_set *set, char *mount_point,
		    size_t size);
