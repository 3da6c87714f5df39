# SPDX-License-Identifier: MIT
"""The boards (tests/board/boards), the images (tests/board/images) and
the flash each board starts with.

A board is a dict: name, machine (see MACHINES), arch (of its binaries),
parts (one dict per MTD device: n, size, off, label, flags, image, dev,
es, within), and what goes on the kernel command line. A partition's dev
is the device it lives on: nor (the board's flash, from mtdparts=, or
added with BLKPG by the guest), ram (the RAM device, added with BLKPG by
the guest), nand (the NAND simulator, from mtdparts= too), volume (a UBI
volume, made by the guest), within (made by the guest with BLKPG on the
flash chip's device, inside the flash partition mtd WITHIN, at off in
it: its bytes are that one's), or "-" for a whole device (the RAM device,
the flash chip).
"""

import os
import re
import subprocess

from common import MIB, die, number, table_fields

NAND_NAME = 'NAND 128MiB 3,3V 8-bit'  # the chip guest.sh's nandsim asks for (made 4 MiB)
NAND_EB = 131072
NAND_PAGE = 2048
UBI_LEB = NAND_EB - NAND_PAGE  # a UBI volume's erase block: UBI's headers take a page

FLAGS = {'ro', 'own', 'final', 'ram-device', 'ram', 'gone', 'nand', 'ubi', 'volume',
         'nor-device', 'other-device', 'blkpg', 'erased'}


def machines():
    """The QEMU machines: the flash's MTD name, erase size and the files
    that hold it (in order), the binaries' architectures, the kind that
    run.sh's arguments select. virt: CFI NOR in two banks (pflash units 0
    and 1) that the kernel joins into one MTD device, its sizes from
    tools/lib/host.sh through run.sh; the Aspeed evbs: SPI NOR, one chip."""
    bank = int(os.environ['BOARD_BANK_SIZE'])
    return {
        'virt': {'name': 'virt', 'kind': 'virt', 'chip': '0.flash',
                 'eb': int(os.environ['BOARD_ERASE_BLOCK']),
                 'files': [('bank0', bank), ('bank1', bank)], 'what': 'bank files hold',
                 'arches': ('armhf', 'armel')},
        'ast2600-evb': {'name': 'ast2600-evb', 'kind': 'aspeed', 'chip': 'bmc', 'eb': 65536,
                        'files': [('flash', 64 * MIB)], 'what': 'flash file holds',
                        'arches': ('armhf', 'armel')},
        'ast2500-evb': {'name': 'ast2500-evb', 'kind': 'aspeed', 'chip': 'bmc', 'eb': 65536,
                        'files': [('flash', 32 * MIB)], 'what': 'flash file holds',
                        'arches': ('armel',)},  # the ARM1176 runs armel binaries only
    }


def flash_size(board):
    return sum(size for _, size in board['machine']['files'])


# ---- partition tables -----------------------------------------------------

def parse_flags(text, where):
    words, image, within = set(), None, None
    for word in text.split(','):
        if word == '-' and text == '-':
            continue
        if word.startswith('image='):
            image = word[len('image='):]
        elif word.startswith('in='):
            within = number(word[len('in='):], where)
        elif word in FLAGS:
            words.add(word)
        else:
            die('%s: bad flag %s' % (where, word))
    return words, image, within


def device_of(flags, within):
    if within is not None:
        return 'within'
    if any(flag.endswith('-device') for flag in flags):
        return '-'
    for dev in ('ram', 'nand', 'volume'):
        if dev in flags:
            return dev
    return 'nor'


def erase_size(board, dev):
    return {'nand': NAND_EB, 'volume': UBI_LEB}.get(dev, board['machine']['eb'])


def size_bytes(text, off, board, where):
    """A table size (bytes, k, m, or "-" for the rest of the flash) in bytes."""
    if text == '-':
        return flash_size(board) - off
    unit = {'k': 1024, 'm': MIB}.get(text[-1:], 1)
    digits = text[:-1] if unit > 1 else text
    if not digits.isdigit():
        die('bad size %s in %s' % (text, where))
    return int(digits) * unit


