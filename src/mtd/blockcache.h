// SPDX-License-Identifier: MIT
// The mtdblock nodes of the shared set, held for the run, their caches
// written out and dropped around the install (blockcache.cpp says why).
#pragma once

#include <sys/types.h>

// Holds an MTD device's mtdblock node open exclusively for the run,
// beside any held before: held, none (no such node, not block device
// 31:N, or it can't be opened: nothing to flush) or exclusive (EBUSY: a
// mount or another O_EXCL opener has it).
enum block_hold { BLOCK_HELD, BLOCK_NONE, BLOCK_EXCLUSIVE };
enum block_hold hold_mtdblock(int mtd_index);
// The same for any node that must be block device want.
enum block_hold hold_block_node(const char *path, dev_t want);
// What the exclusive open's errno (0 for success) means.
enum block_hold block_open_result(int open_err);
// Writes each held node's caches out (its dirty pages, then the mtdblock
// driver's erase-block cache) and drops its clean pages: before the erase.
void flush_held_blocks(void);
// Drops the held nodes' clean pages again (after the install), so that
// a reader that kept one open reads what the flash now holds.
void invalidate_held_blocks(void);
// Closes the held nodes: others may open them exclusively again.
void release_held_blocks(void);
