// SPDX-License-Identifier: MIT
// Progress a program can read: with a progress descriptor (runopts.h),
// the erase, the copy and the read-back each write lines "PHASE DONE
// TOTAL" to it as they go (erase blocks for the erase, bytes for the
// copy and the read-back), each with one write(2), so a reader sees it
// at once. The last line of a phase has DONE equal to TOTAL. Like the
// dots, it is best effort: a failed write is not an error, and a line the
// descriptor can't take at once (a reader that fell behind) is dropped
// whole rather than waited for (lineout.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum progress_phase { PROGRESS_ERASE, PROGRESS_WRITE, PROGRESS_VERIFY };

// The line for a phase, with its line feed, in buf (size bytes): its
// length, or -1 when it does not fit.
int progress_line(char *buf, size_t size, enum progress_phase phase,
		  uint64_t done, uint64_t total);

// Writes the line to descriptor fd, open for writing; with fd -1 (no
// progress descriptor), nothing.
void report_progress(int fd, enum progress_phase phase, uint64_t done, uint64_t total);