def add_partition(board, size, label, flags_text):
    n = len(board['parts'])
    where = '%s mtd%d' % (board['name'], n)
    flags, image, within = parse_flags(flags_text, where)
    dev = device_of(flags, within)
    off = 0
    for before in reversed(board['parts'] if dev != '-' else []):  # the end of the device's last partition
        if before['dev'] == dev and before['within'] == within:
            off = before['off'] + before['size']
            break
    part = {'n': n, 'off': off, 'size': size_bytes(size, off, board, 'tests/board/boards'),
            'label': label, 'flags': flags, 'image': image, 'dev': dev, 'es': erase_size(board, dev),
            'within': within}
    if part['size'] <= 0 or part['size'] % part['es']:
        die('%s: %s is not whole erase blocks' % (where, size))
    if dev == 'within':
        outer = board['parts'][within] if 0 <= within < n else None
        if outer is None or outer['dev'] != 'nor' or off + part['size'] > outer['size']:
            die('%s: not inside a flash partition before it' % where)
        if image or flags & {'erased', 'gone', 'ubi'}:
            die('%s: a partition within another has that one\'s bytes' % where)
    desc = size + ('' if label == '-' else '(%s)' % label) + ('ro' if 'ro' in flags else '')
    if dev == 'nor':
        if off + part['size'] > flash_size(board):
            die('%s: %s at %d is not inside the flash' % (where, size, off))
        if 'blkpg' not in flags:
            board['mtdparts'].append(desc)
    elif dev == 'nand':
        board['nandparts'].append(desc)
    elif 'ram-device' in flags:
        board['extra'] += ' mtdram.total_size=%d mtdram.erase_size=%d' % (
            part['size'] // 1024, board['machine']['eb'] // 1024)
    board['parts'].append(part)


def set_machine(board, machine, arch):
    known = machines()
    if machine not in known:
        die('board %s: bad machine %s' % (board['name'], machine))
    if arch not in known[machine]['arches']:
        die('board %s: %s runs no %s binaries' % (board['name'], machine, arch))
    board['machine'], board['arch'] = known[machine], arch


def load_boards(path):
    """The boards of the table, in its order (a dict by name). A row
    BOARD[,BOARD...] machine MACHINE ARCH comes before the board's
    partitions (default: virt armhf); a row's partition is each listed
    board's."""
    boards = {}
    for names, count, size, label, flags in table_fields(path, 5):
        for name in names.split(','):
            if name not in boards:
                boards[name] = {'name': name, 'parts': [], 'mtdparts': [], 'nandparts': [], 'extra': ''}
                set_machine(boards[name], 'virt', 'armhf')
            board = boards[name]
            if count == 'machine':
                if board['parts']:
                    die('board %s: its machine comes before its partitions' % name)
                set_machine(board, size, label)
                continue
            for _ in range(number(count, 'tests/board/boards')):
                add_partition(board, size, label, flags)
    return boards


def flash_offset(board, part):
    """Where PART starts in the flash, or None when it is not on it."""
    if part['dev'] == 'within':
        return board['parts'][part['within']]['off'] + part['off']
    return part['off'] if part['dev'] == 'nor' else None


def sharing(board, n):
    """The partitions that share bytes with mtd N on the flash (N too): a
    partition within it, or the one it is within."""
    part = board['parts'][n]
    start = flash_offset(board, part)
    if start is None:
        return [n]
    return [p['n'] for p in board['parts'] if flash_offset(board, p) is not None
            and flash_offset(board, p) < start + part['size'] and start < flash_offset(board, p) + p['size']]


def modeled(part):
    """Does the model hold the partition's bytes?"""
    return part['dev'] != '-' and not part['flags'] & {'gone', 'ubi'}


def device_number(board, dev):
    """The number of the device itself (the RAM device's row)."""
    for part in board['parts']:
        if dev + '-device' in part['flags']:
            return part['n']
    die('%s: no %s-device row before its partitions' % (board['name'], dev))


def cmdline(board):
    """The kernel command line (quoted where the NAND's name puts blanks
    into mtdparts=). Without partitions on it the chip is one MTD device."""
    parts = 'mtdparts=%s:%s' % (board['machine']['chip'], ','.join(board['mtdparts']))
    if not board['mtdparts'] and not board['nandparts']:
        return board['extra'].lstrip()
    if board['nandparts']:
        parts = '"%s;%s:%s"' % (parts, NAND_NAME, ','.join(board['nandparts']))
    return parts + board['extra']


# ---- images ---------------------------------------------------------------

DIGITS_AS_LETTERS = str.maketrans('0123456789', 'abcdefghij')


def text(tag, length):
    """LENGTH bytes of numbered lines "TAG n", the digits written as
    letters: never 0xFF, and unlike the flash's fill pattern (digits)."""
    lines = ('%s %s\n' % (tag, str(i).translate(DIGITS_AS_LETTERS)) for i in range(1, length // 4 + 2))
    return ''.join(lines)[:length].encode('latin-1')


def component(tag, desc, where, earlier=None):
    """A component as the image table describes it: LENGTH, or
    [LENGTH]<IMAGE (EARLIER(IMAGE): that earlier image's component of the
    same letter, its first LENGTH bytes), then any of /ff@AT+COUNT (COUNT
    bytes of 0xFF from AT on), /or@AT+BITS (BITS set in the byte at AT:
    bits that NOR flash can only get back by an erase) and /xxh@AT (the
    1 KiB block at AT, inside one 64 KiB piece, made to hold a pair of
    words whose high halves can change without changing the piece's
    XXH3-64: see XXH3_PAIR)."""
    base, *changes = desc.split('/')
    length, derived, source = base.partition('<')
    if derived:
        data = bytearray(earlier(source))
        if length:
            data = data[:number(length, where)]
    else:
        data = bytearray(text(tag, number(length, where)))
    for change in changes:
        kind, _, place = change.partition('@')
        if kind == 'xxh':
            plant_xxh3_pair(data, number(place, where), where)
            continue
        if kind not in ('ff', 'or') or '+' not in place:
            die('bad component %s in %s' % (desc, where))
        at, count = (number(x, where) for x in place.split('+', 1))
        if at + (count if kind == 'ff' else 1) > len(data):
            die('bad component %s in %s' % (desc, where))
        if kind == 'ff':
            data[at:at + count] = b'\xff' * count
        else:
            data[at] |= count
    return bytes(data)


# XXH3-64 (xxHash's, default secret, inputs over 240 bytes) adds each
# 64-byte stripe's 8-byte word i to one accumulator and the product of
# the two 32-bit halves of (word ^ secret word) to another; the secret
# word of stripe n of a 1 KiB block, lane i, is at 8n + 8i of the secret.
# A word whose low half is the secret word's makes that product 0 whatever
# its high half: two such words of one block (stripes 1 and 3, lane 2, at
# 80 and 208), one's high half raised by d and the other's lowered by d,
# leave the hash as it was. These are the secret's bytes 24-27 and 40-43.
XXH3_PAIR = ((80, bytes((0x72, 0x40, 0xa4, 0xa4))), (208, bytes((0x82, 0x5a, 0xd0, 0x7d))))


def plant_xxh3_pair(data, at, where):
    """The pair of XXH3_PAIR in the 1 KiB block at AT of the component."""
    if at % 1024 or at + 1024 > len(data) or at % 65536 + 1024 > 65536:
        die('bad /xxh@%d in %s: no whole 1 KiB block of one 64 KiB piece' % (at, where))
    for off, low in XXH3_PAIR:
        data[at + off:at + off + 4] = low


MANIFEST_SIZE = 124  # an unsigned manifest: fwpack create's first prefix bytes


def without_manifest(image):
    """Rewrites IMAGE as fwpack made it before it wrote manifests: the
    rows count on that layout (an image held on a partition must fit, an
    offset is where it was)."""
    with open(image, 'rb') as f:
        data = f.read()
    prefix_len1 = int.from_bytes(data[4:8], 'little', signed=True) - MANIFEST_SIZE
    with open(image, 'wb') as f:
        f.write(data[0:4] + prefix_len1.to_bytes(4, 'little', signed=True) + data[8:12] +
                data[12 + MANIFEST_SIZE:])


KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'cli', 'keys')


def key_id(key):
    """The id of tests/cli/keys/KEY.pub as minisign shows it."""
    with open(os.path.join(KEYS, key + '.pub'), encoding='latin-1') as f:
        return f.readline().rstrip('\n').rsplit(' ', 1)[1]


def manifest_of(desc, where):
    """The manifest column: None (-: taken out), [] (sha256: fwpack's,
    unsigned) or the keys that sign it (KEY,KEY...: tests/cli/keys)."""
    if desc in ('', '-'):
        return None
    if desc == 'sha256':
        return []
    keys = desc.split(',')
    for key in keys:
        if not re.fullmatch('[a-z]+', key) or not os.path.isfile(os.path.join(KEYS, key + '.key')):
            die('%s: no test key %s' % (where, key))
    return keys


def sign_args(keys):
    """fwpack create's --sign options for KEYS, and their passphrases, a
    line each on standard input (tests/cli/make-keys wrote them so)."""
    args = [word for key in keys for word in ('--sign', os.path.join(KEYS, key + '.key'))]
    return args, ''.join('passphrase of test key %s\n' % key for key in keys)


def release_of(desc, where):
    """The release column: None (-) or fwpack create's --compatible,
    --version and --rollback-index options for COMPAT[+COMPAT...]:VERSION:INDEX."""
    if desc in ('', '-'):
        return None
    fields = desc.split(':')
    if len(fields) != 3 or not fields[0] or not fields[1]:
        die('%s: bad release %s' % (where, desc))
    args = [word for c in fields[0].split('+') for word in ('--compatible', c)]
    return args + ['--version', fields[1], '--rollback-index', str(number(fields[2], where))]


def flip(image, desc, lens, where):
    """The flip column: X@OFFSET, the byte at OFFSET of component X (K, R
    or C) of the finished image inverted, or M@OFFSET: the byte at OFFSET
    of the manifest (the prefix area), or - (none)."""
    if desc in ('', '-'):
        return
    x, _, at = desc.partition('@')
    if x not in ('K', 'R', 'C', 'M') or not at:
        die('%s: bad flip %s' % (where, desc))
    at = number(at, where)
    if x == 'M':
        k, start = 0, 12
    else:
        k = 'KRC'.index(x)
        if at >= lens[k]:
            die('%s: flip %s is past the component' % (where, desc))
    with open(image, 'r+b') as f:
        header = f.read(12)
        first, second = (int.from_bytes(header[i:i + 4], 'little') for i in (4, 8))
        if x != 'M':
            start = 12 + first + second + 12 + sum(lens[:k])
        elif at >= first:
            die('%s: flip %s is past the prefix area' % (where, desc))
        f.seek(start + at)
        byte = f.read(1)[0]
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte ^ 0xff]))


