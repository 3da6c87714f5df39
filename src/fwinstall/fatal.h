// SPDX-License-Identifier: MIT
// Ending the process with a message: fatal() for a failure of the
// installer itself, device_exit() for a device it can't or won't use,
// refuse_exit() for the other refusals before the erase, and
// end_refusal_exit() for a refusal whose message its caller wrote.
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

// The end of a refusal before anything is erased whose message the
// caller has written on standard error (an image's, which names the
// image rather than the program): the line feed, standard output
// flushed, then status 1.
[[noreturn]] void end_refusal_exit(void);

// Every device set-up, refusal and erase failure ends here: "NAME: DEVICE: "
// and the message on standard error, then status 1.
[[noreturn]] void device_exit(const char *device_path, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
