#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The board suite's model: what the flash and each stream must hold after
each scenario, and the check of the guest's results against it.

usage: model.py boards [KIND...]      the boards to boot, one a line: name,
                                      machine, architecture of its binaries
       model.py prepare WORK FWPACK [KIND...]
                                      the images, each board's first flash
                                      (its flash files), expectations and
                                      plan, under WORK (see README.md); KIND:
                                      virt or aspeed, the boards of those
                                      machines only (default: every board)
       model.py check WORK            the results of the boots under WORK
                                      against the expectations: PASS:/FAIL:
                                      lines
       model.py arounds               every AROUNDS entry has its around_NAME
                                      in guest.sh, and each one there an
                                      entry: status 0, else 2

BOARD_BANK_SIZE and BOARD_ERASE_BLOCK (tools/lib/host.sh) give the virt
board's flash. Status 2 on a problem in the tables.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the tree

import check
from common import die, write_text
from layout import (cmdline, device_number, first_flash, flash_bytes, flash_offset, flash_size,
                    load_boards, make_images, modeled, pattern, write_flash_files)
from scenario import add_scenario, check_arounds, key_dir, load_scenarios, new_state

HERE = os.path.dirname(os.path.abspath(__file__))


def setup_lines(board):
    """The guest's set-up before the scenarios: where the device's public
    keys go (the key directory fwinstall was built with), the RAM partitions, those
    of the flash added with BLKPG (inside another one too) and the NAND
    simulator (in table order, so the kernel numbers them as the table
    does), the gaps, the partitions' first contents; then its layout."""
    lines, nand = ['key_dir %s' % key_dir()], False
    for part in board['parts']:
        n = part['n']
        if part['dev'] == 'ram' or 'blkpg' in part['flags']:
            lines.append('add %d %d %d %d %s' % (device_number(board, part['dev']), n, part['off'],
                                                 part['size'], part['label']))
        elif part['dev'] == 'within':  # BLKPG on the chip, inside the partition
            lines.append('add %d %d %d %d %s' % (device_number(board, 'nor'), n,
                                                 flash_offset(board, part), part['size'], part['label']))
        elif part['dev'] == 'nand':
            if not nand:
                lines.append('nandsim')
            nand = True
            lines.append('node %d' % n)
        elif part['dev'] == 'volume':
            lines.append('ubi_volume %d %s %d' % (n, part['label'], part['size']))
        if part['dev'] in ('ram', 'nand') and 'ubi' in part['flags']:
            lines.append('ubi_attach %d' % n)
    for part in board['parts']:
        if 'gone' in part['flags']:
            lines.append('gone %d %d' % (device_number(board, part['dev']), part['n']))
        elif part['dev'] not in ('nor', 'within') and modeled(part):
            lines.append('fill %d' % part['n'])
    lines.append('layout "%s"' % ' '.join(str(p['n']) for p in board['parts']))
    return ''.join(line + '\n' for line in lines)


def prepare_board(board, rows, fill, images, work):
    """One board: its first flash, then its rows in table order."""
    directory = os.path.join(work, board['name'])
    imgdir = os.path.join(work, 'img')
    for sub in ('expect', 'model', 'overlay/img', 'overlay/fill'):
        os.makedirs(os.path.join(directory, sub), exist_ok=True)
    model = first_flash(board, fill, imgdir)
    write_flash_files(board, flash_bytes(board, model), directory)
    for part in board['parts']:
        if modeled(part) and part['dev'] not in ('nor', 'within'):
            with open(os.path.join(directory, 'overlay', 'fill', 'mtd%d' % part['n']), 'wb') as f:
                f.write(model[part['n']])
    st = new_state(board, model, images, imgdir, directory)
    for row in rows:
        for stream, text in add_scenario(row, st).items():
            write_text(os.path.join(directory, 'expect', '%s.%s' % (row['name'], stream)), text)
    write_text(os.path.join(directory, 'overlay', 'plan'), setup_lines(board) + ''.join(st['plan']))
    write_text(os.path.join(directory, 'cmdline'), cmdline(board) + '\n')
    for n, data in model.items():
        with open(os.path.join(directory, 'model', 'mtd%d' % n), 'wb') as f:
            f.write(data)
    machine = board['machine']
    return {'name': board['name'], 'parts': [dict(p, flags=sorted(p['flags'])) for p in board['parts']],
            'scenarios': st['scenarios'], 'flash_size': flash_size(board),
            'files': machine['files'], 'what': machine['what'],
            'machine': machine['name'], 'arch': board['arch']}


def chosen_boards(kinds):
    """The boards of the table (a dict by name), and those of the machines
    of KINDS (virt, aspeed; all if none)."""
    boards = load_boards(os.path.join(HERE, 'boards'))
    for kind in kinds:
        if kind not in ('virt', 'aspeed'):
            die('bad kind of board %s (virt, aspeed)' % kind)
    return boards, [b for b in boards.values() if not kinds or b['machine']['kind'] in kinds]


def prepare(work, fwpack, kinds):
    boards, chosen = chosen_boards(kinds)
    images = make_images(os.path.join(HERE, 'images'), os.path.join(work, 'img'), fwpack)
    rows = {b['name']: [] for b in chosen}
    for row in load_scenarios(os.path.join(HERE, 'scenarios')):
        for name in row['board'].split(','):  # a row for several boards is a scenario on each
            if name not in boards:
                die('scenario %s: no board %s' % (row['name'], name))
            if name in rows:
                rows[name].append(dict(row, board=name))
    fill = pattern(max(flash_size(b) for b in chosen))
    state = [prepare_board(board, rows[board['name']], fill, images, work) for board in chosen]
    with open(os.path.join(work, 'state.json'), 'w') as f:
        json.dump(state, f, indent=1)


def main(args):
    sys.stdout.reconfigure(encoding='latin-1', errors='strict')
    if args and args[0] == 'boards':
        for board in chosen_boards(args[1:])[1]:
            print(board['name'], board['machine']['name'], board['arch'])
    elif len(args) >= 3 and args[0] == 'prepare':
        prepare(args[1], args[2], args[3:])
    elif len(args) == 2 and args[0] == 'check':
        check.check(args[1])
    elif args == ['arounds']:
        check_arounds(os.path.join(HERE, 'guest.sh'))
    else:
        sys.stderr.write(__doc__.split('\n\n')[1] + '\n')
        sys.exit(2)


if __name__ == '__main__':
    main(sys.argv[1:])
