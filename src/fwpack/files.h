// SPDX-License-Identifier: MIT
// The files a fwpack command names (files.cpp).
#pragma once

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
