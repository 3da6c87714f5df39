# SPDX-License-Identifier: MIT
"""What the model's modules share: table reading, errors, sizes.

Text is read and written as latin-1, which maps every byte to one
character and back: the model's files hold the same bytes in any locale.
"""

import re
import sys

CHUNK = 1024  # fwinstall copies in pieces of this size
PIECE = 65536  # and reads the partition in pieces of up to this size
MIB = 1024 * 1024


def die(message):
    """A table problem is the suite's own bug: stop at once."""
    sys.stderr.write('model.py: %s\n' % message)
    sys.exit(2)


def read_text(path):
    with open(path, encoding='latin-1', newline='\n') as f:
        return f.read()


def write_text(path, text):
    with open(path, 'w', encoding='latin-1', newline='\n') as f:
        f.write(text)


def table_lines(path):
    """The lines of a table file, without their newlines."""
    text = read_text(path)
    if text.endswith('\n'):
        text = text[:-1]
    return text.split('\n') if text else []


def table_fields(path, n):
    """The rows of a table of blank-separated columns, comments and blank
    lines left out: the first n fields of each (the last one takes the rest
    of the line), missing ones empty."""
    for line in table_lines(path):
        fields = line.split(None, n - 1)
        if not fields or fields[0].startswith('#'):
            continue
        yield (fields + [''] * n)[:n]


def trim(text):
    return text.strip(' \t\n\r\f\v')


def number(text, what):
    """A table's number: digits, or sums and products of them (5242880+12345)."""
    if not re.fullmatch(r'(0|[1-9][0-9]*)([+*](0|[1-9][0-9]*))*', text):
        die('bad number %s in %s' % (text, what))
    return sum(eval_product(term) for term in text.split('+'))


def eval_product(term):
    result = 1
    for factor in term.split('*'):
        result *= int(factor)
    return result
