// SPDX-License-Identifier: MIT
// fwpack list: the layout of an image and what fwinstall does with each
// partition.
#pragma once

#include "options.h"

// The command list with the options o: its status.
int cmd_list(const struct options *o);
