// SPDX-License-Identifier: MIT
// How a run that is stopped after the erase began ends.
#pragma once

// What the partition holds when a stop signal arrives.
enum stop_phase {
	STOP_IN_ERASE_OR_COPY,	// erased and partly written
	STOP_IN_READBACK,	// the component written in full, not yet checked
};

// From now on every catchable signal whose default action ends the
// process, except SIGHUP and SIGPIPE (ignored for the whole run) and the
// faults the program's own errors raise, ends it with
// "\nNAME: DEVICE: stopped by SIGxxx: " and what the partition holds on
// standard error, and status 128 + the signal's number. A signal that
// was ignored when the process started stays ignored.
void catch_stop_signals(const char *device_path);

// The phase the stop message describes; STOP_IN_ERASE_OR_COPY at first.
void set_stop_phase(enum stop_phase phase);

// The stop signals act as they did before catch_stop_signals().
void release_stop_signals(void);

// The signal's name as the stop message shows it ("SIGINT",
// "SIGRTMIN+3"), written into buf (at least STOP_NAME_SIZE bytes) with
// only async-signal-safe means; returns its length.
enum { STOP_NAME_SIZE = 16 };
int stop_signal_name(int sig, char *buf);
