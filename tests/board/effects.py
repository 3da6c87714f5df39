# SPDX-License-Identifier: MIT
"""The effect kinds of tests/board/scenarios: what a run does to its target.

One function per kind, listed in EFFECTS (the only place that dispatches
on a kind). Each gets the scenario (a dict, see scenario.py), changes the
model of the target through the helpers below, and returns what fwinstall
writes on standard output. The helpers keep the books, so that a function
says only what its kind does:

  offset(s, limit)   the row's @OFFSET (an offset with no call is a bad row)
  fault(s, name)     the kernel's fault injection parameter to set
  erase_first(s, n)  the first N bytes of the target erased, the rest as it
                     was (the model must know them)
  rewrite(s, data)   the target erased all, then DATA from its start
  unknown(s)         a file system wrote the target: its bytes are unknown
                     until a later row rewrites it

and for standard output: lengths_line, erase_row, copy_head, copy_dots,
check_line. The runs with --skip-unchanged have their own kinds, on the
blocks that differing() finds.
"""

from common import CHUNK, PIECE, die
from layout import key_id


# ---- standard output ----------------------------------------------------

def lengths_line(s):
    """The line fwinstall starts with: the image's three lengths."""
    return '%d\t%d\t%d\n' % tuple(s['lens'])


def erase_row(blocks):
    """The erase row: one dot before each MEMERASE."""
    return 'Begin erasing:\n' + '.' * blocks


