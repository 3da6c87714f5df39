// SPDX-License-Identifier: MIT
// create's signing keys: the secret key files of --sign, each opened with
// its passphrase, read from the terminal when standard input is one (not
// echoed) and else from standard input, a line for each key in the order
// of the --sign options.
#pragma once

#include "secretkey.h"

// Opens the nr key files into keys; 0, or 1 after a message. stdin_used:
// whether standard input is one of create's inputs.
int open_signing_keys(const char *const paths[], int nr, bool stdin_used,
		      struct secret_key keys[]);
