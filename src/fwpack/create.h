// SPDX-License-Identifier: MIT
// fwpack create: an image from the given files, written through a
// temporary file (or in place to standard output).
#pragma once

#include "options.h"

// The command create with the options o: its status.
int cmd_create(const struct options *o);
