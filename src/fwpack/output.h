// SPDX-License-Identifier: MIT
// fwpack's output goes to a temporary file beside the target, renamed
// over it only when complete, so the target is never half written.
#pragma once

// From now on a signal that would end fwpack first removes the temporary
// file, if there is one, and turns the terminal's echo back on if the
// passphrase prompt turned it off (echo.h). A signal ignored when fwpack started stays
// ignored.
void remove_temp_on_stop_signals(void);

enum { TEMP_OWNER_FAILED = -2 };

// A temporary file for target, or -1 (or TEMP_OWNER_FAILED) with errno.
// A new target gets the mode 0666 less the umask; one that replaces a
// regular file gets that file's mode, and its owner and group when root
// replaces it.
int open_temp(const char *target);

// The message for a failed open_temp(), with its errno: status 1.
int temp_failure(int r, const char *target);

// Closes and removes the temporary file.
void discard_temp(int fd);

// Syncs and closes the temporary file, renames it over target and syncs
// the directory: 0, or 1 after a message (the temporary file removed).
int commit_temp(int fd, const char *target);
