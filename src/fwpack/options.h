// SPDX-License-Identifier: MIT
// fwpack's command line as parsed (options.cpp): options anywhere on the
// line, the command the first operand.
#pragma once

#include <cstdint>

#include "../manifest.h"
#include "pack.h"

struct options {
	// -p: a prefix file of create, the public key of verify (as minisign's -p)
	const char *input[PACK_NR_INPUTS];
	int nr_prefixes;
	int32_t word0;
	bool word0_set;
	const char *out;
	const char *sign[MANIFEST_MAX_SIGNATURES];	// --sign's secret keys
	int nr_signs;
	const char *passphrase_file;	// the passphrases, a line each, or null
	// The release's fields (create): all given, or none.
	const char *compatible[MANIFEST_MAX_COMPATIBLE];
	int nr_compatible;
	const char *version_string;	// --version STRING
	uint32_t rollback_index;
	bool rollback_index_set;
	const char *args[3];	// command and its operands
	int nr_args;
};

// Fills o (all zero) from the command line: 0, or the usage error's
// status (2). --help and --version print their text and end the process
// with status 0; --version does so only as the whole command line, as
// create's --version STRING is the release's version string.
int parse_options(int argc, char **argv, struct options *o);

// Inputs, WORD0, signing keys, their passphrases and the release's fields
// mean nothing to list and extract.
bool has_create_options(const struct options *o);

// The release's fields: whether any is given.
bool has_release_options(const struct options *o);