def earlier_component(imgdir, image, letter, where):
    """The component LETTER of an image made before (b'' if it has none)."""
    if not os.path.isfile(os.path.join(imgdir, image + '.img')):
        die('%s: no image %s before it' % (where, image))
    file = os.path.join(imgdir, '%s.%s' % (image, letter))
    if not os.path.isfile(file):
        return b''
    with open(file, 'rb') as f:
        return f.read()


def make_images(path, imgdir, fwpack):
    """Makes the components (IMGDIR/IMAGE.K|R|C) and images (IMGDIR/IMAGE.img);
    returns each image's three lengths, its manifest (manifest_of) and its
    release (None, or its compatible strings, version and rollback index)."""
    os.makedirs(imgdir, exist_ok=True)
    lengths, manifests, releases = {}, {}, {}
    for name, k, r, c, chop, manifest, flipped, release in table_fields(path, 8):
        where = 'image %s' % name
        args, lens = [], []
        for x, desc in zip('KRC', (k, r, c)):
            file = os.path.join(imgdir, '%s.%s' % (name, x))
            if desc.startswith('='):  # another image's bytes
                source = os.path.join(imgdir, desc[1:] + '.img')
                if not os.path.isfile(source):
                    die('%s: no image %s before it' % (where, desc[1:]))
                with open(source, 'rb') as f:
                    data = f.read()
            else:
                data = component('%s-%s' % (name, x), desc, where,
                                 lambda image, x=x, where=where: earlier_component(imgdir, image, x, where))
            lens.append(len(data))
            if data:
                with open(file, 'wb') as f:
                    f.write(data)
                args += ['-' + x.lower(), file]
        lengths[name] = lens
        manifests[name] = manifest_of(manifest, where)
        image = os.path.join(imgdir, name + '.img')
        sign, passphrases = sign_args(manifests[name] or [])
        release_args = release_of(release, where)
        if release_args and manifests[name] is None:
            die('%s: a release needs a manifest' % where)
        sign += release_args or []
        releases[name] = None
        if release_args:
            compatible, version, index = release.split(':')
            releases[name] = {'compatible': compatible.split('+'), 'version': version,
                              'index': number(index, where)}
        subprocess.run([fwpack, 'create'] + args + sign + ['-o', image], check=True, input=passphrases,
                       text=True, stdout=subprocess.DEVNULL)
        if manifests[name] is None:
            without_manifest(image)
        flip(image, flipped, lens, where)
        chop = number(chop, where)
        if chop:
            os.truncate(image, os.path.getsize(image) - chop)
    return lengths, manifests, releases


