// SPDX-License-Identifier: MIT
// An MTD device as sysfs would show it, made up for the sharing and guard
// tests: its index, parent (-1: none), whether it has an offset, where it
// lies, its parent device when that is no MTD device, its name.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mtd/sharing.h"

inline struct mtd_place place(int index, int parent, bool partition, uint64_t offset,
			      uint64_t size, const char *host, const char *name = "")
{
	struct mtd_place p = {};

	p.index = index;
	p.parent = parent;
	p.partition = partition;
	p.offset = offset;
	p.size = size;
	snprintf(p.host, sizeof p.host, "%s", host);
	snprintf(p.name, sizeof p.name, "%s", name);
	return p;
}
