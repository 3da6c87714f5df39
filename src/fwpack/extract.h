// SPDX-License-Identifier: MIT
// fwpack extract: the bytes fwinstall writes to a partition, to a file
// (through a temporary file) or to standard output.
#pragma once

#include "options.h"

// The command extract with the options o: its status.
int cmd_extract(const struct options *o);
