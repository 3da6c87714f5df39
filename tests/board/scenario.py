# SPDX-License-Identifier: MIT
"""The scenarios (tests/board/scenarios): each row worked out into what the
run must print, the guest's result lines, and the guest's plan line.

A scenario is a dict: the table's columns (name board arg image nodes
around delay target effect status stderr) and what derive() works out:
  opts, arg    the options before the partition name (--check,
               --skip-unchanged), and the partition name
  letter       the component's letter (K, R or C)
  len, comp    its length and the bytes the flash gets (lens: the image's
               three lengths)
  img          the image path fwinstall is given ("-": standard input)
  shown        the image as fwinstall's messages name it (img, or
               "standard input")
  kind, off    the effect and its offset in the target (0 if none)
  n, dev       the target's number (or None) and the device path fwinstall
               uses; size, erase_size its size and erase size; part its
               model (a bytearray, or a view of the one it is within) or
               None; sharing the partitions that share its bytes (it too),
               within_target those made within it
  flash_at     the effect's offset in the whole flash (or "-": not on it)
  around_entry the around's entry of AROUNDS
  guest_around the guest's words for the around: GUEST[:WORDS]
  guest_delay  the guest's delay, KIND:FLASH_OFFSET, stop or -
  image2, dev2 the second run's image and device path
  manifest     the image's manifest: None, or the test keys that sign it
               (layout.manifest_of)
  keys         the test keys the device holds during the run (around keys)
  release      the image's release: None, or its compatible strings,
               version and rollback index (layout.make_images)
  device       the device's compatible string and rollback index during
               the run (around device; None: no file)
  etc          the directory of those files (beside the key directory)
  lines        result lines the around and the effect add
effects.py adds: fault, changed, rewrites.
"""

import hashlib
import os
import re
import shutil
import struct

from common import CHUNK, PIECE, die, number, table_lines, trim
from effects import apply, differing, judged_pieces, lengths_line
from layout import KEYS, XXH3_PAIR, flash_offset, key_id, modeled, sharing

COLUMNS = ('name', 'board', 'arg', 'image', 'nodes', 'around', 'delay', 'target',
           'effect', 'status', 'stderr')

# The order of a scenario's result lines.
LINE_ORDER = ('keys', 'unsafe-keys', 'nodes', 'fault', 'mounted', 'ready', 'reread', 'same', 'held',
              'status2', 'stdout2', 'stderr2', 'progress', 'progress-held', 'md5')


def load_scenarios(path):
    rows = []
    for line in table_lines(path):
        fields = [trim(f) for f in line.split('|', len(COLUMNS) - 1)]
        fields += [''] * (len(COLUMNS) - len(fields))
        if not fields[0] or fields[0].startswith('#'):
            continue
        rows.append(dict(zip(COLUMNS, fields)))
    return rows


# ---- a board's state while its rows are worked out ------------------------

def new_state(board, model, images, imgdir, boarddir):
    """What the rows of one board share: the model, the images' lengths
    manifests and releases (layout.make_images), the partitions unknown to
    the model, the md5 of each partition."""
    lengths, manifests, releases = images
    return {'board': board, 'model': model, 'lengths': lengths, 'manifests': manifests,
            'releases': releases,
            'imgdir': imgdir, 'dir': boarddir, 'unknown': set(), 'md5': {}, 'plan': [], 'scenarios': []}


def key_dir():
    """The directory of public keys the board's fwinstall was built with
    (run.sh reads it from the builds)."""
    return os.environ.get('BOARD_KEY_DIR', '/etc/fwinstall/keys')


def etc_dir():
    """Where the device's compatible and rollback-index files are: beside
    the key directory ({KEYPARENT})."""
    return os.path.dirname(key_dir())


def use_image(st, image):
    """IMAGE goes into the board's initramfs."""
    source = os.path.join(st['imgdir'], image + '.img')
    if not os.path.isfile(source):
        die('no image %s' % image)
    dest = os.path.join(st['dir'], 'overlay', 'img', image + '.img')
    if not os.path.exists(dest):
        shutil.copyfile(source, dest)


def component_bytes(st, image, x):
    path = os.path.join(st['imgdir'], '%s.%s' % (image, x))
    if not os.path.exists(path):
        return b''
    with open(path, 'rb') as f:
        return f.read()


