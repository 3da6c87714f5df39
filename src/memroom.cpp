// SPDX-License-Identifier: MIT
#include "memroom.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysfs.h"

int64_t meminfo_available(const char *text)
{
	const char *at = strstr(text, "MemAvailable:");
	unsigned long long kib;

	if (!at || sscanf(at, "MemAvailable: %llu kB", &kib) != 1 || kib > INT64_MAX / 1024)
		return -1;
	return (int64_t)kib * 1024;
}

// The PATH of the first line of text whose controllers field satisfies
// match: lines "ID:CONTROLLERS:PATH".
static bool cgroup_line_path(const char *text, bool v2, char *path, size_t size)
{
	for (const char *line = text; line && *line;) {
		const char *end = strchr(line, '\n');
		size_t n = end ? (size_t)(end - line) : strlen(line);
		const char *c1 = (const char *)memchr(line, ':', n);
		const char *c2 = c1 ? (const char *)memchr(c1 + 1, ':', n - (size_t)(c1 + 1 - line))
				    : nullptr;

		if (c2) {
			size_t clen = (size_t)(c2 - c1 - 1);
			bool hit = false;
			if (v2)
				hit = clen == 0 && c1 - line == 1 && line[0] == '0';
			else
				for (const char *w = c1 + 1; w < c2;) {
					const char *comma = (const char *)memchr(w, ',', (size_t)(c2 - w));
					const char *wend = comma ? comma : c2;
					hit = hit || (wend - w == 6 && memcmp(w, "memory", 6) == 0);
					w = wend + 1;
				}
			size_t plen = n - (size_t)(c2 + 1 - line);
			if (hit && plen > 0 && plen < size) {
				memcpy(path, c2 + 1, plen);
				path[plen] = '\0';
				return true;
			}
		}
		line = end ? end + 1 : nullptr;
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
		char *slash = strrchr(cg, '/');
		if (!slash || slash == cg)
			return room;
		*slash = '\0';
	}
}

struct memory_room read_memory_room(void)
{
	static char text[8192];
	char cg[2048];
	struct memory_room r = { -1, -1 };

	if (read_text("/proc/meminfo", text, sizeof text))
		r.available = meminfo_available(text);
	if (!read_text("/proc/self/cgroup", text, sizeof text))
		return r;
	if (cgroup2_path(text, cg, sizeof cg))
		r.cgroup = room_up("/sys/fs/cgroup", cg, "memory.max", "memory.current");
	if (r.cgroup < 0 && cgroup1_memory_path(text, cg, sizeof cg))
		r.cgroup = room_up("/sys/fs/cgroup/memory", cg, "memory.limit_in_bytes",
				   "memory.usage_in_bytes");
	return r;
}
