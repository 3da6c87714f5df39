// SPDX-License-Identifier: MIT
#include "trust.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

enum trust_verdict trust_of(const struct trust_stat *st, uid_t self, bool ancestor,
			    enum trust_kind kind)
{
	bool dir = S_ISDIR(st->mode);

	if ((ancestor || kind == TRUST_DIRECTORY) && !dir)
		return TRUST_NOT_DIRECTORY;
	if (!ancestor && kind == TRUST_FILE && !S_ISREG(st->mode))
		return TRUST_NOT_REGULAR;
	if (st->uid != 0 && st->uid != self)
		return TRUST_OWNER;
	// Above the path, the sticky bit keeps others from renaming or
	// removing entries they do not own; in the path itself it would
	// still let them add one.
	if (ancestor && (st->mode & S_ISVTX))
		return TRUST_OK;
	if (st->mode & S_IWGRP)
		return TRUST_GROUP_WRITABLE;
	if (st->mode & S_IWOTH)
		return TRUST_OTHER_WRITABLE;
	return TRUST_OK;
}

enum trust_verdict chain_trust(const struct trust_stat *chain, int n, bool exists,
			       uid_t self, enum trust_kind kind, int *bad)
{
	for (int i = 0; i < n; i++) {
		enum trust_verdict v = trust_of(&chain[i], self, !exists || i < n - 1, kind);

		if (v != TRUST_OK) {
			*bad = i;
			return v;
		}
	}
	return TRUST_OK;
}

// The path of step i of an absolute path's lookup: "/", then one
// component more each step. Returns false past the last component.
static bool step_path(const char *path, int i, char *out, size_t size)
{
	size_t n = 1;

	for (int k = 0; k < i; k++) {
		while (path[n] == '/')
			n++;
		if (!path[n])
			return false;
		n += strcspn(path + n, "/");
	}
	snprintf(out, size, "%.*s", (int)n, path);
	return true;
}

static int count_steps(const char *path)
{
	char step[PATH_MAX];
	int n = 0;

	while (step_path(path, n, step, sizeof step))
		n++;
	return n;
}

static enum trust_verdict fail(struct trust_failure *why, enum trust_verdict v,
			       const char *step, uid_t owner, int error)
{
	why->verdict = v;
	snprintf(why->step, sizeof why->step, "%s", step);
	why->owner = owner;
	why->error = error;
	return v;
}

// Stats and judges every step of path's lookup; a step that does not
// exist ends it with *absent set (unless must_exist). With lstat, a
// symbolic link is no step: its own mode means nothing, the directory
// that holds it is judged, and where it leads is judged by the real
// path's lookup.
static enum trust_verdict judge_lookup(const char *path, enum trust_kind kind, uid_t self,
				       bool must_exist, bool literal, bool *absent,
				       struct trust_failure *why)
{
	char step[PATH_MAX];
	int steps = count_steps(path), n = 0, error = 0, bad = -1, i = 0;
	struct trust_stat *chain = (struct trust_stat *)malloc(sizeof *chain * (size_t)steps);
	int *at = (int *)malloc(sizeof *at * (size_t)steps);

	if (!chain || !at) {
		free(chain);
		free(at);
		return fail(why, TRUST_UNREADABLE, path, 0, ENOMEM);
	}
	for (; i < steps; i++) {
		struct stat st;

		step_path(path, i, step, sizeof step);
		if ((literal ? lstat(step, &st) : stat(step, &st)) < 0) {
			error = errno;
			break;
		}
		if (literal && S_ISLNK(st.st_mode))
			continue;
		at[n] = i;
		chain[n++] = { st.st_mode, st.st_uid };
	}
	*absent = error == ENOENT && !must_exist;
	bool last_is_link = i == steps && (n == 0 || at[n - 1] != steps - 1);
	enum trust_verdict v = chain_trust(chain, n, i == steps && !last_is_link, self, kind, &bad);
	if (v != TRUST_OK) {
		step_path(path, at[bad], step, sizeof step);
		v = fail(why, v, step, chain[bad].uid, 0);
	} else if (error && !*absent) {
		v = fail(why, TRUST_UNREADABLE, step, 0, error);
	}
	free(chain);
	free(at);
	return v;
}

enum trust_verdict check_trust(const char *path, enum trust_kind kind, uid_t self,
			       bool *absent, struct trust_failure *why)
{
	char real[PATH_MAX], cwd[PATH_MAX], whole[PATH_MAX];

	*why = {};
	// A relative path is looked up from the working directory.
	if (path[0] != '/') {
		if (!getcwd(cwd, sizeof cwd))
			return fail(why, TRUST_UNREADABLE, ".", 0, errno);
		if ((size_t)snprintf(whole, sizeof whole, "%s/%s", cwd, path) >= sizeof whole)
			return fail(why, TRUST_UNREADABLE, path, 0, ENAMETOOLONG);
		path = whole;
	}
	enum trust_verdict v = judge_lookup(path, kind, self, false, true, absent, why);
	if (v != TRUST_OK || *absent)
		return v;
	if (!realpath(path, real))
		return fail(why, TRUST_UNREADABLE, path, 0, errno);
	bool gone;
	return judge_lookup(real, kind, self, true, false, &gone, why);
}

void print_trust_refusal(FILE *out, const char *path, uid_t self,
			 const struct trust_failure *why)
{
	fprintf(out, "can't trust %s: ", path);
	switch (why->verdict) {
	case TRUST_OK:
		break;
	case TRUST_OWNER:
		fprintf(out, "%s is owned by uid %u, not root", why->step, (unsigned)why->owner);
		if (self != 0)
			fprintf(out, " nor uid %u", (unsigned)self);
		break;
	case TRUST_GROUP_WRITABLE:
		fprintf(out, "%s is writable by its group", why->step);
		break;
	case TRUST_OTHER_WRITABLE:
		fprintf(out, "%s is writable by others", why->step);
		break;
	case TRUST_NOT_DIRECTORY:
		fprintf(out, "%s is not a directory", why->step);
		break;
	case TRUST_NOT_REGULAR:
		fprintf(out, "%s is not a regular file", why->step);
		break;
	case TRUST_UNREADABLE:
		fprintf(out, "%s: %s", why->step, strerror(why->error));
		break;
	}
}
