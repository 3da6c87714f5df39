// SPDX-License-Identifier: MIT
// What fwpack's commands share: the command line as parsed (main.cpp),
// its usage errors, and the files a command names (files.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "pack.h"

struct options {
	const char *input[PACK_NR_INPUTS];
	int nr_prefixes;
	int32_t word0;
	bool word0_set;
	const char *out;
	const char *sign[MANIFEST_MAX_SIGNATURES];	// --sign's secret keys
	int nr_signs;
	const char *args[3];	// command and its operands
	int nr_args;
};

// Inputs, WORD0 and signing keys mean nothing to list and extract.
bool has_create_options(const struct options *o);

// A message (or none, when getopt has printed one), then the usage:
// status 2.
int usage_error(const char *why);

// "fwpack: WHAT 'WORD'THEN", then the usage: status 2. The word's control
// characters and backslashes are written as \ooo.
int usage_error_word(const char *what, const char *word, const char *then);

// "-" is standard input as an input, standard output as an output, in
// every command; messages name them so.
bool is_stdio(const char *path);
const char *input_name(const char *path);
const char *output_name(const char *path);

// An input opened for reading (a duplicate of standard input for "-"),
// or -1 with errno. A FIFO without a writer is opened at once.
int open_input(const char *path);

// The image list or extract reads: a file opened as open_input() opens
// it, or, for "-", standard input read whole into memory first (as
// fwinstall reads it: a pipe can't be positioned). -1 after a message
// (status 1) when it can't be opened, is a terminal or can't be held.
// *cut_short: held, but it ends before its header says it does.
int open_image_input(const char *path, bool *cut_short);

// Refuses (with a message, status 1) an output that is no regular file,
// one of the inputs, in a directory on MTD flash, or, for standard
// output, an MTD device or on MTD flash; 0 when it may be written.
int check_output(const char *out, const int in_fds[], int nr_inputs);

// The three commands: their status.
int cmd_create(const struct options *o);
int cmd_list(const struct options *o);
int cmd_extract(const struct options *o);
