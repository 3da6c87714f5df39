// SPDX-License-Identifier: MIT
// The mount namespaces of the system, as /proc shows them: each process's
// /proc/PID/ns/mnt names its namespace by that file's device and inode,
// so one process per namespace tells every mount there
// (/proc/PID/mountinfo). A namespace that no process is in any more (kept
// only by a bind mount of its nsfs file) has no mountinfo to read, and
// processes this user may not inspect (another user's, for one not root)
// show nothing.
#pragma once

#include <sys/types.h>

struct mount_ns {
	dev_t dev;
	ino_t ino;
	int pid;	// one process in it: the first /proc lists
};

struct ns_list {
	struct mount_ns *ns;
	int count, cap;
};

// Adds the namespace (dev, ino) with process pid, unless it is there:
// true when it was added.
bool ns_list_add(struct ns_list *list, dev_t dev, ino_t ino, int pid);
void ns_list_free(struct ns_list *list);

// Every mount namespace but the process's own, from /proc.
void read_other_mount_namespaces(struct ns_list *list);

// The command name of process pid (/proc/PID/comm, without its newline),
// or "?" when it is gone.
void process_name(int pid, char *name, size_t size);
