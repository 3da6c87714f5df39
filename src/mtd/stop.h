// SPDX-License-Identifier: MIT
// How a run that is stopped after the erase began ends.
#pragma once

// From now on SIGINT and SIGTERM end the process with
// "\nNAME: DEVICE: stopped by SIGINT: the partition is left erased and
// partly written\n" (or SIGTERM) on standard error and status 128 + the
// signal's number, unless the signal was ignored.
void catch_stop_signals(const char *device_path);

// SIGINT and SIGTERM act as they did before catch_stop_signals().
void release_stop_signals(void);
