// SPDX-License-Identifier: MIT
// fatal: report a failure of the installer itself and end the process.
#pragma once

// The program's name, basename of argv[0] as main sets it. write2mtd's
// device messages begin with it; fatal() does not use it.
extern const char *progname;

// Prints the message on standard error, flushes standard output, then
// exits with status -1 (255 as the parent sees it).
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
