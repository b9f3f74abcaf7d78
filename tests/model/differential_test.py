#!/usr/bin/env python3
"""Differential test: the built trelvo against the independent model.

For a fixed seed it generates random but valid sequences (every voice type,
waveforms, nested blocks, all nine markers, slides, relative and chained times,
midnight wraps, out-of-order times, short neighbours), some with one line
broken on purpose, and compares for each:
  trelvo -F f -D file                          (stderr listing or fatal message)
  trelvo -F f -S -L 00:00:0n -O [-b 8] [-r R] [-q N] [-E] [-T t] file
                                               (stdout bytes, stderr, status)
Hand-written cases (CASES below) pin faults found so far. A case named in
known_failures.txt with a reason is reported but does not fail the run.

Usage: differential_test.py TRELVO [--count N] [--seed S] [--keep DIR]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import trelvo_model  # noqa: E402

MAX_FRAMES = 50000
STATS = {'listing': 0, 'render': 0, 'fatal': 0, 'skipped': 0}


# ---------------------------------------------------------------- generator

def num(rng, lo, hi, signed=False):
    """A number in one of the spellings "%lf" accepts."""
    v = rng.uniform(lo, hi)
    style = rng.randrange(8)
    if style == 0:
        text = '%d' % round(v)
    elif style == 1:
        text = '%.1f' % v
    elif style == 2 and abs(v) >= 1:
        text = '%de0' % round(v)
    elif style == 3 and 0 < v < 1:
        text = ('%.2f' % v)[1:]          # ".25"
    elif style == 4 and v >= 10:
        text = '%.2fe1' % (v / 10)
    elif style == 5 and v >= 1:
        text = '%d.' % round(v)          # "5."
    else:
        text = '%.3f' % v
    if signed and not text.startswith('-'):
        text = '+' + text
    return text


def amp(rng, negative_ok=False):
    if negative_ok and rng.random() < 0.08:
        return '-' + num(rng, 0, 20)
    if rng.random() < 0.1:
        return num(rng, 60, 100)         # loud: sums beyond full scale
    return num(rng, 0, 35)


def beat(rng):
    b = num(rng, 0, 15)
    return ('+' if rng.random() < 0.5 else '-') + b.lstrip('+-')


def tone_spec(rng, waves, rate):
    top = min(1500.0, rate * 0.45)
    k = rng.randrange(10)
    if k <= 2:
        if rng.random() < 0.2:
            return '%s/%s' % (num(rng, 40, top), amp(rng, True))
        return '%s%s/%s' % (num(rng, 40, top), beat(rng), amp(rng, True))
    if k == 3:
        return 'pink/%s' % amp(rng)
    if k == 4:
        return 'bell%s/%s' % (num(rng, 100, top), amp(rng))
    if k == 5:
        sign = '+' if rng.random() < 0.5 else '-'
        return 'spin:%s%s%s/%s' % (num(rng, 0, 4000), sign,
                                   num(rng, 0, 3), amp(rng))
    if k == 6 and waves:
        n = rng.choice(waves)
        digits = ('%d' % n) if rng.random() < 0.5 else ('%02d' % n)
        return 'wave%s:%s%s/%s' % (digits, num(rng, 40, top), beat(rng), amp(rng))
    if k == 7:
        return 'mix/%s' % amp(rng)
    if k == 8:
        return '-'
    return '%s%s/%s' % (num(rng, 40, top), beat(rng), amp(rng))


def clock(rng, ms, short=False):
    h, rem = divmod(ms // 1000, 3600)
    m, s = divmod(rem, 60)
    if s or rng.random() < 0.2:
        return '%02d:%02d:%02d' % (h, m, s)
    if short and h < 10 and m < 10 and rng.random() < 0.3:
        return '%d:%d' % (h, m)          # "7:5" is 07:05
    return '%02d:%02d' % (h, m)


MARKERS = [a + b for a in '<-=' for b in '>-=']


def generate(rng, rate):
    """A random valid sequence; returns its text."""
    lines = []
    if rng.random() < 0.3:
        lines.append('## generated sequence')
    waves = []
    for n in rng.sample(range(100), rng.randrange(0, 3)):
        count = rng.randrange(2, 21)
        vals = [num(rng, -5, 5) for _ in range(count)]
        vals[0], vals[1] = '-6', '6'
        rng.shuffle(vals)
        lines.append('wave%02d: %s' % (n, ' '.join(vals)))
        waves.append(n)
    names = []
    for i in range(rng.randrange(2, 6)):
        name = rng.choice(['t', 'ts', 'alpha', 'Beta', 'x_', 'y-']) + str(i)
        specs = [tone_spec(rng, waves, rate) for _ in range(rng.randrange(1, 6))]
        lines.append('%s: %s' % (name, ' '.join(specs)))
        if rng.random() < 0.2:
            lines.append('# a comment line ## not echoed')
        names.append(name)
    blocks = []
    for b in range(rng.randrange(0, 3)):
        bname = 'blk%d' % b
        body = []
        offset = 0
        for _ in range(rng.randrange(1, 4)):
            target = rng.choice(names + blocks) if blocks and rng.random() < 0.3 else rng.choice(names)
            marker = (rng.choice(MARKERS) + ' ') if rng.random() < 0.4 else ''
            slide = ' ->' if rng.random() < 0.2 and target in names else ''
            body.append('  +%s %s%s%s' % (clock(rng, offset), marker, target, slide))
            offset += rng.choice([10, 30, 60, 300, 900, 3600]) * 1000
        lines.append('%s: {' % bname)
        lines.extend(body)
        lines.append('}')
        blocks.append(bname)
    # time lines: an absolute base, then relative, chained and absolute times
    t = rng.randrange(0, 24 * 3600) * 1000
    if rng.random() < 0.3:
        t = rng.randrange(22 * 3600, 24 * 3600) * 1000   # wraps past midnight
    base = t
    for i in range(rng.randrange(2, 8)):
        kind = rng.randrange(6)
        if i == 0 or kind == 0:
            word = clock(rng, t, short=True)
            base = t
        elif kind == 1:
            word = '+' + clock(rng, (t - base) % 86400000)
        elif kind == 2:
            word = clock(rng, base) + '+' + clock(rng, (t - base) % 86400000)
            base_word = True  # noqa: F841 (chained: the base stays absolute)
        else:
            word = clock(rng, t)
            base = t
        target = rng.choice(names + blocks) if blocks and rng.random() < 0.3 else rng.choice(names)
        marker = ''
        r = rng.random()
        if r < 0.5:
            marker = rng.choice(MARKERS) + ' '
        elif r < 0.6:
            marker = '-> '
        slide = ' ->' if rng.random() < 0.2 and target in names else ''
        comment = '  ## loud' if rng.random() < 0.1 else ''
        lines.append('%s %s%s%s%s' % (word, marker, target, slide, comment))
        step = rng.choice([5, 10, 30, 60, 120, 600, 1800, 3600, 7200])
        t = (t + step * 1000) % 86400000
        if rng.random() < 0.05:
            t = (t - 3 * 3600 * 1000) % 86400000           # out of order
    if rng.random() < 0.15:
        lines.insert(rng.randrange(len(lines) + 1), '')
    return '\n'.join(lines) + '\n'


BREAKS = [
    lambda l: l + ' x',                      # trailing word / bad spec
    lambda l: l.replace('/', '/x', 1),
    lambda l: l.replace(':', '', 1),
    lambda l: l.replace('+', '*', 1),
    lambda l: l.replace(' ', ' 24:00 ', 1),
    lambda l: l.split(' ')[0] + ' undefined_name',
    lambda l: l.replace('wave', 'wave1', 1),
    lambda l: '+00:10 ' + l if l[:1].isdigit() else l + ' ->',
    lambda l: l.replace(' ', ' => ', 1),
    lambda l: l.replace('0', '', 1),
]


def break_one(rng, text):
    lines = text.split('\n')
    idx = [i for i, l in enumerate(lines) if l.strip() and not l.startswith('#')]
    i = rng.choice(idx)
    lines[i] = rng.choice(BREAKS)(lines[i])
    return '\n'.join(lines)


# ---------------------------------------------------------------- comparison

def run_program(trelvo, args, path):
    p = subprocess.run([trelvo] + args + [path], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    return trelvo_model.Result(p.returncode, p.stdout,
                               p.stderr.decode('latin-1'))


def first_difference(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return i
    return n if len(a) != len(b) else -1


def describe(kind, got, want):
    """Text of the first difference between the program (got) and the model."""
    if got.status != want.status:
        return '%s: exit status %d, model %d\n--- program stderr\n%s--- model stderr\n%s' % (
            kind, got.status, want.status, got.err[-600:], want.err[-600:])
    if got.err != want.err:
        gl = got.err.split('\n')
        wl = want.err.split('\n')
        i = first_difference(gl, wl)
        return '%s: stderr line %d differs\n  program: %r\n  model:   %r' % (
            kind, i + 1, gl[i] if i < len(gl) else '<end>', wl[i] if i < len(wl) else '<end>')
    if got.out != want.out:
        i = first_difference(got.out, want.out)
        return '%s: stdout byte %d of %d/%d differs: program %s, model %s' % (
            kind, i, len(got.out), len(want.out),
            got.out[i:i + 8].hex(), want.out[i:i + 8].hex())
    return None


def check(trelvo, name, text, args, workdir):
    """Runs one case through both; returns a difference text or None."""
    path = os.path.join(workdir, name + '.trv')
    with open(path, 'w', encoding='latin-1', newline='') as f:
        f.write(text)
    try:
        want = trelvo_model.run(args + [path], {path: text}, MAX_FRAMES)
    except ValueError:
        STATS['skipped'] += 1            # outside what the model covers
        return None
    STATS['fatal' if want.status else ('listing' if '-D' in args else 'render')] += 1
    got = run_program(trelvo, args, path)
    d = describe(' '.join(args), got, want)
    return None if d is None else '%s\n%s' % (d, text)


def render_args(rng, fade):
    args = ['-F', str(fade), '-S']
    secs = rng.choice([1, 2, 3])
    rate = rng.choice([4000, 8000, 8000, 11025, 22050, 44100])
    if rate == 44100:
        secs = 1
    if rate != 44100 or rng.random() < 0.5:
        args += ['-r', str(rate)]
    if rng.random() < 0.4:
        args += ['-b', '8']
    if rng.random() < 0.7:
        args += ['-q', str(rng.choice([2, 20, 21, 300, 3000, 20000]))]
    if rng.random() < 0.2:
        args += ['-T', '%02d:%02d:%02d' % (rng.randrange(24), rng.randrange(60), rng.randrange(60))]
    if rng.random() < 0.15:
        args += ['-Q']
    if rng.random() < 0.15:
        args += ['-E']
    else:
        args += ['-L', '00:00:%02d' % secs]
    args += ['-O']
    return args, rate


# Hand-written cases: (name, sequence text, arguments).
CASES = [
    ('scanf-number-spellings',
     'a: 1e2+.5e1/+10 .5e3-1/5. pink/1e1\nb: 2E2/1e+1\n08:00 a\n09:00 b\n',
     ['-D']),
    ('clock-fields',
     't: 200+4/10\n7:5 t\n07:05:30 t\n+1:+5 t\n12:00+00:30+00:05 t\n',
     ['-D']),
    ('block-in-block-and-wrap',
     't: 200+4/10\nu: pink/20 bell300/30\nb1: {\n +00:00 t\n +00:20 u ->\n}\n'
     'b2: {\n +00:00 b1\n +01:00 = b1\n}\n23:30 b2\n01:00 t\n',
     ['-F', '120000', '-D']),
    ('out-of-order-report',
     't: 200+4/10\nu: pink/20\nv: 300/5\n08:00 t\n10:00 u\n09:00 v\n',
     ['-D']),
    ('bells-struck-and-decaying',
     'b: bell400/80 200+4/10\nc: bell600/50 -\n08:00 b\n08:00:02 c\n08:00:04 b\n',
     ['-F', '1000', '-S', '-r', '8000', '-L', '00:00:06', '-O']),
    ('spin-clamp-and-waveform',
     'wave07: 0 1 .5 -2 3\ns: spin:5000+1/40 wave7:300-3/30\nt: spin:100-2/20 wave07:200/30\n'
     '10:00 s\n10:00:01 s ->\n10:00:02 t\n',
     ['-F', '500', '-S', '-r', '11025', '-L', '00:00:03', '-O']),
    ('saturating-sum-8-bit',
     'loud: 100+1/100 150/100 pink/100\n00:00 loud\n',
     ['-S', '-b', '8', '-r', '8000', '-L', '00:00:01', '-O']),
    ('glibc-number-edges',
     't: 1e/20 1.e+/10 0x10+0x1p1/5 +.5e1-2/3\n08:00 t\n', ['-D']),
    ('clock-signed-and-spaced-fields',
     't: 1/1\nu: 2/2\n12:30:+5 t\n13:00 u\n+1:+5 t\n', ['-D']),
    ('immediate-option-line',
     '-i 200+4/10 pink/5 bell300/20\n', ['-D']),
    ('immediate-bad-spec', '-i pnk/30\n', ['-D']),
    ('status-padding-and-blanking',
     't: 200+1/10 pink/20 300/5\nu: pink/10\n08:00 t\n08:00:05 u\n08:00:10 t\n',
     ['-F', '1000', '-S', '-r', '4000', '-q', '21', '-L', '00:00:02', '-O']),
    ('start-time-across-midnight',
     't: 200+1/10\nu: pink/10 bell900/40\n23:59:59 t\n00:00:01 u\n',
     ['-F', '1000', '-S', '-T', '23:59:58', '-r', '4000', '-L', '00:00:04', '-O']),
    ('odd-rate-and-recalc',
     't: 200+1/10 bell500/20\nu: bell700/30\n08:00 t\n08:00:01 u\n',
     ['-F', '100', '-S', '-r', '7919', '-R', '7', '-L', '00:00:02', '-O']),
    ('run-to-end-wrapping-span',
     't: 200+1/10\nu: 300/2\n08:00 t\n09:00 u\n',
     ['-S', '-E', '-T', '09:30', '-q', '30000', '-r', '4000', '-O']),
    ('run-to-end-fast',
     't: 200+4/10\nu: 300-4/10 pink/10\n08:00 t\n09:00 u\n10:00 t\n',
     ['-S', '-E', '-q', '3000', '-r', '4000', '-O']),
]


def load_known_failures():
    known = {}
    path = os.path.join(HERE, 'known_failures.txt')
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith('#'):
                    name, _, reason = line.partition(' ')
                    known[name] = reason.strip()
    return known


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('trelvo')
    ap.add_argument('--count', type=int, default=60)
    ap.add_argument('--seed', type=int, default=20240607)
    ap.add_argument('--keep', help='folder that keeps the generated files')
    opts = ap.parse_args()
    known = load_known_failures()
    workdir = opts.keep or tempfile.mkdtemp(prefix='trelvo-model-')
    os.makedirs(workdir, exist_ok=True)
    failures = []
    expected = []
    compared = 0

    def record(name, diff):
        if diff is None:
            return
        if name in known:
            expected.append('%s (known: %s)' % (name, known[name]))
        else:
            failures.append('%s\n%s' % (name, diff))

    for name, text, args in CASES:
        record(name, check(opts.trelvo, name, text, args, workdir))
        compared += 1
    for i in range(opts.count):
        rng = random.Random(opts.seed * 1000003 + i)
        fade = rng.choice([0, 1000, 10000, 30000, 60000, 60000, 120000])
        rargs, rate = render_args(rng, fade)
        text = generate(rng, rate)
        if rng.random() < 0.2:
            text = break_one(rng, text)
        name = 'random-%d-%d' % (opts.seed, i)
        record(name + '-D', check(opts.trelvo, name, text, ['-F', str(fade), '-D'], workdir))
        record(name + '-render', check(opts.trelvo, name, text, rargs, workdir))
        compared += 1
    for e in expected:
        print('expected difference:', e)
    for f in failures:
        print('DIFFERENCE', f, sep=' ')
        print()
    print('%d cases compared (%s), %d unexpected differences, %d known' % (
        compared, ', '.join('%d %s' % (v, k) for k, v in STATS.items()),
        len(failures), len(expected)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