# ---- the flash a board starts with ----------------------------------------

def pattern(size):
    """The fill pattern: decimal numbers from 10^15 on, one a line, different
    everywhere: untouched, erased and written flash can be told apart, and
    so can data written to the wrong place."""
    out, first, step = bytearray(), 10 ** 15, 100000
    while len(out) < size:
        out += ''.join('%d\n' % i for i in range(first, first + step)).encode('ascii')
        first += step
    return bytes(out[:size])


def start_from(part):
    """Where in the pattern the partition's first contents begin: the RAM,
    NAND and UBI partitions get slices too, from the offset in their device,
    NAND's 2 MiB further, UBI's 3 MiB."""
    return part['off'] + {'nand': 2 * MIB, 'volume': 3 * MIB}.get(part['dev'], 0)


def put_image(board, model, part, data):
    """DATA from the start of PART on, on into the partitions that follow it
    on the same device when it is longer."""
    at = 0
    for later in board['parts'][part['n']:]:
        if at >= len(data):
            break
        if later['dev'] != part['dev']:
            continue
        if not modeled(later) or later['off'] != part['off'] + at:
            die('%s mtd%d: the image runs on past the partitions after it' % (board['name'], part['n']))
        piece = data[at:at + later['size']]
        model[later['n']][:len(piece)] = piece
        at += later['size']
    if at < len(data):
        die('%s mtd%d: the image is larger than the device' % (board['name'], part['n']))


