// SPDX-License-Identifier: MIT
#include "protect.h"

#include <cstdint>
#include <sys/ioctl.h>

#include "../fwinstall/fatal.h"

static_assert(MEMISLOCKED == 0x80084D17, "MEMISLOCKED request code");

enum block_protection protection_of(int rc)
{
	if (rc < 0)
		return PROTECT_UNKNOWN;
	return rc > 0 ? PROTECT_LOCKED : PROTECT_NONE;
}

void refuse_locked_or_exit(int dev, const char *device_path, const char *label,
			   const struct mtd_info_user *info)
{
	// 64-bit, as the erase counts, so the last step can't wrap to 0.
	for (uint64_t start = 0; start < info->size; start += info->erasesize) {
		uint64_t left = info->size - start;
		struct erase_info_user block = {
			.start = (uint32_t)start,
			.length = left < info->erasesize ? (uint32_t)left : info->erasesize,
		};

		if (protection_of(ioctl(dev, MEMISLOCKED, &block)) == PROTECT_LOCKED)
			device_exit(device_path,
				    "partition %s is write-protected: erase block %llu at offset 0x%llx is locked\n",
				    label, (unsigned long long)(start / info->erasesize),
				    (unsigned long long)start);
	}
}
