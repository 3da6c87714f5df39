// fatal: report a failure of the installer itself and end the process.
#pragma once

// Name shown in front of device messages; main sets it from argv[0].
extern const char *progname;

// Prints the message on standard error, flushes standard output, then
// exits with status -1 (255 as the parent sees it).
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