def all_blocks(s):
    """The number of erase blocks of the target."""
    return -(-s['size'] // s['erase_size'])


def copy_head(s):
    """The end of the erase row and the copy row's title."""
    return '\nWrite a part of %s( %dByte ) to %s:\n' % (s['shown'], s['len'], s['dev'])


def copy_dots(s, last):
    """The copy row's dots up to and including piece LAST: one before full
    piece i when i * CHUNK is a multiple of the erase size, one for a tail
    (which is piece len / CHUNK)."""
    length, es = s['len'], s['erase_size']
    pieces = length // CHUNK
    dots = sum(1 for i in range(min(pieces, last + 1)) if i * CHUNK % es == 0)
    if length % CHUNK and last >= pieces:
        dots += 1
    return '.' * dots


def whole_copy(s):
    """Erase and copy rows of a run that wrote the whole component."""
    return erase_row(all_blocks(s)) + copy_head(s) + copy_dots(s, s['len'] // CHUNK) + '\n'


def check_line(s):
    """What --check says it would do, or that the component is empty."""
    if s['len'] == 0:
        return 'fwinstall: nothing to write: the %s component of %s is empty\n' % (s['arg'], s['shown'])
    if '--skip-unchanged' in s['opts']:
        erased, written = differing(s)
        would = ('fwinstall: would erase %d of the %d erase blocks of %s (%d bytes each), write %d of them'
                 ' from %s and keep %d unchanged\n'
                 % (len(erased), all_blocks(s), s['dev'], s['erase_size'], len(written), s['shown'],
                    all_blocks(s) - len(erased)))
    else:
        would = ('fwinstall: would erase %s (%d bytes, %d erase blocks of %d bytes) and write %d bytes of %s\n'
                 % (s['dev'], s['size'], s['size'] // s['erase_size'], s['erase_size'], s['len'], s['shown']))
    return would + vouch_line(s) + release_line(s)


def vouch_line(s):
    """--check's line on the image's manifest: none, the component matches
    it, and by which of the device's keys it is signed (the first of the
    image's signers that the device holds)."""
    if s['manifest'] is None:
        return 'fwinstall: %s has no manifest: no digest vouches for %s\n' % (s['shown'], s['arg'])
    line = 'fwinstall: %s matches its SHA-256 in the manifest of %s' % (s['arg'], s['shown'])
    signers = [key for key in s['manifest'] if key in s['keys']]
    if signers:
        line += ', signed by key %s' % key_id(signers[0])
    return line + '\n'


def release_line(s):
    """--check's line on the image's release and the device's files, when
    there is either (a check that passed: the image has a release if the
    device has a file)."""
    r, d = s['release'], s['device']
    if r is None and d['compatible'] is None and d['index'] is None:
        return ''
    etc = s['etc']
    device = ['compatible "%s"' % d['compatible'] if d['compatible'] is not None
              else 'no %s/compatible' % etc,
              'rollback index %d' % d['index'] if d['index'] is not None
              else 'no %s/rollback-index' % etc]
    return ('fwinstall: %s: compatible %s, version "%s", rollback index %d; this device: %s\n'
            % (s['shown'], ', '.join('"%s"' % c for c in r['compatible']), r['version'],
               r['index'], ', '.join(device)))


def kept_line(s, erased):
    """The last line of a run with --skip-unchanged."""
    return '%d of %d erase blocks kept unchanged\n' % (all_blocks(s) - len(erased), all_blocks(s))


def judged_pieces(s):
    """The pieces, (start, end), in which a run with --skip-unchanged reads
    the partition and judges it, in the survey and in the read-back: the
    component's PIECE-byte pieces, then pieces after it that end at every
    block boundary too."""
    size, es, length = s['size'], s['erase_size'], s['len']
    at = 0
    while at < size:
        end = min(at + PIECE, length) if at < length else min(at + PIECE, (at // es + 1) * es, size)
        yield at, end
        at = end


def differing(s):
    """The target's blocks that a run with --skip-unchanged erases, in
    order, and those of them it writes (the component reaches into them).
    It judges the partition against the component, then 0xFF, in the
    judged pieces: each that differs condemns every block it touches."""
    part = s['part']
    if part is None or s['n'] in s['unknown']:
        die('scenario %s: the model must know the target\'s bytes' % s['name'])
    size, es, length = s['size'], s['erase_size'], s['len']
    final = s['comp'] + b'\xff' * (size - length)
    erased = set()
    for at, end in judged_pieces(s):
        if part[at:end] != final[at:end]:
            erased.update(range(at // es, (end - 1) // es + 1))
    erased = sorted(erased)
    return erased, [b for b in erased if b * es < length]


# ---- the books ----------------------------------------------------------

def offset(s, limit):
    """The row's offset, which must be below LIMIT."""
    s['offset_used'] = True
    if not 0 <= s['off'] < limit:
        die('scenario %s: bad effect %s' % (s['name'], s['effect']))
    return s['off']


def fault(s, name):
    """The run sets the fault parameter fault_NAME_at (CFI flash only)."""
    if s['flash_at'] == '-':
        die('scenario %s: faults are injected on the CFI flash only' % s['name'])
    s['fault'] = name


def target(s):
    """The model of the target, which the run writes."""
    if s['n'] is None:
        die('scenario %s: an effect needs a target' % s['name'])
    if s['part'] is None:
        die('scenario %s: mtd%d is not modeled' % (s['name'], s['n']))
    if s['len'] == 0:
        die('scenario %s: a zero length writes nothing' % s['name'])
    s['changed'] = True
    return s['part']


def erase_first(s, count):
    """The first COUNT bytes of the target erased, the rest as it was."""
    part = target(s)
    if s['n'] in s['unknown']:
        die('scenario %s: mtd%d is unknown to the model: rewrite it first' % (s['name'], s['n']))
    part[:count] = b'\xff' * count


def rewrite(s, data):
    """The target erased all, then DATA written from its start (and so the
    partitions within it)."""
    part = target(s)
    part[:] = b'\xff' * len(part)
    part[:len(data)] = data
    s['rewrites'] = True
    s['unknown'].difference_update([s['n']] + s['within_target'])


def unknown(s):
    """A file system wrote the target: the model can't tell its bytes, nor
    those of a partition that shares them."""
    if s['n'] is None:
        die('scenario %s: an effect needs a target' % s['name'])
    if s['part'] is None:
        die('scenario %s: mtd%d is not modeled' % (s['name'], s['n']))
    s['changed'] = True
    s['unknown'].update(s['sharing'])


# ---- the effect kinds ---------------------------------------------------

def none(s):
    """Nothing: stdout is the lengths line only."""
    return lengths_line(s)


def silent(s):
    """Nothing, and nothing on stdout."""
    return ''


def write(s):
    """Erase it all, write the component, read it back."""
    rewrite(s, s['comp'])
    return lengths_line(s) + whole_copy(s)


def erase_fail(s):
    """The erase of the block holding OFF fails: the blocks before it erased."""
    block = offset(s, s['size']) // s['erase_size']
    fault(s, 'erase')
    erase_first(s, block * s['erase_size'])
    return lengths_line(s) + erase_row(block + 1)


def erase_stop(s):
    """Stopped in the erase of the block holding OFF: erased up to it."""
    block = offset(s, s['size']) // s['erase_size']
    erase_first(s, (block + 1) * s['erase_size'])
    return lengths_line(s) + erase_row(block + 1)


def write_fail(s):
    """The write covering OFF fails: erased, the pieces before it written."""
    piece = offset(s, s['len']) // CHUNK
    fault(s, 'write')
    rewrite(s, s['comp'][:piece * CHUNK])
    return lengths_line(s) + erase_row(all_blocks(s)) + copy_head(s) + copy_dots(s, piece)


def cut(s):
    """The copy ends at the piece covering OFF (the image is cut there):
    erased, the pieces before it written."""
    piece = offset(s, s['len']) // CHUNK
    rewrite(s, s['comp'][:piece * CHUNK])
    return lengths_line(s) + erase_row(all_blocks(s)) + copy_head(s) + copy_dots(s, piece)


def write_stop(s):
    """Stopped in the write covering OFF: erased, the pieces up to it written."""
    piece = offset(s, s['len']) // CHUNK
    rewrite(s, s['comp'][:(piece + 1) * CHUNK])
    return lengths_line(s) + erase_row(all_blocks(s)) + copy_head(s) + copy_dots(s, piece)


def drop(s):
    """The write covering OFF is silently dropped: the component, but that
    piece left erased (the read-back finds it)."""
    start = offset(s, s['len']) // CHUNK * CHUNK
    comp = s['comp']
    end = min(start + CHUNK, len(comp))
    fault(s, 'drop')
    rewrite(s, comp[:start] + b'\xff' * (end - start) + comp[end:])
    return lengths_line(s) + whole_copy(s)


def read_stop(s):
    """Stopped in the read-back of the piece covering OFF: the component is
    written in full and the copy row is whole (flushed before the read-back)."""
    offset(s, s['len'])
    rewrite(s, s['comp'])
    return lengths_line(s) + whole_copy(s)


def would(s):
    """--check: nothing done; stdout is the lengths line and what it would do."""
    if '--check' not in s['opts']:
        die('scenario %s: only --check says what it would do' % s['name'])
    return lengths_line(s) + check_line(s)


def kept(s):
    """Nothing by fwinstall, but a file system wrote the target: the guest
    compares its bytes before and after the run."""
    unknown(s)
    s['lines'].append('same %s yes' % s['name'])
    return lengths_line(s)


def skip_only(s):
    """A kind of the runs with --skip-unchanged."""
    if '--skip-unchanged' not in s['opts'] or '--check' in s['opts']:
        die('scenario %s: %s is a run with --skip-unchanged' % (s['name'], s['kind']))


def skip(s):
    """--skip-unchanged: the blocks that differ erased (a dot each), those
    the component reaches into written (a dot each), the rest kept; then
    the whole partition read back."""
    skip_only(s)
    erased, written = differing(s)
    rewrite(s, s['comp'])
    return (lengths_line(s) + erase_row(len(erased)) + copy_head(s) + '.' * len(written) + '\n'
            + kept_line(s, erased))


def skip_erase_stop(s):
    """--skip-unchanged, stopped in the erase of the block holding OFF,
    which differs: the blocks that differ erased up to it, the rest as
    they were."""
    skip_only(s)
    erased, _ = differing(s)
    block = offset(s, s['size']) // s['erase_size']
    if block not in erased:
        die('scenario %s: block %d is not erased' % (s['name'], block))
    done = erased[:erased.index(block) + 1]
    part = target(s)
    for b in done:
        part[b * s['erase_size']:(b + 1) * s['erase_size']] = b'\xff' * s['erase_size']
    return lengths_line(s) + erase_row(len(done))


EFFECTS = {
    'none': none,
    'silent': silent,
    'write': write,
    'erase-fail': erase_fail,
    'erase-stop': erase_stop,
    'write-fail': write_fail,
    'cut': cut,
    'write-stop': write_stop,
    'drop': drop,
    'read-stop': read_stop,
    'would': would,
    'kept': kept,
    'skip': skip,
    'skip-erase-stop': skip_erase_stop,
}


def apply(s):
    """Runs the row's effect: its standard output, the model updated."""
    function = EFFECTS.get(s['kind'])
    if function is None:
        die('scenario %s: bad effect %s' % (s['name'], s['effect']))
    s.update(fault='-', changed=False, rewrites=False, offset_used=False)
    stdout = function(s)
    if '@' in s['effect'] and not s['offset_used']:
        die('scenario %s: bad effect %s' % (s['name'], s['effect']))
    return stdout
