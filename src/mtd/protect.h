// SPDX-License-Identifier: MIT
// Write protection: NOR chips lock erase blocks (CFI block lock bits,
// SPI NOR block-protect bits, a protection a boot loader left on), and
// an erase or write there fails part way, or reports success and changes
// nothing. The driver is asked (MEMISLOCKED) for every erase block of the
// partition before anything is erased; nothing is ever unlocked.
#pragma once

#include <mtd/mtd-user.h>

// What the driver's answer about one erase block says.
enum block_protection {
	PROTECT_NONE,		// not locked
	PROTECT_LOCKED,
	PROTECT_UNKNOWN,	// no answer: the driver has no lock support
				// (EOPNOTSUPP, ENOTTY, EINVAL) or failed
};

// The meaning of MEMISLOCKED's result: 1 (or more) locked, 0 not, and
// -1 (whatever the errno) no answer.
enum block_protection protection_of(int rc);

// Refuses (status 1) a partition with a locked erase block, naming label
// and the first such block. A block the driver does not answer for
// counts as not locked, as before the question was asked.
void refuse_locked_or_exit(int dev, const char *device_path, const char *label,
			   const struct mtd_info_user *info);
