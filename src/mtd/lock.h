// SPDX-License-Identifier: MIT
// One installer at a time on any byte of the flash (lock.cpp says how).
#pragma once

#include <climits>
#include <sys/types.h>

#include "sharing.h"

// What kept a lock out: a write lock (F_WRLCK: another run, or another
// process that can write the device) or only read locks (F_RDLCK), on
// which node, and by which process when the kernel says (a process's
// own lock; an open file description's has none: 0).
struct lock_conflict {
	short type;
	pid_t pid;
	char name[PATH_MAX];
};

// Takes the lock of the set's target, opened as dev, and looks for
// another run's on every other member: 0, 1 when a lock is in the way
// (why says whose), or -1 with errno set (ENOSYS when the kernel has
// neither file locks nor AF_UNIX sockets).
int lock_mtd(int dev, const struct shared_set *set, struct lock_conflict *why);

// How a lock went.
enum lock_outcome { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };

// The write lock on dev's open description, then on each of the names
// that is another node of the same character device, in the order
// given; absent names and other files are passed over. The descriptors
// opened for the names stay open: they are the locks. Busy (why, when
// not null, says what was in the way) or an error (errno set) stops at
// that name; missing when the kernel has no file locks.
enum lock_outcome lock_names(int dev, const char *const names[], int count,
			     struct lock_conflict *why);
// Whether a write lock is on any of the names that is a character node
// of device rdev (absent names and other files are passed over): busy
// (why says where), held when none is, or an error (errno set).
enum lock_outcome probe_names(const char *const names[], int count, dev_t rdev,
			      struct lock_conflict *why);

// The stand-in for a kernel without file locks: an abstract AF_UNIX
// socket "fwinstall-mtd-MAJOR:MINOR" bound and kept open.
enum lock_outcome lock_socket(dev_t rdev);
// Whether that socket's name is bound: it is bound and let go at once.
enum lock_outcome probe_socket(dev_t rdev);

// What a failed F_OFD_SETLK means (0 for success), given what
// F_OFD_GETLK answered after it (its errno, or 0 and the type it found).
enum lock_outcome file_lock_result(int setlk_err, int getlk_err, int getlk_type);
// What kept a write lock out, from the type F_OFD_GETLK found asked for
// any lock (any_type) and asked for a write lock only (write_type, which
// sees no read lock): a write lock when either found one.
short conflict_type(short any_type, short write_type);
// What a bind of the socket means (0 for success).
enum lock_outcome socket_lock_result(int bind_err);
