// SPDX-License-Identifier: MIT
// Ending the process with a message: fatal() for a failure of the
// installer itself, device_exit() for a device it can't or won't use,
// refuse_exit() for the other refusals before the erase.
#pragma once

// The program's name, basename of argv[0] as main sets it. write2mtd's
// device messages begin with it; fatal() does not use it.
extern const char *progname;

// Prints the message on standard error, flushes standard output, then
// exits with status -1 (255 as the parent sees it).
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A run refused before anything is erased, for a reason that is no
// device's: "NAME: " and the message on standard error, then status 1.
[[noreturn]] void refuse_exit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Every device set-up, refusal and erase failure ends here: "NAME: DEVICE: "
// and the message on standard error, then status 1.
[[noreturn]] void device_exit(const char *device_path, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
