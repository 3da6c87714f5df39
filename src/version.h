// SPDX-License-Identifier: MIT
// What --version prints, the same for both tools.
#pragma once

#include <cstdio>

// The name and version, the copyright and the license, in the form GNU
// programs give them.
void print_version(FILE *out, const char *name, const char *version);