def component_offset(st, image, x):
    """Where component X starts in the image file: after the header and
    the two areas whose lengths it gives at bytes 4 and 8."""
    with open(os.path.join(st['imgdir'], image + '.img'), 'rb') as f:
        first, second = struct.unpack('<II', f.read(12)[4:12])
    lens = st['lengths'][image]
    return first + second + 24 + {'K': 0, 'R': lens[0], 'C': lens[0] + lens[1]}[x]


# ---- the arounds: how fwinstall is run and what happens meanwhile ---------
#
# Each around of the table's `around` column is one entry of AROUNDS, by
# its name (the part before a colon):
#   guest   the guest's function (around_GUEST in guest.sh), with its own
#           words after a colon (signal:INT)
#   held    fwinstall is held in the row's delay while the guest acts:
#           the row needs a delay, and the guest must see it reached
#   arg     what the row gives after the colon (None: nothing)
#   host    what the host works out (a function of the scenario, the
#           board's state and the row's ARG): it may change the image path
#           and the bytes the flash gets, add result lines, and return the
#           guest's words after GUEST (None: none)
#   lines   result lines the guest reports: (KEY, VALUE) for "KEY NAME VALUE"
#   stdout  the run's stdout as the guest captures it, from what fwinstall
#           writes


def around(guest, held=False, arg=None, host=None, lines=(), stdout=None):
    return {'guest': guest, 'held': held, 'arg': arg, 'host': host, 'lines': lines,
            'stdout': stdout or (lambda out: out)}


def not_captured(out):
    return ''


def target_number(s):
    return '-' if s['n'] is None else str(s['n'])


def image_copy(s, st, what):
    """The image is a copy in /tmp, made before the run, removed after it."""
    s['img'] = '/tmp/%s.img' % s['image']


def fifo_image(s, st, what):
    s['img'] = '/tmp/fifo'


def target_node(s, st, what):
    """NODE with {N}: the target's number."""
    return what.replace('{N}', target_number(s))


def mount_source(s, st, what):
    label = st['board']['parts'][s['n']]['label']
    return what.replace('{N}', target_number(s)).replace('{LABEL}', label)


def refused_second(s, st, image2, dev2):
    """The second fwinstall, with IMAGE2 through DEV2, is refused as busy."""
    use_image(st, image2)
    s['image2'], s['dev2'] = image2, dev2
    s['lines'] += ['status2 %s 1' % s['name'],
                   'stdout2 %s %s' % (s['name'], hex_of(lengths_line({'lens': st['lengths'][image2]}))),
                   'stderr2 %s %s' % (s['name'], hex_of('fwinstall: %s: device is busy: another fwinstall '
                                                        'is installing to it\n' % dev2))]


def second_run(dev2):
    """A second fwinstall of the same label with the image ARG through DEV2
    (% the target's number): refused as busy."""
    def host(s, st, what):
        refused_second(s, st, what, dev2 % target_number(s))
        return '/img/%s.img' % what
    return host


def second_other(s, st, what):
    """A second fwinstall of another partition, LABEL:IMAGE (one that
    shares the target's bytes), through /dev/mtd/M: refused as busy."""
    label, _, image2 = what.partition(':')
    others = [p['n'] for p in st['board']['parts'] if p['label'] == label]
    if not others or not image2 or others[0] == s['n']:
        die('scenario %s: bad around %s' % (s['name'], s['around']))
    refused_second(s, st, image2, '/dev/mtd/%d' % others[0])
    return '%s:/img/%s.img' % (label, image2)


def block_holder(mode):
    """A holder of another mtdblock, NODE (and for a dirty one @OFF, where
    its 4 bytes go): the guest's MODE[@OFF]:NODE."""
    def host(s, st, what):
        node, has_off, off = what.partition('@')
        if bool(has_off) != (mode == 'dirty'):
            die('scenario %s: bad around %s' % (s['name'], s['around']))
        at = '@%d' % number(off, 'scenario %s' % s['name']) if has_off else ''
        return '%s%s:%s' % (mode, at, target_node(s, st, node))
    return host


def sibling_fs(s, st, what):
    """The image on a jffs2 made on mtd ARG, which shares no byte with the
    target: ARG's bytes are the file system's from then on, unknown to the
    model until a later row rewrites it."""
    board = st['board']
    m = number(what, 'scenario %s' % s['name'])
    if m >= len(board['parts']) or not modeled(board['parts'][m]) or m in s['sharing']:
        die('scenario %s: bad around %s' % (s['name'], s['around']))
    s['img'] = '/mnt/%s.img' % s['image']
    for k in sharing(board, m):
        st['unknown'].add(k)
        st['md5'].pop(k, None)
    return str(m)


