// SPDX-License-Identifier: MIT
#include "memroom.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysfs.h"

// Turns kernel text files into two byte counts and judges a copy's length against the smaller.
// read_memory_room() gathers the counts: it reads each file into a buffer and hands the text to
// parsers that touch no file themselves. A -1 means unknown from the parsers up to room_of(), so
// smaller_room() has to pass over it instead of taking it as the minimum.
int64_t meminfo_available(const char *text)
{
	static const char key[] = "MemAvailable:";
	const char *at = strstr(text, key);
	char *end;

	if (!at)
		return -1;
	// strtoull() sets errno on overflow but never clears it, so an older error would spoil a good
	// number.
	errno = 0;
	unsigned long long kib = strtoull(at + sizeof key - 1, &end, 10);
	// An end still at the start means no digits were found; the last test keeps the multiplication
	// by 1024 within int64_t.
	if (errno || end == at + sizeof key - 1 || strncmp(end, " kB", 3) != 0 ||
	    kib > INT64_MAX / 1024)
		return -1;
	return (int64_t)kib * 1024;
}

// Whether the controllers field of a line names the memory controller
// (v1) or is empty on hierarchy 0 (v2).
static bool line_matches(const char *id, const char *controllers, bool v2)
{
	if (v2)
		return strcmp(id, "0") == 0 && controllers[0] == '\0';
	for (const char *w = controllers; *w;) {
		size_t n = strcspn(w, ",");
		// The length is compared too, so a longer name that merely begins with "memory" does not
		// match. In "cpu,memory" the first name has n 3, w moves on by 4, and the second matches.
		if (n == 6 && strncmp(w, "memory", 6) == 0)
			return true;
		w += n + (w[n] == ',');
	}
	return false;
}

// The PATH of the first line "ID:CONTROLLERS:PATH" of text that matches.
static bool cgroup_line_path(const char *text, bool v2, char *path, size_t size)
{
	char line[4096];

	for (const char *at = text; *at;) {
		size_t n = strcspn(at, "\n");
		// A line too long for the buffer is skipped whole, never matched in part.
		if (n < sizeof line) {
			memcpy(line, at, n);
			line[n] = '\0';
			char *c1 = strchr(line, ':');
			char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
			if (c2) {
				*c1 = *c2 = '\0';
				// Only the first two colons split the line, so the path may contain more. An empty
				// path, or one that would be truncated, does not count and the search goes on.
				if (line_matches(line, c1 + 1, v2) && c2[1] &&
				    (size_t)snprintf(path, size, "%s", c2 + 1) < size)
					return true;
			}
		}
		at += n + (at[n] == '\n');
	}
	return false;
}

bool cgroup2_path(const char *text, char *path, size_t size)
{
	return cgroup_line_path(text, true, path, size);
}

bool cgroup1_memory_path(const char *text, char *path, size_t size)
{
	return cgroup_line_path(text, false, path, size);
}

// v1 reports no limit as a page-rounded LLONG_MAX.
enum : int64_t { NO_LIMIT_ABOVE = INT64_C(1) << 60 };

int64_t cgroup_room(const char *limit_text, const char *usage_text)
{
	long long limit, usage;

	if (strncmp(limit_text, "max", 3) == 0 || !parse_number_line(limit_text, &limit) ||
	    !parse_number_line(usage_text, &usage) || limit < 0 || usage < 0 ||
	    limit >= NO_LIMIT_ABOVE)
		return -1;
	// Usage 130 under a limit of 100 gives 0, as -30 would read as unknown.
	return usage >= limit ? 0 : (int64_t)(limit - usage);
}

static int64_t smaller_room(int64_t a, int64_t b)
{
	if (a < 0)
		return b;
	return b < 0 || a < b ? a : b;
}

int64_t room_of(const struct memory_room *r)
{
	return smaller_room(r->available, r->cgroup);
}

bool room_holds(const struct memory_room *r, int64_t len)
{
	int64_t room = room_of(r);

	// Halving the room avoids the overflow that doubling len could cause. With a room of 7 bytes,
	// 3 fit and 4 do not.
	return room >= 0 && len <= room / 2;
}

static bool read_text(const char *path, char *buf, size_t size)
{
	FILE *f = fopen(path, "re");

	if (!f)
		return false;
	size_t n = fread(buf, 1, size - 1, f);
	fclose(f);
	buf[n] = '\0';
	return n > 0;
}

// The room a cgroup's limit leaves: the directory's two files.
static int64_t room_in(const char *dir, const char *limit, const char *usage)
{
	char path[4096 + 64], l[64], u[64];

	snprintf(path, sizeof path, "%s/%s", dir, limit);
	if (!read_line(path, l, sizeof l))
		return -1;
	snprintf(path, sizeof path, "%s/%s", dir, usage);
	if (!read_line(path, u, sizeof u))
		return -1;
	return cgroup_room(l, u);
}

// The tightest room of the cgroup at root + cg and each cgroup above it:
// a parent's limit holds its children too.
static int64_t room_up(const char *root, char *cg, const char *limit, const char *usage)
{
	char dir[4096];
	int64_t room = -1;

	for (;;) {
		snprintf(dir, sizeof dir, "%s%s", root, cg);
		room = smaller_room(room, room_in(dir, limit, usage));
		// Shortens the caller's cg in place: "/a/b" is read, then "/a", whose only slash is its
		// first character, which ends the climb.
		char *slash = strrchr(cg, '/');
		if (!slash || slash == cg)
			return room;
		*slash = '\0';
	}
}

struct memory_room read_memory_room(void)
{
	// Both files share this buffer, so meminfo must be parsed before the cgroup text overwrites
	// it.
	static char text[8192];
	char cg[2048];
	struct memory_room r = { -1, -1 };

	if (read_text("/proc/meminfo", text, sizeof text))
		r.available = meminfo_available(text);
	if (!read_text("/proc/self/cgroup", text, sizeof text))
		return r;
	if (cgroup2_path(text, cg, sizeof cg))
		r.cgroup = room_up("/sys/fs/cgroup", cg, "memory.max", "memory.current");
	// Version 1 is tried only when version 2 gave no number; cg is filled afresh, since room_up()
	// may have cut it.
	if (r.cgroup < 0 && cgroup1_memory_path(text, cg, sizeof cg))
		r.cgroup = room_up("/sys/fs/cgroup/memory", cg, "memory.limit_in_bytes",
				   "memory.usage_in_bytes");
	return r;
}
