// SPDX-License-Identifier: MIT
// The mount table as /proc/self/mountinfo shows it: one mount a line,
// "ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE
// SOURCE SUPER_OPTIONS", blanks and other odd bytes in a field written
// as a backslash and three octal digits.
#include "mountinfo.h"

#include <cstdlib>
#include <cstring>

#include "../sysfs.h"

enum { MOUNTINFO_MAX_FIELDS = 64 };

// Undoes the \ooo escapes of a field, in place.
static void unescape(char *s)
{
	char *out = s;

	for (; *s; s++) {
		if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' &&
		    s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
			*out++ = (char)((s[1] - '0') << 6 | (s[2] - '0') << 3 | (s[3] - '0'));
			s += 3;
		} else {
			*out++ = *s;
		}
	}
	*out = '\0';
}

// Splits a line at blanks; returns the number of fields.
static int split_fields(char *line, char *fields[MOUNTINFO_MAX_FIELDS])
{
	int n = 0;
	char *save = nullptr;

	for (char *f = strtok_r(line, " \n", &save); f && n < MOUNTINFO_MAX_FIELDS;
	     f = strtok_r(nullptr, " \n", &save))
		fields[n++] = f;
	return n;
}

// The source field: the second after the "-" that ends the optional ones.
static char *source_field(char *fields[], int n)
{
	for (int i = 6; i + 2 < n; i++)
		if (strcmp(fields[i], "-") == 0)
			return fields[i + 2];
	return nullptr;
}

// Whether a mount source names member m.
static bool names_member(const char *source, const struct shared_mtd *m)
{
	char name[sizeof "/dev/mtdblock-2147483648"];

	if (strncmp(source, "mtd:", 4) == 0 && strcmp(source + 4, m->name) == 0)
		return true;
	snprintf(name, sizeof name, "mtd%d", m->index);
	if (strcmp(source, name) == 0)
		return true;
	snprintf(name, sizeof name, "/dev/mtdblock%d", m->index);
	return strcmp(source, name) == 0;
}

static bool from_set(char *fields[], int n, const struct shared_set *set)
{
	dev_t dev;

	if (n > 2 && parse_dev_line(fields[2], &dev) && set_has_block(set, dev))
		return true;
	char *source = source_field(fields, n);
	if (!source)
		return false;
	unescape(source);
	for (int i = 0; i < set->mtd_count; i++)
		if (names_member(source, &set->mtd[i]))
			return true;
	return false;
}

bool scan_mountinfo(FILE *mountinfo, const struct shared_set *set, char *mount_point,
		    size_t size)
{
	char *line = nullptr, *fields[MOUNTINFO_MAX_FIELDS];
	size_t cap = 0;
	bool found = false;

	while (!found && getline(&line, &cap, mountinfo) >= 0) {
		int n = split_fields(line, fields);

		found = n > 4 && from_set(fields, n, set);
		// The mount point stays as mountinfo writes it: a newline or a
		// blank in it can't split or fake the message it goes into.
		if (found)
			snprintf(mount_point, size, "%s", fields[4]);
	}
	free(line);
	return found;
}