def mmap_rewrite(s, st, what):
    """The copy reads 32 bytes "Z" at ARG into the component; the guest
    gets their offset in the image file."""
    at = number(what, 'scenario %s' % s['name'])
    if at + 32 > s['len']:
        die('scenario %s: %s is past the component' % (s['name'], s['around']))
    image_copy(s, st, what)
    s['comp'] = s['comp'][:at] + b'Z' * 32 + s['comp'][at + 32:]
    return str(component_offset(st, s['image'], s['letter']) + at)


def mmap_bit_pair(s, st, what):
    """The copy reads bit 31 of the word at ARG in the component flipped,
    and bit 12 of the word 16 bytes on (a pair a sum that rotates its four
    32-bit lanes by 13 can't tell from the bytes before); the guest gets
    the first word's offset in the image file."""
    at = number(what, 'scenario %s' % s['name'])
    if at % 4 or at + 20 > s['len'] or at % 65536 + 20 > 65536:
        die('scenario %s: %s is no word of one 64 KiB piece' % (s['name'], s['around']))
    image_copy(s, st, what)
    comp = bytearray(s['comp'])
    comp[at + 3] ^= 0x80
    comp[at + 17] ^= 0x10
    s['comp'] = bytes(comp)
    return str(component_offset(st, s['image'], s['letter']) + at)


def collide_at(s, st, what):
    """The guest gets the image file's offset of the first word of the
    XXH3 pair planted in the component's 1 KiB block at ARG (see
    layout.XXH3_PAIR): its high half raised by 1, the second's lowered."""
    at = number(what, 'scenario %s' % s['name'])
    if at % 1024 or at + 1024 > s['len'] or at % 65536 + 1024 > 65536:
        die('scenario %s: %s is no 1 KiB block of one 64 KiB piece' % (s['name'], s['around']))
    image_copy(s, st, what)
    return at, component_offset(st, s['image'], s['letter']) + at + XXH3_PAIR[0][0]


def mmap_collide(s, st, what):
    """The image changed during the run by the XXH3 pair: the flash gets
    the component as it was when the run read it first."""
    return str(collide_at(s, st, what)[1])


def mmap_collide_copied(s, st, what):
    """The same, and the flash gets the bytes the copy read: the changed
    ones."""
    at, file_at = collide_at(s, st, what)
    comp = bytearray(s['comp'])
    for (off, _), d in zip(XXH3_PAIR, (1, -1)):
        word = at + off + 4
        v = (int.from_bytes(comp[word:word + 4], 'little') + d) % (1 << 32)
        comp[word:word + 4] = v.to_bytes(4, 'little')
    s['comp'] = bytes(comp)
    return str(file_at)


def mmap_collide_cgroup(s, st, what):
    """The XXH3 pair changed while fwinstall runs in a memory cgroup of
    LIMIT bytes: the flash gets the changed bytes; the guest gets the
    offset and the limit."""
    off, _, limit = what.partition(':')
    return '%s:%d' % (mmap_collide_copied(s, st, off), number(limit, 'scenario %s' % s['name']))


def overwrite(s, st, what):
    """The flash gets image ARG's component (it has the same lengths)."""
    use_image(st, what)
    if st['lengths'][what] != s['lens']:
        die('scenario %s: %s\'s lengths are not %s\'s' % (s['name'], what, s['image']))
    image_copy(s, st, what)
    s['comp'] = component_bytes(st, what, s['letter'])
    return '/img/%s.img' % what


def device_keys(s, st, what):
    """The device holds the public keys ARG (KEY,KEY...: tests/cli/keys)
    in its key directory during the run; the guest reports what it put
    there."""
    keys = what.split(',')
    os.makedirs(os.path.join(st['dir'], 'overlay', 'keys'), exist_ok=True)
    for key in keys:
        source = os.path.join(KEYS, key + '.pub')
        if not os.path.isfile(source):
            die('scenario %s: no test key %s' % (s['name'], key))
        shutil.copyfile(source, os.path.join(st['dir'], 'overlay', 'keys', key + '.pub'))
    s['keys'] = keys
    s['lines'].append('keys %s %s' % (s['name'], ','.join(sorted(key + '.pub' for key in keys))))
    return what


UNSAFE_KEYS = ('dir-777', 'owner', 'parent-777-renamed', 'fifo-only', 'link')


