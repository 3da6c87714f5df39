// SPDX-License-Identifier: MIT
#include "mountns.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "../grow.h"
#include "../sysfs.h"

bool ns_list_add(struct ns_list *list, dev_t dev, ino_t ino, int pid)
{
	for (int i = 0; i < list->count; i++)
		if (list->ns[i].dev == dev && list->ns[i].ino == ino)
			return false;
	list->ns = (struct mount_ns *)grow_array(list->ns, sizeof *list->ns, list->count,
						 &list->cap, 16);
	list->ns[list->count++] = { dev, ino, pid };
	return true;
}

void ns_list_free(struct ns_list *list)
{
	free(list->ns);
	*list = {};
}

void read_other_mount_namespaces(struct ns_list *list)
{
	struct stat own;
	DIR *proc = opendir("/proc");

	*list = {};
	if (!proc || stat("/proc/self/ns/mnt", &own) < 0) {
		if (proc)
			closedir(proc);
		return;		// no /proc: nothing can be known
	}
	for (struct dirent *e; (e = readdir(proc));) {
		char path[64];
		struct stat st;
		int pid = name_number(e->d_name, "");

		if (pid <= 0)
			continue;
		snprintf(path, sizeof path, "/proc/%d/ns/mnt", pid);
		if (stat(path, &st) < 0 || (st.st_dev == own.st_dev && st.st_ino == own.st_ino))
			continue;	// gone, not ours to see, or our own
		ns_list_add(list, st.st_dev, st.st_ino, pid);
	}
	closedir(proc);
}

void process_name(int pid, char *name, size_t size)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/comm", pid);
	if (!read_line(path, name, size)) {
		snprintf(name, size, "?");
		return;
	}
	name[strcspn(name, "\n")] = '\0';
	// A name is the process's to choose: no control byte of it reaches
	// the message.
	for (char *c = name; *c; c++)
		if ((unsigned char)*c < 0x20 || *c == 0x7f)
			*c = '?';
}
