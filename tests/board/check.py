# SPDX-License-Identifier: MIT
"""The guest's results against the model's expectations.

Prints PASS:/FAIL: lines as tools/lib/results.sh does (run.sh counts them
with result_collect and prints the summary).
"""

import hashlib
import json
import os
import re

from common import read_text


def result_pass(name):
    print('PASS: %s' % name, flush=True)


def result_fail(name, details):
    """FAIL: NAME, then every line of every detail indented by two blanks."""
    print('FAIL: %s' % name)
    for detail in details:
        if detail:
            for line in detail.split('\n'):
                print('  ' + line)
    print(end='', flush=True)


def show(hexed):
    """Those bytes as a quoted string, newlines and tabs as \\n and \\t,
    rows of dots as counts ("[96 dots]")."""
    try:
        text = bytes.fromhex(hexed).decode('latin-1')
    except ValueError:
        text = hexed
    text = text.replace('\n', '\\n').replace('\t', '\\t')
    return '"%s"' % re.sub(r'\.\.\.+', lambda m: '[%d dots]' % len(m.group(0)), text)


def results_of(directory):
    """The guest's result lines, the console's DATA lines (results.sh's
    result_data, read as host.sh's result_data_lines does), if they are
    whole: the last, "results MD5", is the md5 of the others."""
    path = os.path.join(directory, 'console')
    if not os.path.exists(path):
        return None
    data = [line[len('DATA: '):] for line in read_text(path).replace('\r', '').split('\n')
            if line.startswith('DATA: ')]
    if not data or not data[-1].startswith('results '):
        return None
    text = ''.join(line + '\n' for line in data[:-1])
    if hashlib.md5(text.encode('latin-1')).hexdigest() != data[-1][len('results '):]:
        return None
    return data[:-1]


def values(results, key, name):
    """The rest of each result line KEY NAME ..., one a line."""
    prefix = '%s %s ' % (key, name)
    return '\n'.join(line[len(prefix):] for line in results if line.startswith(prefix))


def check_scenario(board, sc, directory, results, stale):
    name, problems = sc['name'], []
    for stream in ('stdout', 'stderr'):
        want = read_text(os.path.join(directory, 'expect', '%s.%s' % (name, stream))).encode('latin-1').hex()
        got = values(results, stream, name)
        if got != want:
            problems += ['%s: expected %s' % (stream, show(want)),
                         '%s  got      %s' % (' ' * len(stream), show(got))]
    got = values(results, 'status', name)
    if got != sc['status']:
        problems.append('status: expected %s, got %s' % (sc['status'], got or 'nothing'))
    present = set(results)
    for line in read_text(os.path.join(directory, 'expect', name + '.lines')).splitlines():
        key = line.split()
        if key[0] == 'md5':
            n = int(key[2])
            if line in present:
                stale.discard(n)
            elif n not in stale or n == sc['rewrites']:
                # A partition that an earlier run left wrong stays wrong:
                # that is this run's fault only when it rewrites it all.
                stale.add(n)
                problems.append('flash: mtd%d (%s) is not what the model holds after the run'
                                % (n, board['parts'][n]['label']))
        elif line not in present:
            prefix = '%s %s ' % (key[0], name)
            got = '\n'.join(r for r in results if r.startswith(prefix))
            problems.append("expected '%s', got '%s'" % (line, got or 'nothing'))
    if problems:
        result_fail('%s/%s' % (board['name'], name), problems)
    else:
        result_pass('%s/%s (%s s)' % (board['name'], name, values(results, 'time', name) or '?'))


