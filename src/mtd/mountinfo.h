// SPDX-License-Identifier: MIT
// The mount table as /proc/self/mountinfo shows it, for the question
// whether a file system is mounted from a device.
#pragma once

#include <cstddef>
#include <cstdio>

// Whether a /proc/self/mountinfo stream shows a filesystem mounted from
// device mtd_index: device field 31:N (mtdblock N, which MTD filesystems
// report too), or source mtd:LABEL, mtdN or /dev/mtdblockN. The first
// such mount point, escaped as mountinfo writes it (a blank \040, a
// newline \012), is put in mount_point.
bool scan_mountinfo(FILE *mountinfo, int mtd_index, const char *label,
		    char *mount_point, size_t size);
