// SPDX-License-Identifier: MIT
#include "version.h"

// Prints the whole notice with one fprintf to the caller's stream; name and version fill only its
// first line.
void print_version(FILE *out, const char *name, const char *version)
{
	fprintf(out, "%s %s\n"
		"Copyright (C) 2026 the fwinstall authors\n"
		"License MIT <https://opensource.org/licenses/MIT>.\n"
		"This is free software: you are free to change and redistribute it.\n"
		"There is NO WARRANTY, to the extent permitted by law.\n",
		name, version);
}
