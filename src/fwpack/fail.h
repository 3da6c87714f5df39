// SPDX-License-Identifier: MIT
// fwpack's failure messages: each is one line on standard error that
// begins "fwpack: ", and the command ends with status 1.
#pragma once

// Prints "fwpack: MESSAGE" and a line feed; returns 1.
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "fwpack: read error on NAME: WHY" and a line feed; returns 1.
int fail_read(const char *name, const char *why);

// The end of a message begun on standard error with "fwpack: ": the line
// feed; returns 1.
int fail_end(void);
