// SPDX-License-Identifier: MIT
// How much memory a run may take for a copy of what it installs, as the
// kernel shows it now: the system's MemAvailable (/proc/meminfo) and,
// when the process is in a memory cgroup with a limit, what that limit
// leaves (cgroup v2: memory.max less memory.current of the cgroup
// /proc/self/cgroup names; v1: memory.limit_in_bytes less
// memory.usage_in_bytes). A copy charged beyond the cgroup's limit would
// not fail but have the process killed, so the smaller of the two counts.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes; -1 where the kernel does not say (no such file, no limit).
struct memory_room {
	int64_t available;	// MemAvailable
	int64_t cgroup;		// the cgroup's limit less its usage, at least 0
};

// MemAvailable of /proc/meminfo's text, in bytes, or -1.
int64_t meminfo_available(const char *text);
// The cgroup v2 path of /proc/self/cgroup's text (its "0::PATH" line)
// into path, or false.
bool cgroup2_path(const char *text, char *path, size_t size);
// The cgroup v1 memory controller's path ("N:...memory...:PATH"), or false.
bool cgroup1_memory_path(const char *text, char *path, size_t size);
// What a limit leaves: limit less usage (0 when usage is above it), or
// -1 for no limit ("max", or v1's huge number) or unreadable numbers.
int64_t cgroup_room(const char *limit_text, const char *usage_text);

// The smaller room that is known, or -1 when neither is.
int64_t room_of(const struct memory_room *r);

// Whether a copy of len bytes may be held: it takes at most half of the
// room (the rest stays for the device's other processes and the run's
// own page cache); a room that is not known holds nothing.
bool room_holds(const struct memory_room *r, int64_t len);

// What the kernel shows now.
struct memory_room read_memory_room(void);
