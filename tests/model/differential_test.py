#!/usr/bin/env python3
"""Differential test: the built trelvo against the independent model.

For a fixed seed it generates random but valid sequences (every voice type,
waveforms, nested blocks, all nine markers, slides, relative and chained times,
midnight wraps, out-of-order times, short neighbours), some with one line
broken on purpose, and compares for each:
  trelvo -F f -D file                          (stderr listing or fatal message)
  trelvo -F f -S -L 00:00:0n [-b 8] [-r R] [-q N] [-E] [-T t] [-c spec]...
         [-R n] [-W] (-O | -o file) file      (stdout bytes, output file,
                                               stderr, status)
and a quarter as many random -p drop / -p slide sessions, listed (-D) and
rendered fast. Some renders mix in a raw or WAV file (-m), standard input
(-M) or a looped file (--mix-loop), made by fixture_files() in the work
folder. Hand-written cases (CASES below) pin the edges: compensation,
the generators and their usage messages, WAV and raw files, increments past
the 32-bit range, saturation, block sizes and the immediate mode. A case
named in known_failures.txt with a reason is reported but does not fail the
run.

Usage: differential_test.py TRELVO [--count N] [--seed S] [--keep DIR]
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import trelvo_model  # noqa: E402

MAX_FRAMES = 50000
STATS = {'listing': 0, 'render': 0, 'fatal': 0, 'skipped': 0, 'of them with a mix': 0,
         'ended by the mix': 0}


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


def palette_spec(rng, top):
    """An isochronic, monaural, white- or brown-noise tone-spec."""
    k = rng.randrange(4)
    if k == 0:
        return 'iso%s%s/%s' % (num(rng, 40, top), beat(rng), amp(rng, True))
    if k == 1:
        return 'mono%s%s/%s' % (num(rng, 40, top), beat(rng), amp(rng, True))
    return '%s/%s' % (('white', 'brown')[k - 2], amp(rng, True))


def tone_spec(rng, waves, rate, palette=False):
    top = min(1500.0, rate * 0.45)
    if rng.random() < 0.04:
        top = rate * 3.0                 # increments past the 32-bit range
    if palette and rng.random() < 0.45:
        return palette_spec(rng, top)
    k = rng.randrange(10)
    if k <= 2:
        if rng.random() < 0.2:
            return '%s/%s' % (num(rng, 40, top), amp(rng, True))
        return '%s%s/%s' % (num(rng, 40, top), beat(rng), amp(rng, True))
    if k == 3:
        return 'pink/%s' % amp(rng)
    if k == 4:
        return 'bell%s/%s' % (num(rng, 100, top), amp(rng, True))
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


def generate(rng, rate, palette=False):
    """A random valid sequence (with the palette's voices too when asked);
    returns its text."""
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
        specs = [tone_spec(rng, waves, rate, palette) for _ in range(rng.randrange(1, 6))]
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

OUT_MARK = '@OUT@'   # in a case's arguments: a path in the work folder
DIR_MARK = '@DIR@'   # in a case's arguments: the work folder


def lcg_values(count, seed, scale=1.0):
    """count 16-bit values from a fixed generator, full range times scale."""
    out = []
    for _ in range(count):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(int(((seed >> 16) - 32768) * scale))
    return out


def wav_bytes(values, rate, channels, bits, low=None, extensible=False, chunks=False):
    """A PCM WAV file of the values (16-bit numbers, narrowed to 8 bits or
    widened to 24 or 32 with the low bits from low(), so that the shift to
    the mix scale has bits to drop); extensible writes the format chunk as
    WAVE_FORMAT_EXTENSIBLE, as SoX does for wide samples; chunks puts an
    odd-sized LIST chunk before the data and a tag chunk after it."""
    width = bits // 8
    body = bytearray()
    for v in values:
        if bits == 8:
            body.append((v >> 8) + 128)
        else:
            if bits > 16:
                v = (v << (bits - 16)) | (low(bits - 16) if low else 0)
            body += v.to_bytes(width, 'little', signed=True)
    fmt = struct.pack('<HHIIHH', 0xFFFE if extensible else 1, channels, rate,
                      rate * channels * width, channels * width, bits)
    if extensible:
        fmt += struct.pack('<HHI', 22, bits, 0) + struct.pack('<H', 1) + \
            bytes.fromhex('000000001000800000aa00389b71')

    def chunk(cid, data):
        return cid + struct.pack('<I', len(data)) + data + b'\0' * (len(data) & 1)
    before = chunk(b'LIST', b'INFOISFT\x05\0\0\0mixer') if chunks else b''
    after = chunk(b'id3 ', b'ID3\x03\0\0\0\0\0\0') if chunks else b''
    riff = b'WAVE' + chunk(b'fmt ', fmt) + before + chunk(b'data', bytes(body)) + after
    return b'RIFF' + struct.pack('<I', len(riff)) + riff


def raw_bytes(values):
    return struct.pack('<%dh' % len(values), *values)


def mix_fixture(rng, workdir, name, rate, frames):
    """A random mix input of about frames frames: the arguments naming it and
    the bytes standard input gets."""
    scale = rng.choice([0.1, 0.5, 1.0])
    kind = rng.choice(['raw', 'wav', 'wav', 'wav', 'stdin'])
    loop = ['--mix-loop'] if rng.random() < 0.3 else []
    if kind == 'stdin':
        return loop + ['-M'], raw_bytes(lcg_values(2 * frames, rng.randrange(1 << 30), scale))
    channels = 2 if kind == 'raw' else rng.choice([1, 2, 2])
    values = lcg_values(channels * frames, rng.randrange(1 << 30), scale)
    if kind == 'raw':
        path = os.path.join(workdir, name + '.mix.RAW')
        data = raw_bytes(values) + b'\x01' * rng.randrange(4)   # a partial frame
    else:
        path = os.path.join(workdir, name + '.mix.wav')
        bits = rng.choice([8, 16, 16, 24, 32])
        data = wav_bytes(values, rate, channels, bits, rng.getrandbits,
                         rng.random() < 0.3, rng.random() < 0.3)
    with open(path, 'wb') as f:
        f.write(data)
    return loop + ['-m', path], b''


def fixture_files(workdir):
    """The mix inputs the hand-written cases name with DIR_MARK."""
    quiet = lcg_values(2 * 3001, 7, 0.25)
    files = {
        'mix.raw': raw_bytes(lcg_values(2 * 3001, 5)),
        'quiet.pcm': raw_bytes(quiet),
        'mix-8000.wav': wav_bytes(lcg_values(2 * 9000, 11), 8000, 2, 16),
        'mono-4000.wav': wav_bytes(lcg_values(5000, 13), 4000, 1, 16),
        'three.wav': wav_bytes(lcg_values(300, 17), 8000, 3, 16),
        'own.raw': raw_bytes(lcg_values(2 * 100, 19)),
        'empty.raw': b'',
        'empty.wav': wav_bytes([], 8000, 2, 16),
        'extremes.raw': raw_bytes([32767, -32768, -32768, 32767] * 700),
    }
    for name, data in files.items():
        with open(os.path.join(workdir, name), 'wb') as f:
            f.write(data)
    os.makedirs(os.path.join(workdir, 'a-folder.wav'), exist_ok=True)
    return raw_bytes(quiet)


def run_program(trelvo, args, path, outputs, stdin_bytes=b'', stdin_file=None):
    """Runs the program, standard input a pipe of stdin_bytes or the file
    stdin_file; reads back every output path that it created."""
    for o in outputs:
        if os.path.exists(o):
            os.remove(o)
    command = [trelvo] + args + ([path] if path else [])
    if stdin_file:
        with open(stdin_file, 'rb') as f:
            p = subprocess.run(command, stdin=f, capture_output=True, timeout=60)
    else:
        p = subprocess.run(command, input=stdin_bytes, capture_output=True, timeout=60)
    files = {}
    for o in outputs:
        if os.path.exists(o):
            with open(o, 'rb') as f:
                files[o] = f.read()
    return trelvo_model.Result(p.returncode, p.stdout,
                               p.stderr.decode('latin-1'), files)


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
    if sorted(got.files) != sorted(want.files):
        return '%s: output files %s, model %s' % (kind, sorted(got.files), sorted(want.files))
    for path in sorted(got.files):
        a, b = got.files[path], want.files[path]
        if a != b:
            i = first_difference(a, b)
            return '%s: byte %d of %d/%d of %s differs: program %s, model %s' % (
                kind, i, len(a), len(b), os.path.basename(path),
                a[i:i + 8].hex(), b[i:i + 8].hex())
    return None


def check(trelvo, name, text, args, workdir, stdin_bytes=b'', stdin_file=None):
    """Runs one case through both; returns a difference text or None.

    text None runs without a sequence file (-i or -p on the command line).
    An argument that contains OUT_MARK names an output file in workdir.
    """
    path = None
    files = {}
    if text is not None:
        path = os.path.join(workdir, name + '.trv')
        with open(path, 'w', encoding='latin-1', newline='') as f:
            f.write(text)
        files[path] = text
    out = os.path.join(workdir, name + '.out')
    args = [a.replace(OUT_MARK, out).replace(DIR_MARK, workdir) for a in args]
    outputs = [a for a in args if a.startswith(out)]
    try:
        want = trelvo_model.run(args + ([path] if path else []), files, MAX_FRAMES,
                                stdin_bytes, stdin_file is not None)
    except trelvo_model.Uncovered:
        STATS['skipped'] += 1            # outside what the model covers
        return None
    STATS['fatal' if want.status else ('listing' if '-D' in args else 'render')] += 1
    if '-D' not in args and ('-m' in args or '-M' in args):
        STATS['of them with a mix'] += 1
        if 'End of mix input audio stream' in want.err:
            STATS['ended by the mix'] += 1
    got = run_program(trelvo, args, path, outputs, stdin_bytes, stdin_file)
    d = describe(' '.join(args), got, want)
    return None if d is None else '%s\n%s' % (d, text or '')


def comp_spec(rng):
    """A -c text of one to six points, some repeated, some below 1 or negative."""
    points = []
    for _ in range(rng.randrange(1, 7)):
        if points and rng.random() < 0.15:
            f = points[-1][0]
        else:
            f = num(rng, 10, 1500)
        a = num(rng, -0.5, 3) if rng.random() < 0.1 else num(rng, 0.2, 3)
        points.append((f, a))
    return ','.join('%s=%s' % p for p in points)


def render_args(rng, fade):
    args = ['-F', str(fade), '-S']
    secs = rng.choice([1, 2, 3])
    rate = rng.choice([4000, 8000, 8000, 11025, 22050, 44100])
    if rate == 44100:
        secs = 1
    if rate != 44100 or rng.random() < 0.5:
        args += ['-r', str(rate)]
    for _ in range(rng.choice([0, 0, 0, 1, 1, 2])):
        args += ['-c', comp_spec(rng)]
    if rng.random() < 0.15:
        args += ['-R', str(rng.choice([1, 3, 7, 33, 100]))]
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
    if rng.random() < 0.15:
        args += ['-W']
    args += ['-o', OUT_MARK + rng.choice(['', '', '.wav'])] if rng.random() < 0.2 else ['-O']
    return args, rate


def programmed_case(rng):
    """Random -p drop or -p slide words, valid or now and then not."""
    extras = [rng.choice(['pink/%d' % rng.randrange(1, 30), 'mix/10',
                          'spin:%d+1/10' % rng.randrange(50, 900), 'bell%d/8' % rng.randrange(100, 900),
                          '%d+2/5' % rng.randrange(50, 400)])
              for _ in range(rng.choice([0, 0, 1, 2]))]
    if rng.random() < 0.5:
        words = ['slide']
        if rng.random() < 0.7:
            words.append('t' + num(rng, 0, 8))
        words.append('%s%s/%s' % (num(rng, 20, 400), beat(rng), num(rng, 1, 60)))
    else:
        words = ['drop']
        if rng.random() < 0.8:
            words.append('t%s,%s,%s' % (num(rng, 0, 9), num(rng, 0, 6), num(rng, 0, 4)))
        spec = num(rng, 0, 99) + rng.choice('abcdefghijklABCDEFGHIJKL')
        spec += rng.choice(['', '', 's', 'k'])
        spec += rng.choice(['', '+'])
        spec += rng.choice(['', '^'])
        if rng.random() < 0.5:
            spec += '/' + num(rng, 1, 60)
        words.append(spec)
    words += extras
    if rng.random() < 0.1:
        i = rng.randrange(1, len(words))
        words[i] = rng.choice(BREAKS)(words[i]).replace(' ', '')
    return words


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

SHORT = ['-S', '-r', '4000', '-L', '00:00:01', '-O']
TONES17 = ['%d+%d/5' % (100 + 10 * i, i) for i in range(16)] + ['pnk/20']

# Headphone compensation: the limit, the per-ear factors, the lookup, messages.
CASES += [
    ('comp-others-share-the-rest',         # B = O = 60 %: pink plays at 40 %
     't: 200+10/60 pink/60\n00:00 t\n', ['-c', '100=1', '-q', '21'] + SHORT),
    ('comp-binaural-alone-over-full',      # kb = 4096/4915.2, ko = 0
     't: 200+10/60 300-4/60 pink/30 bell500/20\n00:00 t\n00:00:01 t\n',
     ['-c', '100=1', '-q', '21', '-S', '-r', '4000', '-L', '00:00:02', '-O']),
    ('comp-per-ear-factors-two-options',   # points from the command line and the file
     '-c 1000=0.5,20=4\nwave03: 0 1 0 -1\n'
     't: 100+50/20 60-30/10 spin:300+1/10 wave03:200+4/10 bell700/10 5000/10\n'
     'u: 150+50/30 pink/40 40/10\n00:00 t\n00:00:01 u ->\n00:00:02 t\n',
     ['-F', '500', '-c', '200=1,50=3', '-q', '21', '-S', '-r', '4000', '-L', '00:00:03', '-O']),
    ('comp-repeated-frequencies-swap',     # the sort moves 5=2 behind 5=1
     't: 5/30 7/30 3/30 5+4/5\n00:00 t\n', ['-c', '5=1,5=2,1=3,9=0.5', '-q', '21'] + SHORT),
    ('comp-negative-and-zero-factors',
     't: 200+10/50 100/50 pink/20\n00:00 t\n', ['-c', '150=-2,250=0'] + SHORT),
    ('comp-others-sum-to-zero',           # O = 0 with B over 100 %: ko is 0, -0.00 shown
     't: 200+10/120 pink/50 pink/-50 bell300/0\n00:00 t\n', ['-c', '300=1', '-q', '21'] + SHORT),
    ('comp-spellings', 't: 200+10/50 100/50\n00:00 t\n',
     ['-c', ' 1e2=2,, 0x100= .5,+50.=-1e-1,', '-c', ''] + SHORT),
    ('comp-too-many-points',
     '-c 1=1,2=1,3=1,4=1,5=1,6=1,7=1,8=1,9=1,10=1\nt: 1/1\n00:00 t\n',
     ['-c', '11=1,12=1,13=1,14=1,15=1,16=1,17=1', '-D']),
    ('comp-sixteen-points-and-commas',
     '-c 1=1,2=1,3=1,4=1,5=1,6=1,7=1,8=1,9=1,10=1\nt: 1/1\n00:00 t\n',
     ['-c', '11=1,12=1,13=1,14=1,15=1,16=1,,', '-D']),
    ('comp-blank-before-equals', '-c 100=1\n-c 100 =2\nt: 1/1\n00:00 t\n', ['-D']),
]
for n, spec in enumerate(['100=', '100:2', '=2', '1,2', '100=2x', '1e=2', 'inf=2', '100=nan']):
    CASES.append(('comp-bad-spec-%d' % n, 't: 1/1\n00:00 t\n', ['-c', spec, '-D']))
CASES.append(('comp-missing-argument', '-Q -c\nt: 1/1\n00:00 t\n', ['-D']))

# The drop and slide generators: listings, summaries, renders and usage.
DROP_LISTINGS = [
    't6,0,0 30c/2 pink/10', 't2,0,0 00as', 't7,4,2 25dk+^/3', 't5,0,3 40.5l^ spin:200+1/5',
    't1,0,0 25ds', 't1,2,0 25ds+', 't3,0,0 25d', 't0,0,0 40b+', 't2.9,0.5,1.9 1e1Gs+^',
    't50,0,0 10as', 't130,0,0 .5e1e', '5e', 't1500,0,0 10a', 't20,1430,0 10as+',
    '25d+^/-1.5e1', '0x1Ak', '100a', '-5j+', 't3,3,3 25ds+/2 pink/10 mix/20 bell200/5',
    't-0,0,0 25d', '25d ' + ' '.join(['pink/10'] * 31 + ['pink/1']),   # extras of 255 characters
]
DROP_ERRORS = [
    [], ['t30,30'], ['t30,30,3x', '25d'], ['t-1,0,0', '25d'], ['tnan,0,0', '25d'],
    ['t100001,0,0', '25d'], ['t1,inf,0', '25d'], ['t1,1,1'], ['101a'], ['x'], ['25'],
    ['25m'], ['25d/'], ['25dq'], ['25d+s'], ['25dS'], ['nand'], ['infd'], ['-infd'],
    ['25d/inf'], ['25d/1e'], ['25d', 'pnk/10'], ['25d'] + ['pink/%02d' % i for i in range(32)],
    ['25d', '-Q'], ['25d'] + ['pink/10'] * 32,                            # 256 characters
]
SLIDE_LISTINGS = [
    '200+10/20 pink/30', 't0.5 200+10/20', '200-10/20', 't1439 10+2/5 bell100/3',
    't1e1 1e2+.5e1/+10 spin:100-1/5', 't0.01 200+10/20', 't-0 200+0/5',
    't1 200+10/20 ' + ' '.join(['pink/10'] * 31 + ['pink/1']),
]
SLIDE_ERRORS = [
    [], ['t'], ['t30x', '200+10/20'], ['200+10'], ['200+10/20x'], ['t-1', '200+10/20'],
    ['tinf', '200+10/20'], ['t100001', '200+10/20'], ['t1439.9', '200+10/20'],
    ['nan+1/1'], ['200+10/20', 'pink'], ['t5'],
    ['200+10/20'] + ['pink/%02d' % i for i in range(32)], ['200+10/20'] + ['pink/10'] * 32,
]
for n, spec in enumerate(DROP_LISTINGS):
    CASES.append(('drop-listing-%d' % n, None, ['-D', '-p', 'drop'] + spec.split()))
for n, words in enumerate(DROP_ERRORS):
    CASES.append(('drop-usage-%d' % n, None, ['-D', '-p', 'drop'] + words))
for n, spec in enumerate(SLIDE_LISTINGS):
    CASES.append(('slide-listing-%d' % n, None, ['-D', '-p', 'slide'] + spec.split()))
for n, words in enumerate(SLIDE_ERRORS):
    CASES.append(('slide-usage-%d' % n, None, ['-D', '-p', 'slide'] + words))
CASES += [
    ('programmed-no-description', None, ['-D', '-p']),
    ('programmed-unknown-type', None, ['-D', '-p', 'Drop', '25d']),
    ('programmed-in-file', '## from a file\n-F 1000\n-p slide t1 300+7/10 pink/5\n', ['-D']),
    ('programmed-then-listing-option', '-p slide t1 200+10/20\n\n-Q\n-D\n', []),
    ('programmed-then-time-line', '-p drop t2,0,0 25ds\n## more\nt: 100/5\n', SHORT),
    ('immediate-then-definition', '## c\n-i 200/1\n\n  ## x\n00:00 t\n', SHORT),
    ('immediate-then-bad-option-line', '## c\n-i 200/1\n-Q x\n', SHORT),
    ('drop-render-stepped-hold-wake', None,
     ['-q', '500', '-r', '4000', '-O', '-p', 'drop', 't6,0,3', '30c+^/20', 'pink/10', 'bell300/10']),
    ('drop-render-one-step-slide', None,
     ['-q', '30', '-b', '8', '-r', '4000', '-O', '-p', 'drop', 't1,1,0', '20hs+/50']),
    ('drop-render-wav-file', None,
     ['-Q', '-q', '300', '-r', '8000', '-W', '-o', OUT_MARK + '.wav', '-p', 'drop', 't3,0,0',
      '75ak/30', 'spin:250+2/10']),
    ('slide-render', None,
     ['-q', '200', '-r', '8000', '-b', '8', '-O', '-p', 'slide', 't2', '300-7/30', 'spin:300+1/10']),
    ('slide-render-with-compensation', None,
     ['-c', '10=3,200=1', '-q', '200', '-r', '4000', '-O', '-p', 'slide', 't2', '200+10/60', 'pink/50']),
]

# The palette: isochronic and monaural tones sliding and fading against
# binaural ones, compensated by their carrier; white and brown noise heard,
# then silent for longer than the program walks when it catches up (it
# finds the brown level without walking), then heard again.
PALETTE_SEQ = ('a: iso200+10/30 mono300-6/20 white/10 brown/25\n'
               'b: iso260-7/20 mono300-6/40 200+10/20 brown/0\n'
               'c: 200+10/20 iso100+4/10 white/0 brown/30 pink/10\n'
               '00:00 a\n00:00:01 =- b ->\n00:00:04 c\n')
CASES += [
    ('palette-listing', PALETTE_SEQ, ['-F', '1000', '-D']),
    ('palette-render', PALETTE_SEQ, ['-F', '1000', '-S', '-r', '8000', '-E', '-O']),
    ('palette-render-compensated', PALETTE_SEQ,
     ['-F', '1000', '-c', '100=2,250=1.5,300=0.5', '-S', '-r', '8000', '-b', '8', '-E', '-O']),
    ('palette-noise-skipped-and-caught-up',
     'n: brown/40 white/20\ns: brown/0 white/0 iso150+3/30\n'
     '00:00 n\n00:00:01 s\n00:00:05 n\n',
     ['-F', '0', '-S', '-r', '8000', '-L', '00:00:06', '-O']),
    # every colour beside pink noise (32-bit sums), then loud enough for
    # 64-bit sums, then one colour alone and both without pink
    ('palette-noise-beside-pink-and-loud',
     'p: pink/20 white/10 brown/20 spin:300+1/10\nq: 300+4/90 iso200+5/80 brown/60 white/40\n'
     'r: white/30\ns: brown/25 white/15\n'
     '00:00 p\n00:00:01 q\n00:00:02 r\n00:00:03 s\n',
     ['-F', '200', '-S', '-r', '8000', '-L', '00:00:04', '-O']),
    ('palette-near-misses', 'x: iso200/20\n00:00 x\n', ['-D']),
    ('palette-near-miss-brown', 'x: brown/20x\n00:00 x\n', ['-D']),
]

# Output files and WAV headers.
WAV_SEQ = 't: 200+4/30 pink/10\nu: 300-3/20 bell600/40\n08:00 t\n08:00:01 u\n'
CASES += [
    ('wav-file-16-bit', WAV_SEQ,
     ['-F', '500', '-S', '-r', '8000', '-W', '-o', OUT_MARK + '.wav', '-L', '00:00:02']),
    ('wav-stdout-8-bit', WAV_SEQ, ['-S', '-b', '8', '-r', '11025', '-W', '-O', '-L', '00:00:01']),
    ('wav-quiet-run-to-end', WAV_SEQ + '08:00:03 t\n',
     ['-Q', '-W', '-E', '-q', '3', '-r', '4000', '-o', OUT_MARK + '.wav']),
    ('wav-zero-length-is-a-header-only', WAV_SEQ, ['-S', '-W', '-L', '00:00', '-o', OUT_MARK + '.wav']),
    # the format from the name: .wav in any case is WAV, -W wins over an
    # encoder's name, standard output over a name, and Opus takes few rates
    ('wav-by-name', WAV_SEQ, ['-S', '-r', '8000', '-L', '00:00:01', '-o', OUT_MARK + '.WaV']),
    ('wav-forced-on-a-flac-name', WAV_SEQ,
     ['-S', '-r', '8000', '-L', '00:00:01', '-W', '-o', OUT_MARK + '.flac']),
    ('stdout-wins-over-a-wav-name', WAV_SEQ,
     ['-S', '-r', '8000', '-L', '00:00:01', '-O', '-o', OUT_MARK + '.wav']),
    ('opus-refuses-44100', WAV_SEQ, ['-S', '-L', '00:00:01', '-o', OUT_MARK + '.opus']),
    ('raw-file', WAV_SEQ, ['-F', '500', '-S', '-r', '4000', '-o', OUT_MARK + '.raw', '-L', '00:00:02']),
    ('raw-file-8-bit-combined-letters', WAV_SEQ,
     ['-SLob', '00:00:01', OUT_MARK + '.raw', '8', '-r', '4000']),
    ('stdout-wins-over-file', WAV_SEQ, ['-S', '-r', '4000', '-o', OUT_MARK + '.raw', '-O', '-L', '00:00:01']),
    ('raw-file-cannot-open', WAV_SEQ, ['-S', '-o', OUT_MARK + '.d/x.raw', '-L', '00:00:01']),
    ('raw-file-missing-name', '-S -o\n' + WAV_SEQ, ['-L', '00:00:01']),
]

# Frequencies at and past twice the rate, and sums past full scale.
CASES += [
    ('increments-past-twice-the-rate',
     'wave09: 0 1 .5\nt: 9000+300/20 20000-7000/10 -12345/10 bell33333/20 wave9:17000+5/10'
     ' spin:100+50000/10 8000/5 -8000+16000/5\n00:00 t\n', SHORT),
    ('waveform-ear-choice-past-32-bits',   # which ear runs backwards, by reduced steps
     'wave01: 0 1 .3\nt: wave01:4000+0.2/10 wave01:6000+4000.2/10 wave01:2000+0.2/10'
     ' wave01:10000+4000.2/10 wave01:1e9+0.2/10 wave01:1e15+3e15/10 wave01:-6000-4000.2/10'
     ' wave01:-1e13+0.1/10\n00:00 t\n', SHORT),
    ('overflowing-values-inf-and-nan',     # averages and interpolation past the double range
     't: 1.7e308+1.7e308/10 pink/1e307 -1.7e308-1.7e308/10 bell1e308/1e307'
     ' spin:100+1.7e308/10\n00:00 t\n', SHORT),
    ('increments-of-huge-frequencies', 't: 1e12+1/20 -3e15/20 bell1e13/20 7.5e8+1e9/10\n00:00 t\n',
     SHORT),
    ('increments-beyond-64-bits', 't: 1e300/20 1e20+1e19/20 -1e25/10\n00:00 t\n', SHORT),
    ('rate-below-the-tone', 't: 200+4/50 bell150/30\n00:00 t\n00:00:02 t\n',
     ['-S', '-r', '100', '-L', '00:00:04', '-O']),
    ('bells-negative-amplitude-decay',     # toward silence, as a positive bell does
     't: bell300/-50 bell500/-3 bell700/-0.03 200/1\nu: 200/1\n00:00 u\n00:00:01 t\n00:00:03 u\n',
     ['-F', '100', '-S', '-r', '4000', '-L', '00:00:06', '-O']),
    ('sums-saturate-16-bit', 't: 200/1000 300/-700 pink/900\nu: 200+1/100 200-1/100 200/100\n'
     '00:00 t\n00:00:01 u\n', ['-F', '0', '-S', '-r', '8000', '-L', '00:00:02', '-O']),
    ('amplitudes-beyond-32-bits', 't: 200/1e8 pink/-1e8 bell300/3e7\n00:00 t\n00:00:01 t\n',
     ['-S', '-r', '4000', '-L', '00:00:02', '-O']),
]

# Block sizes, rates, budgets and the immediate mode.
CASES += [
    ('recalc-1-at-44100', 't: 200+4/30 bell500/20\n00:00 t\n', ['-S', '-R', '1', '-L', '00:00:01', '-O']),
    ('recalc-100-frequent-status', 't: 200+4/30 spin:300+1/20\nu: pink/20\n00:00 t\n00:00:01 u\n',
     ['-F', '400', '-S', '-R', '100', '-r', '8000', '-q', '21', '-L', '00:00:02', '-O']),
    ('rate-96000-short', 't: 200+4/30 spin:3000+1/20\n08:00 t\n08:00:01 t\n',
     ['-E', '-q', '4', '-r', '96000', '-T', '08:00:00', '-O']),
    ('rate-8000-8-bit-recalc-3', 't: 200+4/30 bell500/20\n00:00 t\n00:00:01 t\n',
     ['-S', '-b', '8', '-R', '3', '-r', '8000', '-L', '00:00:02', '-O']),
    ('fast-run-to-end-truncated-budget', 't: 200+4/30\nu: 150-2/20 pink/10\n10:00 t\n10:01 u\n',
     ['-E', '-q', '7', '-S', '-r', '4000', '-O']),
    ('fast-run-to-end-overrides-length', 't: 200+4/30\nu: 150-2/20 pink/10\n10:00 t\n10:01 u\n',
     ['-L', '01:00', '-E', '-q', '13', '-T', '10:00:30', '-r', '4000', '-O']),
    ('immediate-seventeen-voices', None, ['-q', '21'] + SHORT + ['-i'] + TONES17),
    ('immediate-sixteen-voices-listing', '-i ' + ' '.join(TONES17[:16]) + '\n', ['-D']),
    ('immediate-no-voices', None, SHORT + ['-i']),
    ('settings-refused', 't: 1/1\n00:00 t\n', ['-S', '-r', '0', '-o', OUT_MARK, '-L', '00:00:01']),
    ('recalc-above-twice-the-rate', 't: 1/1\n00:00 t\n', ['-S', '-R', '88201', '-O', '-L', '00:00:01']),
    ('recalc-zero', 't: 1/1\n00:00 t\n', ['-S', '-R', '0', '-O', '-L', '00:00:01']),
    ('negative-fade-time', 't: 1/1\n00:00 t\n', ['-S', '-F', '-1', '-O', '-L', '00:00:01']),
    ('blocks-under-a-millisecond', 't: 1/1\n00:00 t\n',
     ['-S', '-R', '1000', '-o', OUT_MARK, '-L', '00:00:01']),
    ('one-sample-blocks', 't: 1/1\n00:00 t\n', ['-S', '-R', '88200', '-O', '-L', '00:00:01']),
    ('shortest-blocks-at-8000', 't: 200+4/30\n00:00 t\n',
     ['-S', '-r', '8000', '-R', '1000', '-O', '-L', '00:00:01']),
    ('blocks-one-step-too-short', 't: 1/1\n00:00 t\n', ['-S', '-R', '690', '-O', '-L', '00:00:01']),
    ('rate-above-the-highest', 't: 1/1\n00:00 t\n', ['-S', '-r', '768001', '-O', '-L', '00:00:01']),
    ('rate-beyond-the-int-range', 't: 1/1\n00:00 t\n', ['-S', '-r', '99999999999', '-O', '-L', '00:00:01']),
    ('quick-zero-refused', 't: 1/1\n00:00 t\n', ['-q', '0', '-O', '-L', '00:00:01']),
]

# Lengths that work out to nothing end at once with nothing written.
ONE_LINE = 't: 200+4/30\n00:00 t\n'
CASES += [
    ('run-to-end-of-one-time-line', ONE_LINE, ['-S', '-E', '-O']),
    ('length-zero', ONE_LINE, ['-S', '-L', '00:00', '-o', OUT_MARK + '.raw']),
    ('run-to-end-from-the-last-line', WAV_SEQ, ['-E', '-T', '08:00:01', '-W', '-O']),
    ('run-to-end-below-one-frame', WAV_SEQ, ['-q', '100000000', '-E', '-O']),
]


# The mix input: containers, levels, the end of the mix, loops, rates, refusals.
MIX_SEQ = 't: 200+4/30 mix/50\nu: 300-3/20 mix/80 pink/10\n08:00 t\n08:00:01 u ->\n08:00:02 t\n'
CASES += [
    ('mix-raw-full-level', 't: 200+4/20 bell300/20\n00:00 t\n',
     ['-S', '-L', '00:00:01', '-m', DIR_MARK + '/mix.raw', '-o', OUT_MARK]),
    ('mix-voices-fade', MIX_SEQ,
     ['-F', '500', '-S', '-r', '8000', '-L', '00:00:03', '-m', DIR_MARK + '/mix-8000.wav', '-O']),
    ('mix-rate-from-the-file', MIX_SEQ,
     ['-F', '500', '-S', '-L', '00:00:03', '-m', DIR_MARK + '/mix-8000.wav', '-W', '-O']),
    ('mix-mono-looped-8-bit', MIX_SEQ,
     ['-F', '500', '-S', '-b', '8', '-L', '00:00:03', '--mix-loop', '-m',
      DIR_MARK + '/mono-4000.wav', '-W', '-o', OUT_MARK + '.wav']),
    ('mix-ends-wav-file-sizes', 't: 200+4/20\n00:00 t\n',
     ['-S', '-r', '8000', '-L', '00:00:05', '-m', DIR_MARK + '/mix-8000.wav', '-W',
      '-o', OUT_MARK + '.wav']),
    ('mix-first-name-stays', '-m none.wav\nt: 200+4/20\n00:00 t\n',
     ['-S', '-r', '8000', '-L', '00:00:01', '-m', DIR_MARK + '/mix-8000.wav',
      '-M', '-O']),
    ('mix-beside-the-sequence', '-m mix.raw --mix-loop\nt: pink/20 mix/30\n00:00 t\n',
     ['-S', '-L', '00:00:01', '-O']),
    ('mix-ends-an-unlimited-run', MIX_SEQ,
     ['-F', '500', '-S', '-m', DIR_MARK + '/mix-8000.wav', '-W', '-o', OUT_MARK + '.wav']),
    ('mix-ends-a-wav-stream', MIX_SEQ,
     ['-F', '500', '-S', '-m', DIR_MARK + '/mix-8000.wav', '-W', '-O']),
    ('mix-ends-quietly', MIX_SEQ,
     ['-F', '500', '-S', '-Q', '-b', '8', '-m', DIR_MARK + '/mix-8000.wav', '-O']),
    ('mix-empty-ends-at-once', 't: 200+4/20\n00:00 t\n',
     ['-S', '-m', DIR_MARK + '/empty.raw', '-W', '-o', OUT_MARK + '.wav']),
    ('mix-empty-wav-looped-ends', 't: 200+4/20\n00:00 t\n',
     ['-S', '-L', '00:00:01', '--mix-loop', '-m', DIR_MARK + '/empty.wav', '-O']),
    # full scale alone meets the dither's limit; a quiet tone on top saturates
    ('mix-extremes-full-level', 't: 200/0\nu: 200+4/1\n00:00 t\n00:00:01 u\n',
     ['-S', '-r', '8000', '-L', '00:00:02', '--mix-loop', '-m', DIR_MARK + '/extremes.raw',
      '-O']),
    ('mix-extremes-through-loud-voices', 't: mix/90 mix/60 200/1\n00:00 t\n',
     ['-S', '-m', DIR_MARK + '/extremes.raw', '-O']),
    ('mix-immediate', None,
     ['-S', '-r', '8000', '-L', '00:00:02', '-m', DIR_MARK + '/quiet.pcm', '-O', '-i', '200+4/20',
      'mix/70']),
    ('mix-drop-session', None,
     ['-q', '300', '-r', '4000', '-m', DIR_MARK + '/quiet.pcm', '-O', '-p', 'drop', '05as']),
    ('mix-output-onto-the-mix', 't: 1/1\n00:00 t\n',
     ['-S', '-L', '00:00:01', '-m', DIR_MARK + '/./own.raw', '-o', DIR_MARK + '/own.raw']),
    ('mix-missing', 't: 1/1\n00:00 t\n',
     ['-S', '-m', DIR_MARK + '/none.wav', '-L', '00:00:01', '-o', OUT_MARK]),
    ('mix-folder', 't: 1/1\n00:00 t\n',
     ['-S', '-m', DIR_MARK + '/a-folder.wav', '-L', '00:00:01', '-o', OUT_MARK]),
    ('mix-three-channels', 't: 1/1\n00:00 t\n',
     ['-S', '-m', DIR_MARK + '/three.wav', '-L', '00:00:01', '-o', OUT_MARK]),
    ('mix-unknown-long-option', 't: 1/1\n00:00 t\n', ['--mix', '-D']),
    ('mix-listing-does-not-open', 't: mix/20\n00:00 t\n',
     ['-m', DIR_MARK + '/none.wav', '-D']),
]
# Standard input, by case name: the quiet fixture's bytes through a pipe,
# or the fixture file itself (True).
STDIN_CASES = {
    'mix-stdin-raw': ('t: 200+4/20 mix/100\n00:00 t\n',
                      ['-S', '-r', '11025', '-L', '00:00:01', '-M', '-O'], False),
    'mix-stdin-loop-ends-on-a-pipe': ('t: 200+4/20\n00:00 t\n',
                                      ['-S', '-L', '00:00:01', '--mix-loop', '-M', '-O'], False),
    'mix-stdin-file-loops': ('t: 200+4/20\n00:00 t\n',
                             ['-S', '-r', '8000', '-L', '00:00:02', '--mix-loop', '-M', '-O'], True),
}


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

    stdin_fixture = fixture_files(workdir)
    for name, text, args in CASES:
        record(name, check(opts.trelvo, name, text, args, workdir))
        compared += 1
    for name, (text, args, from_file) in STDIN_CASES.items():
        record(name, check(opts.trelvo, name, text, args, workdir, stdin_fixture,
                           os.path.join(workdir, 'quiet.pcm') if from_file else None))
        compared += 1
    for i in range(opts.count):
        rng = random.Random(opts.seed * 1000003 + i)
        fade = rng.choice([0, 1000, 10000, 30000, 60000, 60000, 120000])
        rargs, rate = render_args(rng, fade)
        text = generate(rng, rate)
        if rng.random() < 0.2:
            text = break_one(rng, text)
        name = 'random-%d-%d' % (opts.seed, i)
        stdin_bytes = b''
        if rng.random() < 0.3:
            # Lengths fall short of the render or pass it; now and then the
            # render has no length and ends with the mix.
            frames = int(rate * rng.choice([0.15, 0.9, 2.4, 4.5]))
            mix_args, stdin_bytes = mix_fixture(rng, workdir, name, rate, frames)
            if '-L' in rargs and rng.random() < 0.35 and \
                    ('--mix-loop' not in mix_args or '-M' in mix_args):
                k = rargs.index('-L')
                del rargs[k:k + 2]
            rargs = mix_args + rargs
            # A WAV file at the render's rate may set it instead of -r.
            if '-m' in mix_args and '-r' in rargs and rng.random() < 0.5 and \
                    not mix_args[-1].endswith('.RAW'):
                k = rargs.index('-r')
                del rargs[k:k + 2]
        record(name + '-D', check(opts.trelvo, name, text, ['-F', str(fade), '-D'], workdir))
        record(name + '-render', check(opts.trelvo, name, text, rargs, workdir, stdin_bytes))
        compared += 1
    # The palette's voices in sequences of their own, from a stream of their
    # own: the cases above stay what they were.
    for i in range(opts.count // 4):
        rng = random.Random(opts.seed * 1000033 + i)
        fade = rng.choice([0, 1000, 10000, 60000])
        rargs, rate = render_args(rng, fade)
        text = generate(rng, rate, palette=True)
        if rng.random() < 0.2:
            text = break_one(rng, text)
        name = 'palette-%d-%d' % (opts.seed, i)
        record(name + '-D', check(opts.trelvo, name, text, ['-F', str(fade), '-D'], workdir))
        record(name + '-render', check(opts.trelvo, name, text, rargs, workdir))
        compared += 1
    for i in range(opts.count // 4):
        rng = random.Random(opts.seed * 999983 + i)
        words = ['-p'] + programmed_case(rng)
        name = 'programmed-%d-%d' % (opts.seed, i)
        record(name + '-D', check(opts.trelvo, name, None, ['-D'] + words, workdir))
        rargs = ['-q', str(rng.choice([100, 300, 1000])), '-r', '4000', '-O']
        if rng.random() < 0.3:
            rargs = ['-c', comp_spec(rng)] + rargs
        record(name + '-render', check(opts.trelvo, name, None, rargs + words, workdir))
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
