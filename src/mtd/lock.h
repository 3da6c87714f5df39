// SPDX-License-Identifier: MIT
// One installer at a time on any byte of the flash (lock.cpp says how).
#pragma once

#include <sys/types.h>

#include "sharing.h"

// Takes the lock of the set's target, opened as dev, and looks for
// another run's on every other member: 0, 1 when a lock is in the way,
// or -1 with errno set (ENOSYS when the kernel has neither file locks
// nor AF_UNIX sockets).
int lock_mtd(int dev, const struct shared_set *set);

// How a lock went.
enum lock_outcome { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };

// The write lock on dev's open description, then on each of the names
// that is another node of the same character device, in the order
// given; absent names and other files are passed over. The descriptors
// opened for the names stay open: they are the locks. Busy or an error
// (errno set) stops at that name; missing when the kernel has no file
// locks.
enum lock_outcome lock_names(int dev, const char *const names[], int count);
// Whether a write lock is on any of the names that is a character node
// of device rdev (absent names and other files are passed over): busy,
// held when none is, or an error (errno set).
enum lock_outcome probe_names(const char *const names[], int count, dev_t rdev);

// The stand-in for a kernel without file locks: an abstract AF_UNIX
// socket "fwinstall-mtd-MAJOR:MINOR" bound and kept open.
enum lock_outcome lock_socket(dev_t rdev);
// Whether that socket's name is bound: it is bound and let go at once.
enum lock_outcome probe_socket(dev_t rdev);

// What a failed F_OFD_SETLK means (0 for success), given what
// F_OFD_GETLK answered after it (its errno, or 0 and the type it found).
enum lock_outcome file_lock_result(int setlk_err, int getlk_err, int getlk_type);
// What a bind of the socket means (0 for success).
enum lock_outcome socket_lock_result(int bind_err);
