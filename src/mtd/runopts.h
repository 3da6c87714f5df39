// SPDX-License-Identifier: MIT
// One run's options, as one value: main builds it from the command line
// and from what the image vouches for, and hands it to write2mtd, which
// passes it (or the field a room needs) down. No room keeps an option in
// a variable of its own.
//
// A new option: a field here, its word in cmdline.h and cmdline.cpp,
// the field set where main builds the value, and read where it acts.
#pragma once

struct run_options {
	bool check;		// --check: stop before the first erase, say what
				// would be done
	bool skip_unchanged;	// --skip-unchanged: leave alone the erase blocks
				// that already hold what they must
	int progress_fd;	// --progress-fd N: lines "PHASE DONE TOTAL" to N
				// (progress.h); -1: none
	// The SHA-256 the component must have, from the image's manifest;
	// nullptr when the image has none. Checked as the component is read,
	// before the erase.
	const unsigned char *component_sha256;
};
