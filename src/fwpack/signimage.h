// SPDX-License-Identifier: MIT
// fwpack sign --sign SECRETKEY... IMAGE [-o OUT]: signatures added to an
// image's manifest without repacking it (key rotation): every byte but
// the first prefix length and the manifest's stays as it was.
#pragma once

#include "options.h"

int cmd_sign(const struct options *o);
