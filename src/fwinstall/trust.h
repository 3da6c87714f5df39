// SPDX-License-Identifier: MIT
// Whether a file that decides what gets installed (the key directory,
// its keys, the device's own settings next to them) is safe from every
// user but root and the one fwinstall runs as: sshd's StrictModes rule.
// Such a file, and every directory its lookup passes through, must be
// owned by root or by that user and not be writable by its group or by
// others; a directory above it that is writable by others passes only
// with its sticky bit (/tmp, a tmpfs mounted on /etc), as then nobody
// else can rename or remove what root or that user put there. What
// stat(2) shows is judged (a symbolic link by its target), so a file is
// trusted when nobody else could have put it there or changed it.
#pragma once

#include <climits>
#include <cstdio>
#include <sys/types.h>

enum trust_verdict {
	TRUST_OK,
	TRUST_OWNER,		// owned by neither root nor the running user
	TRUST_GROUP_WRITABLE,
	TRUST_OTHER_WRITABLE,
	TRUST_NOT_DIRECTORY,	// a directory above, or one that must be
	TRUST_NOT_REGULAR,	// a file that must be a regular file
	TRUST_UNREADABLE,	// stat(2) or realpath(3) failed: errno in why
};

// What the path itself must be.
enum trust_kind { TRUST_DIRECTORY, TRUST_FILE };

// One step of a lookup as stat(2) shows it.
struct trust_stat {
	mode_t mode;
	uid_t uid;
};

// The rule for one step: a directory above the path (ancestor), or the
// path itself, of kind; self is the running user (its effective uid).
enum trust_verdict trust_of(const struct trust_stat *st, uid_t self, bool ancestor,
			    enum trust_kind kind);

// The rule for a lookup of n steps, "/" first and the path itself last
// (a path that does not exist: only the directories above it, with
// exists false). TRUST_OK, or the verdict of the first step that fails
// it and its index in *bad.
enum trust_verdict chain_trust(const struct trust_stat *chain, int n, bool exists,
			       uid_t self, enum trust_kind kind, int *bad);

// Why a path is not trusted: the step that fails and what it is.
struct trust_failure {
	enum trust_verdict verdict;
	char step[PATH_MAX];	// the file or directory that fails the rule
	uid_t owner;		// its owner (TRUST_OWNER)
	int error;		// errno (TRUST_UNREADABLE)
};

// Judges path (absolute) on the system as it is now: every directory of
// the path as given and, when it resolves elsewhere (a symbolic link on
// the way), every directory of where it leads, then the path itself.
// A path that does not exist sets *absent and is judged by the
// directories above it that do, as whoever can change those could have
// removed it. TRUST_OK, or the first failure in *why.
enum trust_verdict check_trust(const char *path, enum trust_kind kind, uid_t self,
			       bool *absent, struct trust_failure *why);

// "can't trust PATH: STEP is writable by others" and the like, without
// a line end.
void print_trust_refusal(FILE *out, const char *path, uid_t self,
			 const struct trust_failure *why);