def unsafe_keys(s, st, what):
    """The device holds the public keys KEYS (as keys does), then HOW makes
    them unsafe (or, for link, a link to a key kept elsewhere); the guest
    reports that it did."""
    keys, _, how = what.partition(':')
    if how not in UNSAFE_KEYS:
        die('scenario %s: bad unsafe-keys %s' % (s['name'], what))
    device_keys(s, st, keys)
    s['lines'] = [line for line in s['lines'] if not line.startswith('keys ')]
    s['lines'].append('unsafe-keys %s %s' % (s['name'], how))
    return '%s:%s' % (keys, how)


def truncate(s, st, what):
    """The guest gets the cut's offset in the image file."""
    image_copy(s, st, what)
    return str(component_offset(st, s['image'], s['letter']) + number(what, 'scenario %s' % s['name']))


def from_stdin(s, st, what):
    """IMAGE - with the image (or its first ARG bytes) on standard input:
    fwinstall names it "standard input"; the guest gets the image's path."""
    path = s['img']
    s['img'], s['shown'] = '-', 'standard input'
    return ('%d:%s' % (number(what, 'scenario %s' % s['name']), path)) if what else path


def endless_stdin(s, st, what):
    """IMAGE - with the image, then endless zeros, on standard input, in a
    memory cgroup of LIMIT bytes: the guest gets LIMIT:PATH."""
    path = s['img']
    s['img'], s['shown'] = '-', 'standard input'
    return '%d:%s' % (number(what, 'scenario %s' % s['name']), path)