def first_flash(board, fill, imgdir):
    """The model of each modeled partition and of each on the flash
    (bytearrays by number) as the board starts: its slice of the fill
    pattern, 0xFF if it is flagged erased, or the image its flags ask for."""
    model = {}
    for part in board['parts']:
        if modeled(part) or part['dev'] == 'nor':
            start = start_from(part)
            if start + part['size'] > len(fill):
                die('%s mtd%d: past the fill pattern' % (board['name'], part['n']))
            model[part['n']] = bytearray(fill[start:start + part['size']])
        if 'erased' in part['flags']:
            model[part['n']] = bytearray(b'\xff' * part['size'])
    for part in board['parts']:  # a view of the bytes of the one it is within
        if part['dev'] == 'within':
            model[part['n']] = memoryview(model[part['within']])[part['off']:part['off'] + part['size']]
    for part in board['parts']:
        if part['image']:
            path = os.path.join(imgdir, part['image'] + '.img')
            if not os.path.isfile(path):
                die('%s mtd%d: no image %s' % (board['name'], part['n'], part['image']))
            with open(path, 'rb') as f:
                put_image(board, model, part, f.read())
    return model


def flash_bytes(board, model):
    """The board's whole flash: its partitions' models, in order."""
    flash = b''.join(bytes(model[p['n']]) for p in board['parts'] if p['dev'] == 'nor')
    if len(flash) != flash_size(board):
        die('%s: the flash partitions are %d bytes, not the flash\'s %d'
            % (board['name'], len(flash), flash_size(board)))
    return flash


def write_flash_files(board, flash, directory):
    """The files QEMU's flash is backed by (bank0 and bank1 on virt, flash
    on the Aspeed evbs)."""
    at = 0
    for name, size in board['machine']['files']:
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(flash[at:at + size])
        at += size