def check_layout(board, results):
    """The kernel's partitions are the table's."""
    problems = []
    for part in board['parts']:
        n, off, label = part['n'], part['off'], part['label']
        if part['dev'] in ('-', 'volume'):  # a whole device, a UBI volume
            off = '-'
        if part['dev'] == 'within':  # on the chip's device, inside another partition
            off += board['parts'][part['within']]['off']
        if 'ram-device' in part['flags']:
            label = 'mtdram test device'
        want = 'layout %d %s %d %d' % (n, off, part['size'], part['es'])
        if 'gone' in part['flags']:
            want, label = 'layout %d gone' % n, '-'
        got = '\n'.join(line for line in results if line.startswith('layout %d ' % n))
        if label != '-':
            want += ' ' + label
        elif 'gone' not in part['flags'] and ' ' in got:
            got = got.rsplit(' ', 1)[0]  # the kernel's name of an unnamed one
        if got != want:
            problems.append("expected '%s', got '%s'" % (want, got or 'nothing'))
    title = '%s: kernel partitions as in the table' % board['name']
    if problems:
        result_fail(title, problems)
    else:
        result_pass('%s (%d)' % (title, len(board['parts'])))


def first_difference_in_files(a_paths, b_paths, size):
    """The first offset below SIZE where the concatenated files differ."""
    def chunks(paths):
        for path in paths:
            with open(path, 'rb') as f:
                while True:
                    data = f.read(1 << 20)
                    if not data:
                        break
                    yield data

    at, a_iter, b_iter, a, b = 0, chunks(a_paths), chunks(b_paths), b'', b''
    while at < size:
        if not a:
            a = next(a_iter, b'')
        if not b:
            b = next(b_iter, b'')
        if not a or not b:
            return at  # one ends first
        count = min(len(a), len(b), size - at)
        if a[:count] != b[:count]:
            return at + next(i for i in range(count) if a[i] != b[i])
        a, b, at = a[count:], b[count:], at + count
    return None


def check_flash(board, directory):
    """The flash files, byte for byte, against the model."""
    models = [os.path.join(directory, 'model', 'mtd%d' % p['n']) for p in board['parts'] if p['dev'] == 'nor']
    files = [os.path.join(directory, name) for name, _ in board['files']]
    title = "%s: %s the model's final flash" % (board['name'], board['what'])
    at = first_difference_in_files(models, files, board['flash_size'])
    if at is None:
        result_pass(title)
        return
    part = next(p for p in board['parts'] if p['dev'] == 'nor' and at < p['off'] + p['size'])
    result_fail(title, ['first difference at flash offset %d: mtd%d (%s) + %d'
                        % (at, part['n'], part['label'], at - part['off'])])


def tail(path, count):
    if not os.path.exists(path):
        return ''
    text = read_text(path)
    lines = text.split('\n')
    if text.endswith('\n'):
        lines = lines[:-1]
    return '\n'.join(lines[-count:]).rstrip('\n')


def check_board(board, directory, stale):
    with open(os.path.join(directory, 'boot.rc')) as f:
        rc, ms = f.read().split()
    results = results_of(directory) if rc == '0' else None
    if results is None:
        result_fail('%s: guest ran the plan and printed its results whole (boot status %s)' % (board['name'], rc),
                    [read_text(os.path.join(directory, 'boot.err')).rstrip('\n'), '--- last console lines:',
                     tail(os.path.join(directory, 'console'), 25)])
        for sc in board['scenarios']:
            result_fail('%s/%s' % (board['name'], sc['name']), ['no results'])
        return
    ms = int(ms)
    uptime = {line.split()[1]: float(line.split()[2]) for line in results if line.startswith('uptime ')}
    print('== %s: boot to power-off %d.%03d s wall; guest uptime %s' % (
        board['name'], ms // 1000, ms % 1000,
        '%.2f s to %.2f s' % (uptime.get('start', 0), uptime['end']) if 'end' in uptime else ''))
    check_layout(board, results)
    for sc in board['scenarios']:
        check_scenario(board, sc, directory, results, stale)
    check_flash(board, directory)


def check(work):
    with open(os.path.join(work, 'state.json')) as f:
        boards = json.load(f)
    for board in boards:
        # Partitions found different from the model, until they agree again.
        check_board(board, os.path.join(work, board['name']), set())