def progress_text(s):
    """The lines --progress-fd gets for the row's effect: erase blocks, then
    the bytes copied at each copy dot and at the end, then the bytes read
    back and found right."""
    es, length, kind = s['erase_size'], s['len'], s['kind']
    if kind in ('none', 'silent', 'would'):
        return ''
    if kind == 'erase-fail':
        return ''.join('erase %d %d\n' % (b, -(-s['size'] // es)) for b in range(1, s['off'] // es + 1))
    if kind == 'skip':
        return skip_progress_text(s)
    if kind not in ('write', 'drop'):
        die('scenario %s: no progress lines for %s' % (s['name'], s['effect']))
    blocks = -(-s['size'] // es)
    text = ''.join('erase %d %d\n' % (b, blocks) for b in range(1, blocks + 1))
    chunks = length // CHUNK
    text += ''.join('write %d %d\n' % (i * CHUNK, length) for i in range(chunks) if i * CHUNK % es == 0)
    if length % CHUNK:
        text += 'write %d %d\n' % (chunks * CHUNK, length)
    text += 'write %d %d\n' % (length, length)
    good = length if kind == 'write' else s['off'] // PIECE * PIECE
    text += ''.join('verify %d %d\n' % (min(done + PIECE, length), length)
                    for done in range(0, good, PIECE))
    return text


def skip_progress_text(s):
    """--skip-unchanged's lines: the blocks it erases, the component bytes
    of the blocks it writes (a line before each), then the read-back: the
    pieces the partition is judged in that touch a block it erased or one
    next to such a block ("verify 0 0" when there are none)."""
    es, length, size = s['erase_size'], s['len'], s['size']
    erased, written = differing(s)
    text = ''.join('erase %d %d\n' % (i, len(erased)) for i in range(1, len(erased) + 1))
    text += '' if erased else 'erase 0 0\n'
    total = sum(min(es, length - b * es) for b in written)
    done = 0
    for b in written:
        text += 'write %d %d\n' % (done, total)
        done += min(es, length - b * es)
    text += 'write %d %d\n' % (total, total)
    blocks = -(-size // es)
    near = set(b + d for b in erased for d in (-1, 0, 1) if 0 <= b + d < blocks)
    pieces = [end - at for at, end in judged_pieces(s)
              if near & set(range(at // es, (end - 1) // es + 1))]
    total, done = sum(pieces), 0
    for n in pieces:
        done += n
        text += 'verify %d %d\n' % (done, total)
    return text + ('' if pieces else 'verify 0 0\n')


def progress(s, st, what):
    """--progress-fd 3 before the partition name: the guest reports what
    descriptor 3 got."""
    s['lines'].append('progress %s %s' % (s['name'], hex_of(progress_text(s)) or '-'))


def progress_held(s, st, what):
    """The same, held in the erase of a block (delay erase@OFF): by then
    descriptor 3 has a line for each block before it, not kept back."""
    match = re.fullmatch(r'erase@([0-9+*]+)', s['delay'])
    if not match:
        die('scenario %s: progress-held is held in an erase of the target' % s['name'])
    progress(s, st, what)
    es = s['erase_size']
    block = number(match.group(1), 'scenario %s' % s['name']) // es
    text = ''.join('erase %d %d\n' % (b, -(-s['size'] // es)) for b in range(1, block + 1))
    s['lines'].append('progress-held %s %s' % (s['name'], hex_of(text) or '-'))


def progress_stuck(s, st, what):
    """--progress-fd 3 on a one-page pipe with ROOM bytes free whose reader
    reads only after the run: the lines that fit, in order, each whole
    (one that does not fit is dropped, a later shorter one may still go);
    the guest reports what the pipe got after its fill."""
    room = number(what, 'scenario %s' % s['name'])
    got = ''
    for line in progress_text(s).splitlines(keepends=True):
        if len(line) <= room:
            got += line
            room -= len(line)
    s['lines'].append('progress %s %s' % (s['name'], hex_of(got) or '-'))
    return what


def late_option(s, st, what):
    """The option word ARG after the image."""
    return what


def locked(s, st, what):
    """The block holding OFF (in the target) reads as locked: the guest
    gets its flash offset (the kernel's locked_at)."""
    part = st['board']['parts'][s['n']] if s['n'] is not None else None
    if part is None or part['dev'] != 'nor':
        die('scenario %s: a locked block is on the CFI flash only' % s['name'])
    return str(part['off'] + number(what, 'scenario %s' % s['name']))


UNSAFE = ('compatible-mode', 'compatible-owner', 'index-mode', 'index-owner')


def device_files(s, st, what):
    """The device's compatible and rollback-index files during the run,
    and its keys: ARG is WORD,WORD... of compatible=STRING, index=N,
    keys=KEY+KEY... and unsafe=FILE-mode (made writable by others) or
    FILE-owner (owned by uid 65534). The guest gets the same words."""
    for word in what.split(','):
        key, _, value = word.partition('=')
        if key == 'compatible' and re.fullmatch('[!-~]{1,64}', value):
            s['device']['compatible'] = value
        elif key == 'index' and re.fullmatch('[0-9]+', value):
            s['device']['index'] = int(value)
        elif key == 'keys':
            device_keys(s, st, value.replace('+', ','))
        elif key == 'unsafe' and value in UNSAFE:
            file = value.split('-')[0]
            if s['device'][file] is None:
                die('scenario %s: no %s file to make unsafe' % (s['name'], file))
        else:
            die('scenario %s: bad device word %s' % (s['name'], word))
    return what


AROUNDS = {
    '-': around('plain'),
    'close-in-out': around('close_in_out', stdout=not_captured),
    'close-out-err': around('close_out_err', stdout=not_captured),
    'head-20': around('head_20', stdout=lambda out: out[:20]),
    'fifo': around('fifo', host=fifo_image),
    'mount': around('mount', arg='SRC', host=mount_source, lines=[('mounted', 'yes')]),
    'mount-in-ns': around('mount_in_ns', arg='SRC', host=mount_source, lines=[('mounted', 'yes')]),
    'stdout-to': around('stdout_to', arg='NODE', host=target_node, stdout=not_captured),
    'stderr-to': around('stderr_to', arg='NODE', host=target_node),
    'hold-dirty': around('hold:dirty', lines=[('ready', 'ok')]),
    'hold-read': around('hold:read', lines=[('ready', 'ok'), ('reread', 'same')]),
    'hold-excl': around('hold:excl', lines=[('ready', 'ok')]),
    'hold-dirty-on': around('hold', arg='NODE@OFF', host=block_holder('dirty'), lines=[('ready', 'ok')]),
    'hold-excl-on': around('hold', arg='NODE', host=block_holder('excl'), lines=[('ready', 'ok')]),
    'stdout-loop': around('stdout_loop', arg='NODE', host=target_node, stdout=not_captured),
    'read-lock': around('read_lock', arg='N', host=target_node, lines=[('ready', 'ok')]),
    'sibling-jffs2': around('sibling_jffs2', arg='N', host=sibling_fs, lines=[('mounted', 'yes')]),
    'squatter': around('squatter', lines=[('ready', 'ok')]),
    'detached-jffs2': around('detached_jffs2', lines=[('mounted', 'yes')]),
    'stdout-detached-jffs2': around('detached_jffs2:stdout', lines=[('mounted', 'yes')], stdout=not_captured),
    'loop-detached-jffs2': around('detached_jffs2:loop', lines=[('mounted', 'yes')], stdout=not_captured),
    'stdout-on-image': around('stdout_on_image', host=image_copy, stdout=not_captured),
    'progress-on-image': around('progress_on_image', host=image_copy),
    'sigint': around('signal:INT', held=True),
    'sigterm': around('signal:TERM', held=True),
    'sighup': around('signal:HUP', held=True),
    'sigquit': around('signal:QUIT', held=True),
    'sigusr1': around('signal:USR1', held=True),
    'sigalrm': around('signal:ALRM', held=True),
    'sig32': around('signal:32', held=True),
    'sig33': around('signal:33', held=True),
    'sigrtmax': around('signal:64', held=True),
    'second-devfs': around('second:devfs', held=True, arg='IMAGE', host=second_run('/dev/mtd/%s')),
    'second-udev': around('second:udev', held=True, arg='IMAGE', host=second_run('/dev/mtd%s')),
    'second-netns': around('second:netns', held=True, arg='IMAGE', host=second_run('/dev/mtd%s')),
    'second-check': around('second:check', held=True, arg='IMAGE', host=second_run('/dev/mtd/%s')),
    'second-other': around('second:other', held=True, arg='LABEL:IMAGE', host=second_other),
    'loop-drop': around('loop_drop', held=True),
    'mmap': around('mmap', held=True, arg='OFF', host=mmap_rewrite),
    'mmap-pair': around('mmap_pair', held=True, arg='OFF', host=mmap_bit_pair),
    'mmap-collide': around('mmap_collide', held=True, arg='OFF', host=mmap_collide),
    'mmap-collide-cgroup': around('mmap_collide_cgroup', held=True, arg='OFF:LIMIT',
                                  host=mmap_collide_cgroup),
    'touch': around('touch', held=True, host=image_copy),
    'append': around('append', held=True, host=image_copy),
    'chmod': around('chmod', held=True, host=image_copy),
    'rename': around('rename', held=True, host=image_copy),
    'link': around('link', held=True, host=image_copy),
    'overwrite': around('overwrite', held=True, arg='IMAGE', host=overwrite),
    'truncate': around('truncate', held=True, arg='OFF', host=truncate),
    'rewrite-table': around('rewrite_table', held=True),
    'stdin': around('stdin', host=from_stdin),
    'stdin-cut': around('stdin', arg='BYTES', host=from_stdin),
    'stdin-endless': around('stdin_endless', arg='LIMIT', host=endless_stdin),
    'progress': around('progress', host=progress),
    'progress-held': around('progress', held=True, host=progress_held),
    'progress-to': around('progress_to', arg='NODE', host=target_node),
    'progress-stuck': around('progress_stuck', arg='ROOM', host=progress_stuck),
    'late-option': around('late_option', arg='WORD', host=late_option),
    'locked': around('locked', arg='OFF', host=locked),
    'keys': around('keys', arg='KEYS', host=device_keys),
    'unsafe-keys': around('unsafe_keys', arg='KEYS:HOW', host=unsafe_keys),
    'device': around('device', arg='WORDS', host=device_files),
}


def check_arounds(guest_path):
    """Every AROUNDS entry's guest function (around_NAME) is defined in
    guest.sh, and every around_NAME there is some entry's: a misspelt
    name fails here, before any board boots, rather than in the guest."""
    with open(guest_path) as f:
        defined = set(re.findall(r'^around_([A-Za-z0-9_]+)\(\)', f.read(), re.M))
    used = {entry['guest'].partition(':')[0] for entry in AROUNDS.values()}
    problems = ['AROUNDS names around_%s, which %s does not define' % (name, guest_path)
                for name in sorted(used - defined)]
    problems += ['%s defines around_%s, which no AROUNDS entry names' % (guest_path, name)
                 for name in sorted(defined - used)]
    if problems:
        die('; '.join(problems))


def derive_around(s, st):
    """The around's entry, the guest's words for it, and what its host
    function works out."""
    name = s['name']
    kind, has_arg, what = s['around'].partition(':')
    entry = AROUNDS.get(kind)
    if entry is None or bool(entry['arg']) != bool(has_arg):
        die('scenario %s: bad around %s' % (name, s['around']))
    s['around_entry'] = entry
    words = entry['host'](s, st, what) if entry['host'] else None
    s.setdefault('shown', s['img'])  # the image as fwinstall's messages name it
    s['guest_around'] = entry['guest'] + (':' + words if words is not None else '')
    s['lines'] += ['%s %s %s' % (key, name, value) for key, value in entry['lines']]
    if entry['held']:
        if s['delay'] == '-':
            die('scenario %s: %s needs a delay to act in' % (name, s['around']))
        s['lines'].append('held %s yes' % name)


# ---- deriving a row -------------------------------------------------------

PARTITION_NAMES = {'Kimage': 'K', 'Rimage': 'R', 'Dimage': 'R', 'Cimage': 'C'}  # Dimage: Rimage's bytes
OPTIONS = ('--check', '--skip-unchanged')


def derive(row, st):
    """Checks the row and works out the rest (see the module's comment)."""
    s = dict(row)
    board = st['board']
    name, effect, target = s['name'], s['effect'], s['target']
    image, has_path, path = s['image'].partition('@')
    s['image'], s['opts'] = image, []
    while s['arg'].split(' ', 1)[0] in OPTIONS and ' ' in s['arg']:
        option, s['arg'] = s['arg'].split(' ', 1)
        if option in s['opts']:
            die('scenario %s: %s twice' % (name, option))
        s['opts'].append(option)
    if s['arg'] in PARTITION_NAMES:
        s['letter'] = PARTITION_NAMES[s['arg']]
    elif re.fullmatch('[A-Z]image', s['arg']):  # a name fwinstall refuses
        if target != '-' or effect != 'none':
            die('scenario %s: %s can\'t resolve' % (name, s['arg']))
        s['letter'] = 'K'
    else:
        die('scenario %s: bad partition name %s' % (name, s['arg']))
    use_image(st, image)
    s['lens'] = st['lengths'][image]
    s['len'] = s['lens']['KRC'.index(s['letter'])]
    s['comp'] = component_bytes(st, image, s['letter'])
    s['img'] = path.replace('{N}', target) if has_path else '/img/%s.img' % image
    s['kind'], has_off, off = effect.partition('@')
    s['off'] = number(off, 'scenario %s' % name) if has_off else 0
    s.update(n=None, dev='-', size=0, erase_size=0, part=None, flash_at='-', unknown=st['unknown'], lines=[],
             sharing=[], within_target=[])
    s.update(manifest=st['manifests'][image], keys=[], release=st['releases'][image],
             device={'compatible': None, 'index': None}, etc=etc_dir())
    if target == '-':
        if s['nodes'] != '-':
            die('scenario %s: no target, so no nodes' % name)
    else:
        if not target.isdigit() or int(target) >= len(board['parts']):
            die('scenario %s: no partition mtd%s on %s' % (name, target, board['name']))
        part = board['parts'][int(target)]
        if not modeled(part) and 'ubi' not in part['flags']:  # UBI's can only refuse
            die('scenario %s: no partition mtd%s on %s' % (name, target, board['name']))
        s['n'] = part['n']
        s['dev'] = ('/dev/mtd%d' if s['nodes'].startswith('no-') else '/dev/mtd/%d') % part['n']
        s['size'], s['erase_size'] = part['size'], part['es']
        s['part'] = st['model'].get(part['n'])
        s['sharing'] = sharing(board, part['n'])
        s['within_target'] = [p['n'] for p in board['parts'] if p['within'] == part['n']]
        if flash_offset(board, part) is not None:
            s['flash_at'] = flash_offset(board, part) + s['off']
    derive_around(s, st)
    derive_delay(s, board)
    return s


def derive_delay(s, board):
    """KIND[:mtdM]@OFF, OFF within mtd M (default: the target), as the
    guest's KIND:FLASH_OFFSET."""
    s['guest_delay'] = '-'
    if s['delay'] in ('-', 'stop'):  # stop: SIGSTOP once "Begin erasing:" is out
        s['guest_delay'] = s['delay']
        return
    match = re.fullmatch(r'(erase|write|read)(:mtd([0-9]+))?@([0-9+*]+)', s['delay'])
    if not match:
        die('scenario %s: bad delay %s' % (s['name'], s['delay']))
    m = int(match.group(3)) if match.group(3) else s['n']
    if m is None or m >= len(board['parts']) or flash_offset(board, board['parts'][m]) is None:
        die('scenario %s: delays are on the flash only' % s['name'])
    s['guest_delay'] = '%s:%d' % (match.group(1), flash_offset(board, board['parts'][m])
                             + number(match.group(4), 'scenario %s' % s['name']))


# ---- what the row expects -------------------------------------------------

def hex_of(text):
    return text.encode('latin-1').hex()


def first_difference(a, b, limit):
    """The first offset below LIMIT where A and B differ (None if none)."""
    for i in range(min(limit, len(a), len(b))):
        if a[i] != b[i]:
            return i
    return None


def want_stdout(s, stdout):
    """The run's standard output as the guest captures it."""
    return s['around_entry']['stdout'](stdout)


def want_stderr(s):
    """The table's message with its fields filled in."""
    message = s['stderr']
    if not message:
        return ''
    k = ''
    if '{K}' in message:
        found = first_difference(s['part'], s['comp'], s['len'])
        if found is None:
            die('scenario %s: the flash would hold the component' % s['name'])
        k = str(found)
    signer = key_id(s['manifest'][0]) if s['manifest'] else ''
    for field, value in (('\\n', '\n'), ('\\s', ' '), ('{DEV}', s['dev']), ('{IMG}', s['shown']),
                         ('{LEN}', str(s['len'])), ('{SIZE}', str(s['size'])), ('{K}', k),
                         ('{N}', s['target']), ('{KEYDIR}', key_dir()), ('{SIGNER}', signer),
                         ('{KEYPARENT}', os.path.dirname(key_dir()))):
        message = message.replace(field, value)
    return message + '\n'


def node_want(how, n):
    """The nodes line the guest must report during the run."""
    devfs = udev = '%x:%x' % (90, 2 * n)
    if how == 'as-null':
        devfs = '1:3'
    elif how.startswith('as-mtd'):
        devfs = '%x:%x' % (90, 2 * int(how[len('as-mtd'):]))
    elif how == 'no-devfs':
        devfs = 'missing'
    elif how == 'no-nodes':
        devfs = udev = 'missing'
    return '%s %s' % (devfs, udev)


def hashed(st, part, target):
    """Is the partition hashed after a row on TARGET? Not when the model
    can't tell its bytes; "final" ones never, "own" ones after their own rows."""
    if not modeled(part) or part['n'] in st['unknown'] or 'final' in part['flags']:
        return False
    return 'own' not in part['flags'] or part['n'] == target


def md5_of(st, n):
    if n not in st['md5']:
        st['md5'][n] = hashlib.md5(st['model'][n]).hexdigest()
    return st['md5'][n]


def want_lines(s, st, hashes):
    """The guest's result lines for the row (besides status, stdout and
    stderr) that must be there as they are."""
    lines = list(s['lines'])
    if s['n'] is not None:
        lines.append('nodes %s %s' % (s['name'], node_want(s['nodes'], s['n'])))
    if s['fault'] != '-':
        lines.append('fault %s %s -1,-1,-1' % (s['name'], s['flash_at']))
    lines += ['md5 %s %d %s' % (s['name'], n, md5_of(st, n)) for n in hashes]
    lines.sort(key=lambda line: LINE_ORDER.index(line.split(' ', 1)[0]))
    return ''.join(line + '\n' for line in lines)


def plan_line(s, hashes):
    """The guest's run line (see run in guest.sh)."""
    return 'run %s %s %s %s %s %s %s %s %s %d %s %s\n' % (
        s['name'], s['arg'], s['img'], s['nodes'], s['target'], s['fault'], s['flash_at'],
        ','.join(str(n) for n in hashes) or '-', s['guest_around'], s['around_entry']['held'],
        s['guest_delay'], ','.join(s['opts']) or '-')


def add_scenario(row, st):
    """Works out the row's stdout, stderr, status and flash from the
    geometry and the model, updates the model, and adds the row to its
    board's plan. Returns the expected files' contents."""
    s = derive(row, st)
    stdout = want_stdout(s, apply(s))
    if s['changed']:  # and so the partitions that share its bytes
        for n in sharing(st['board'], s['n']):
            st['md5'].pop(n, None)
    board = st['board']
    hashes = [p['n'] for p in board['parts'] if hashed(st, p, s['n'])]
    st['plan'].append(plan_line(s, hashes))
    st['scenarios'].append({'name': s['name'], 'status': s['status'],
                            'rewrites': s['n'] if s['rewrites'] else None})
    return {'stdout': stdout, 'stderr': want_stderr(s), 'lines': want_lines(s, st, hashes)}
