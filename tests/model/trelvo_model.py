#!/usr/bin/env python3
"""An independent model of the trelvo engine, written from the language and
engine description alone, for differential testing of the real program.

It covers: the reader (lines, comments, classification), tone-specs with the C
scan conversions they rely on, definitions, blocks and waveform tables, time
lines, finalisation of the period ring, the -D listing, the option letters
(not -h), headphone compensation (-c: the points, the curve, the amplitude
limit and the per-ear factors), the drop and slide generators (-p), the
immediate mode (-i), and fast-mode rendering to standard output or a raw or
WAV file (channel set-up, block synthesis, 8/16-bit samples, the WAV header,
the byte budget and the engine clock), with the program's refusals of
settings it cannot use.  The mix input is modelled for raw data (-m x.raw,
-M) and integer PCM WAV files (8 to 32 bits, mono or stereo, plain or
extensible) at the output rate or setting it, at full level or through mix
voices, with --mix-loop and the end of the mix, which also ends a run that
has no length; other formats and resampling are not.

Run as a script it behaves like `trelvo`: `trelvo_model.py [options] file`.
Results are collected in a Result record (stdout bytes, stderr text, status)
rather than written, so the differential test can compare them.
"""

import errno
import math
import os
import re
import struct
import sys

DAY_MS = 86400000
VOICE_COUNT = 16
AMP_PER_PERCENT = 40.96
OFF, BINAURAL, PINK, BELL, SPIN, MIX = 0, 1, 2, 3, 4, 5
ISO, MONO, WHITE_NOISE, BROWN_NOISE = 6, 7, 8, 9
# the palette's voices: tones that carry like binaural ones, noises like pink
TONES_BY_VALUES = (BINAURAL, ISO, MONO)
AMP_ONLY = (PINK, MIX, WHITE_NOISE, BROWN_NOISE)
TRANSITION_FADE, TRANSITION_PENDING, TRANSITION_SLIDE = -1, -2, -3
WAVE_MAX_SAMPLES = 8192
TABLE_LEN = 16384
PHASE_MASK = 0x3FFFFFFF
WAV_MAX_DATA_BYTES = 4294967295 - 36
# -o names our program encodes, and the rates its Opus encoder takes
ENCODED_EXTENSIONS = ('.flac', '.ogg', '.oga', '.opus', '.mp3')
OPUS_RATES = (8000, 12000, 16000, 24000, 48000)
# our program refuses sample rates above what any device or file carries
MAX_RATE = 768000
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
INT_MAX = 2147483647
INT_MIN = -2147483648

COMP_POINTS_MAX = 16
PROG_TIME_MAX_MINUTES = 100000.0
DROP_BEAT_TABLE = [4.4, 3.7, 3.1, 2.5, 2.0, 1.5, 1.2, 0.9, 0.7, 0.5, 0.4, 0.3]
DROP_USAGE = (
    'Bad arguments: expecting -p drop [<time-spec>] <drop-spec> [<tone-specs...>]\n'
    '<drop-spec> is <digit><digit>[.<digit>...]<a-l>[s|k][+][^][/<amp>]\n'
    'The optional <time-spec> is t<drop-time>,<hold-time>,<wake-time>, all times\n'
    "  in minutes (the default is equivalent to 't30,30,3').\n"
    'The optional <tone-specs...> let you mix other stuff with the drop\n'
    "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or 'mix/60'")
SLIDE_USAGE = (
    'Bad arguments: expecting -p slide [<time-spec>] <slide-spec> [<tone-specs...>]\n'
    '<slide-spec> is just like a tone-spec: <carrier><sign><beat>/<amp>\n'
    'The optional <time-spec> is t<slide-time>, giving length of session in\n'
    "  minutes (the default is equivalent to 't30').\n"
    'The optional <tone-specs...> let you mix other stuff with the drop\n'
    "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or 'mix/60'")

WHITE = ' \t\n\v\f\r'
LETTERS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
DIGITS = '0123456789'
NAME_CHARS = set(LETTERS + DIGITS + '-_')


class Uncovered(Exception):
    """A run outside what the model covers; the differential test skips it."""


class Stop(Exception):
    """Ends a model run: status 0 or 1; the message is already on stderr."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


# ---------------------------------------------------------------- scanning

_DEC_RE = re.compile(r'[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)')
_EXP_RE = re.compile(r'[eE][+-]?[0-9]+')
_HEX_RE = re.compile(r'[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)')
_HEXP_RE = re.compile(r'[pP][+-]?[0-9]+')
_SPECIAL_RE = re.compile(r'[+-]?(?:infinity|inf|nan(?:\([0-9A-Za-z_]*\))?)',
                         re.IGNORECASE)


def scan_double(s, i):
    """The "%lf" conversion at s[i]: (value, new index), or None when it fails.

    glibc collects the longest text that could still begin a number and fails
    when that text is not a whole number ("1e" fails, "1e5" does not).
    """
    while i < len(s) and s[i] in WHITE:
        i += 1
    m = _SPECIAL_RE.match(s, i)
    if m:
        return float(m.group(0).split('(')[0]), m.end()
    m = _HEX_RE.match(s, i)
    if m:
        j = m.end()
        e = _HEXP_RE.match(s, j)
        text = s[i:j]
        if e:
            text = s[i:e.end()]
            j = e.end()
        elif j < len(s) and s[j] in 'pP':
            j += 1
            if j < len(s) and s[j] in '+-':
                j += 1
        sign = -1.0 if text[0] == '-' else 1.0
        body = text.lstrip('+-')
        if '.' not in body[2:] and 'p' not in body.lower()[2:]:
            body += 'p0'
        elif 'p' not in body.lower()[2:]:
            body += 'p0'
        try:
            return sign * float.fromhex(body), j
        except (OverflowError, ValueError):
            return math.inf * sign, j
    m = _DEC_RE.match(s, i)
    if not m:
        return None
    j = m.end()
    mantissa = s[i:j]
    if j < len(s) and s[j] in 'eE':
        e = _EXP_RE.match(s, j)
        if e:
            return float(s[i:e.end()]), e.end()
        # glibc takes "1e" and "1e+" without exponent digits as the mantissa
        # alone, the "e" and its sign consumed
        j += 1
        if j < len(s) and s[j] in '+-':
            j += 1
    return float(mantissa), j


def strtod(s, i):
    """The standard string-to-double conversion at s[i]: (value, end) or None.

    Unlike "%lf" it takes the longest prefix that is a whole number, so "1e"
    gives 1 with the "e" left over and "0x" gives 0 with the "x" left over.
    """
    while i < len(s) and s[i] in WHITE:
        i += 1
    m = _SPECIAL_RE.match(s, i)
    if m:
        return float(m.group(0).split('(')[0]), m.end()
    m = _HEX_RE.match(s, i)
    if m:
        j = m.end()
        text = s[i:j]
        e = _HEXP_RE.match(s, j)
        if e:
            text += s[j:e.end()]
            j = e.end()
        sign = -1.0 if text[0] == '-' else 1.0
        body = text.lstrip('+-')
        if 'p' not in body.lower()[2:]:
            body += 'p0'
        try:
            return sign * float.fromhex(body), j
        except OverflowError:
            return math.inf * sign, j
    m = _DEC_RE.match(s, i)
    if not m:
        return None
    j = m.end()
    e = _EXP_RE.match(s, j)
    if e:
        j = e.end()
    return float(s[i:j]), j


def c_div(a, b):
    """C's integer division, truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def scan_int(s, i, width=None):
    """The "%d" (or "%2d") conversion: (value, new index) or None."""
    while i < len(s) and s[i] in WHITE:
        i += 1
    limit = len(s) if width is None else min(len(s), i + width)
    j = i
    if j < limit and s[j] in '+-':
        j += 1
    k = j
    while k < limit and s[k] in DIGITS:
        k += 1
    if k == j:
        return None
    return int(s[i:k]), k


def scan(fmt, s):
    """A small sscanf: %lf, %d, %2d, %c, %n, literals and blanks.

    Returns the list of converted items (the %n count included as a tuple
    ('n', count)), stopping at the first failure, as sscanf counts them.
    """
    items = []
    i = 0
    f = 0
    while f < len(fmt):
        c = fmt[f]
        if c == ' ':
            while i < len(s) and s[i] in WHITE:
                i += 1
            f += 1
            continue
        if c != '%':
            if i < len(s) and s[i] == c:
                i += 1
                f += 1
                continue
            return items
        spec = fmt[f + 1:f + 3]
        if spec == 'lf':
            r = scan_double(s, i)
            f += 3
        elif spec == '2d':
            r = scan_int(s, i, 2)
            f += 3
        elif spec[0] == 'd':
            r = scan_int(s, i)
            f += 2
        elif spec[0] == 'c':
            r = (s[i], i + 1) if i < len(s) else None
            f += 2
        elif spec[0] == 'n':
            items.append(('n', i))
            f += 2
            continue
        else:
            raise ValueError(fmt)
        if r is None:
            return items
        items.append(r[0])
        i = r[1]
    return items


def converted(items):
    return [x for x in items if not (isinstance(x, tuple) and x[0] == 'n')]


# ---------------------------------------------------------------- records

class Period:
    __slots__ = ('next', 'prev', 'time', 'start', 'end', 'fade_in', 'fade_out')

    def __init__(self):
        self.next = self.prev = self
        self.time = 0
        self.start = off_toneset()
        self.end = off_toneset()
        self.fade_in = 0
        self.fade_out = 0


def off_toneset():
    return [(OFF, 0.0, 0.0, 0.0)] * VOICE_COUNT


def voice_off(v):
    return (OFF, v[1], v[2], v[3])


def voices_equal(a, b):
    if a[0] != b[0]:
        return False
    t = a[0]
    if t in AMP_ONLY:
        return a[1] == b[1]
    if t == BELL:
        return a[1] == b[1] and a[2] == b[2]
    return a[1] == b[1] and a[2] == b[2] and a[3] == b[3]


def toneset_equal(a, b):
    return all(voices_equal(x, y) for x, y in zip(a, b))


def is_wave(t):
    return -100 <= t <= -1


def build_iso_gate():
    """One isochronic pulse in 16384 steps: a raised-cosine rise over the
    first eighth, full to the half, a raised-cosine fall over the next eighth,
    silent for the rest; 32768 is full level."""
    gate = []
    for i in range(16384):
        if i < 2048:
            g = int(32768 * 0.5 * (1 - math.cos(math.pi * i / 2048)))
        elif i < 8192:
            g = 32768
        elif i < 10240:
            g = int(32768 * 0.5 * (1 + math.cos(math.pi * (i - 8192) / 2048)))
        else:
            g = 0
        gate.append(g)
    return gate


def s32(x):
    """The unsigned 32-bit x as a signed 32-bit value."""
    return x - (1 << 32) if x & 0x80000000 else x


def lcg(x):
    return (x * 1664525 + 1013904223) & 0xFFFFFFFF


def build_sine_table():
    step = 1.0 / 16384
    return [int(math.sin((i * 6.283185307179586) * step) * 524287.0)
            for i in range(TABLE_LEN)]


def build_wave_table(s):
    count = len(s)
    kern = [0.0] * TABLE_LEN
    kern[0] = 1.0
    for n in range(1, 8193):
        x = n * (2.0 ** -14)
        t = ((2 * count) * x) * math.pi
        kern[n] = ((1 - x * x * 4) / t) * math.sin(t)
        kern[(TABLE_LEN - n) % TABLE_LEN] = kern[n]
    acc = [0.0] * TABLE_LEN
    for i in range(count):
        p = (i * 16384 // count) // 2
        si = s[i]
        # Entry j gets its add at k = j - p and its subtraction at
        # k = j - p - 8192 (mod N); the one with the smaller k comes first.
        for k in range(TABLE_LEN):
            j = (p + k) & 16383
            ks = (k - 8192) & 16383
            add = kern[k] * si
            sub = kern[ks] * si
            if k >= 8192:
                acc[j] = (acc[j] - sub) + add
            else:
                acc[j] = (acc[j] + add) - sub
    hi = 0.0
    lo = 0.0
    for v in acc:
        if v > hi:
            hi = v
        if v < lo:
            lo = v
    offset = (hi + lo) * -0.5
    scale = 524287.0 / ((hi - lo) * 0.5)
    return [int((v + offset) * scale) for v in acc]


def wav_header(data_bytes, rate, frame_bytes):
    """The 44-byte header of a stereo PCM WAV stream, little-endian."""
    return struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', (data_bytes + 36) & 0xFFFFFFFF,
                       b'WAVE', b'fmt ', 16, 1, 2, rate, rate * frame_bytes,
                       frame_bytes, 4 * frame_bytes, b'data', data_bytes)


def amp_int(x):
    """A double amplitude as the 32-bit integer of a channel: truncated, held
    at the 32-bit limits, NaN as 0."""
    if x != x:
        return 0
    if x >= INT_MAX:
        return INT_MAX
    if x <= INT_MIN:
        return INT_MIN
    return int(x)


def phase_step(x):
    """A phase increment from its double value.

    Our program keeps the truncated value when it fits 32 signed bits and
    otherwise its remainder modulo 2^30 with the sign of the value (as C's
    fmod gives it); inf and NaN give 0.  Every remainder steps the 30-bit
    phase exactly as the whole value would; only the waveform voice, which
    negates the smaller of its two increments, can tell them apart.
    """
    if x != x or x in (math.inf, -math.inf):
        return 0
    v = int(x)
    if INT_MIN <= v <= INT_MAX:
        return v
    return (abs(v) & PHASE_MASK) * (1 if v > 0 else -1)


def bell_decay(a):
    """A bell's next amplitude: a twelfth less, and one more toward silence.

    Our program mirrors the step for a negative amplitude, which so reaches 0
    as a positive one does; taken literally the step would settle at -12 and
    the bell would ring faintly for ever.
    """
    if a < 0:
        return a - int(a / 12) + 1
    return a - int(a / 12) - 1


def fmt_hms(t):
    return '%02d:%02d:%02d' % ((t % DAY_MS) // 3600000,
                               (t % 3600000) // 60000, (t % 60000) // 1000)


def c_hms(t):
    # C's % and / on a non-negative time; times here are never negative
    return fmt_hms(t)


def f2(x, plus=''):
    """C's "%.2f" (or "%+.2f" with plus): a NaN shows its sign bit, "-nan"."""
    if x != x:
        return ('-' if math.copysign(1.0, x) < 0 else plus) + 'nan'
    return ('%' + plus + '.2f') % x


def s2(x):
    return f2(x, '+')


def format_voice(v, other=None):
    t, amp, carr, res = v
    a = amp * 0.0244140625
    if t == OFF:
        return ' -'
    if t == BINAURAL:
        if other is not None and other[2] == carr and other[3] == res and other[1] == amp:
            return '  ::'
        return ' %s%s/%s' % (f2(carr), s2(res), f2(a))
    if t == PINK:
        if other is not None and other[1] == amp:
            return '  ::'
        return ' pink/%s' % f2(a)
    if t == BELL:
        if other is not None and other[2] == carr and other[1] == amp:
            return '  ::'
        return ' bell%s/%s' % (s2(carr), f2(a))
    if t == SPIN:
        if other is not None and other[2] == carr and other[3] == res and other[1] == amp:
            return '  ::'
        return ' spin:%s%s/%s' % (f2(carr), s2(res), f2(a))
    if t == MIX:
        if other is not None and other[1] == amp:
            return '  ::'
        return ' mix/%s' % f2(a)
    if t in (ISO, MONO):
        if other is not None and other[2] == carr and other[3] == res and other[1] == amp:
            return '  ::'
        return ' %s%s%s/%s' % ('iso' if t == ISO else 'mono', f2(carr), s2(res), f2(a))
    if t in (WHITE_NOISE, BROWN_NOISE):
        if other is not None and other[1] == amp:
            return '  ::'
        return ' %s/%s' % ('white' if t == WHITE_NOISE else 'brown', f2(a))
    if is_wave(t):
        if (other is not None and other[0] == t and other[2] == carr
                and other[3] == res and other[1] == amp):
            return '  ::'
        return ' wave%02d:%s%s/%s' % (-1 - t, f2(carr), s2(res), f2(a))
    return ' ERROR'


# ---------------------------------------------------------------- the model

class Model:
    """One process of the program: settings, reader, ring, engine state."""

    def __init__(self):
        self.err = []          # pieces of standard error, in order
        self.out = bytearray()  # standard output
        self.files = {}         # output files: path -> bytearray
        # settings
        self.rate = 44100
        self.bits16 = 1
        self.recalc_rate = 10
        self.fade_ms = 60000
        self.first_time_ms = -1
        self.last_time_ms = -1
        self.output_bytes = 0xFFFFFFFF
        self.length_ms = -1
        self.start_time_ms = -1
        self.out_stdout = 0
        self.out_file = None
        self.out_wav = 0
        self.mix_file = None
        self.mix_stdin = 0
        self.rate_given = 0      # -r seen: the mix file does not set the rate
        self.mix_loop = 0
        self.seq_path = None     # the sequence file being read, if any
        self.stdin_bytes = b''   # what -M reads
        self.stdin_seekable = 0  # -M from a file, which --mix-loop can repeat
        self.comp = []          # (freq, amp) points of -c, sorted by freq
        self.run_to_end = 0
        self.from_start = 0
        self.quiet = 0
        self.display_only = 0
        self.fast_mult = 0
        # sequence model
        self.name_defs = {}     # newest definition wins
        self.cur = None
        self.wave_tables = [None] * 100
        self.last_abs_time = -1
        self.mix_voice_used = 0
        self.colour_used = 0    # a white or brown voice was read: step them
        self.now_ms = 0
        # reader
        self.line = ''
        self.cursor = 0
        self.line_copy = ''
        self.line_no = 0
        self.max_frames = None   # safety bound for renders

    # -- text
    def sink(self, text):
        # The command line's sink keeps the line breaks a message carries
        # (the 24-hour report is three lines on a terminal) and drops CRs.
        # A text that is empty without its CRs and LFs adds nothing; an LF
        # that opens a text ("\nEnd of mix input audio stream") gives an
        # empty line first.
        text = text.replace('\r', '')
        if not text.replace('\n', ''):
            return
        pieces = text.split('\n')
        if pieces[-1] == '':
            pieces.pop()
        for piece in pieces:
            self.err.append(piece + '\n')

    def fatal(self, msg):
        self.err.append(msg + '\nPress <RETURN> to continue: ')
        raise Stop(1)

    def fail_bad_content(self):
        self.fatal('Bad sequence file content at line: %d\n  %s'
                   % (self.line_no, self.line_copy))

    # -- reader
    def next_word(self):
        s = self.line
        i = self.cursor
        while i < len(s) and s[i] in WHITE:
            i += 1
        if i >= len(s):
            self.cursor = i
            return None
        j = i
        while j < len(s) and s[j] not in WHITE:
            j += 1
        self.cursor = j + 1 if j < len(s) else j
        return s[i:j]

    def next_line(self):
        """The next significant line into self.line; False at the end."""
        while self.phys_pos < len(self.phys):
            raw = self.phys[self.phys_pos]
            self.phys_pos += 1
            self.line_no += 1
            i = 0
            while i < len(raw) and raw[i] in WHITE:
                i += 1
            h = raw.find('#', i)
            if h >= 0 and h + 1 < len(raw) and raw[h + 1] == '#':
                self.sink(raw[h:])
            end = h if h >= 0 else len(raw)
            while end > i and raw[end - 1] in WHITE:
                end -= 1
            if end <= i:
                continue
            self.line = raw[i:end]
            self.cursor = 0
            self.line_copy = self.line
            return True
        return False

    def read_text(self, text):
        self.line_no = 0
        options_allowed = True
        self.phys = []
        self.phys_pos = 0
        pos = 0
        while pos < len(text):
            e = text.find('\n', pos)
            end = len(text) if e < 0 else e + 1
            end = min(end, pos + 4095)
            self.phys.append(text[pos:end])
            pos = end
        while self.next_line():
            c = self.line[0]
            if c == '-':
                if not options_allowed:
                    self.fatal('Options are only permitted at start of sequence file:\n  %s'
                               % self.line)
                self.parse_option_line(self.line)
            elif self.finalized:
                # our program: -i and -p make the whole sequence
                self.fatal('Sequence already complete (from -i or -p); no more definitions'
                           ' or time lines allowed, line %d:\n  %s' % (self.line_no, self.line_copy))
            elif c in LETTERS:
                options_allowed = False
                j = 0
                while j < len(self.line) and self.line[j] in NAME_CHARS:
                    j += 1
                if (j + 1 < len(self.line) and self.line[j] == ':'
                        and self.line[j + 1] in WHITE):
                    self.parse_definition()
                else:
                    self.parse_time_line()
            else:
                options_allowed = False
                self.parse_time_line()
        if self.cur is None:
            raise Uncovered('no time line: refused by the program, not modelled')
        if not self.finalized:
            self.finalize()
        elif self.display_only:     # -D on an option line after -i or -p
            self.show_listing()

    # -- options
    def parse_option_line(self, line):
        words = []
        i = 0
        while i < len(line):
            j = i
            while j < len(line) and line[j] not in WHITE:
                j += 1
            if len(words) == 32:
                self.fatal('Too many options at line: %d\n  %s' % (self.line_no, self.line_copy))
            words.append(line[i:j])
            i = j + 1 if j < len(line) else j
            while i < len(line) and line[i] in WHITE:
                i += 1
        rest = self.parse_options(words)
        if self.opt_result in ('i', 'p'):
            # the fed lines are numbered 0; our program's messages about the
            # file's later lines still count its physical lines
            line_no = self.line_no
            if self.opt_result == 'i':
                self.run_immediate(rest)
            else:
                self.prog_dispatch(rest)
            self.line_no = line_no
            return
        if rest:
            self.fatal('Trailing garbage after options at line: %d\n  %s'
                       % (self.line_no, self.line_copy))

    opt_result = None
    finalized = False

    def run_immediate(self, words):
        self.line_no = 0
        self.line = 'immediate:' + ''.join(' ' + w for w in words)
        self.cursor = 0
        self.line_copy = self.line
        self.parse_definition()
        self.line = '00:00 immediate'
        self.cursor = 0
        self.line_copy = self.line
        self.parse_time_line()
        self.finalize()

    def parse_options(self, words):
        words = list(words)
        self.opt_result = None
        while words:
            w = words[0]
            if not w.startswith('-') or w == '-':
                break
            words.pop(0)
            if w.startswith('--'):
                # our program's long options (no argument)
                if w == '--mix-loop':
                    self.mix_loop = 1
                else:
                    self.fatal("Option %s not known; run 'trelvo -h' for help" % w)
                continue
            for letter in w[1:]:
                self.option(letter, words)
        return words

    def _int_arg(self, words, msg):
        if not words:
            self.fatal(msg)
        w = words.pop(0)
        items = scan('%d %c', w)
        if len(items) != 1:
            self.fatal(msg)
        # our program takes no number beyond the int range instead of the
        # value it would wrap to
        if not INT_MIN <= items[0] <= INT_MAX:
            self.fatal(msg)
        return items[0]

    def _time_arg(self, words, msg):
        if not words:
            self.fatal(msg)
        w = words.pop(0)
        n, ms = self.parse_clock_time(w)
        if n == 0 or scan(' %c', w[n:]):
            self.fatal(msg)
        return ms

    def option(self, c, words):
        if c == 'Q':
            self.quiet = 1
        elif c == 'D':
            self.display_only = 1
        elif c == 'i':
            self.opt_result = 'i'
        elif c == 'p':
            self.opt_result = 'p'
        elif c == 'h':
            raise Uncovered('the help text is not modelled')
        elif c == 'o':
            if not words:
                self.fatal('Expecting filename after -o')
            self.out_file = words.pop(0)
            if self.fast_mult == 0:
                self.fast_mult = 1
        elif c == 'W':
            self.out_wav = 1
            if self.fast_mult == 0:
                self.fast_mult = 1
        elif c == 'm':
            if not words:
                self.fatal('-m option expects filename')
            w = words.pop(0)
            if self.mix_file is None:
                # our program: a relative name on an option line of a file
                # is found beside that file
                if self.seq_path and not w.startswith('/') and '/' in self.seq_path:
                    w = os.path.join(os.path.dirname(self.seq_path), w)
                self.mix_file = w
        elif c == 'M':
            self.mix_stdin = 1
        elif c == 'c':
            if not words:
                self.fatal('-c expects argument')
            self.parse_comp_spec(words.pop(0))
        elif c == 'q':
            self.from_start = 1
            self.fast_mult = self._int_arg(words, 'Expecting an integer after -q')
            # our program refuses a multiplier below 1 instead of taking 1
            if self.fast_mult < 1:
                self.fatal('Expecting a multiplier of 1 or more after -q')
        elif c == 'r':
            self.rate = self._int_arg(words, 'Expecting an integer after -r')
            self.rate_given = 1
        elif c == 'b':
            v = self._int_arg(words, 'Expecting -b 8 or -b 16') if words else None
            if v is None or v not in (8, 16):
                self.fatal('Expecting -b 8 or -b 16')
            self.bits16 = 1 if v == 16 else 0
        elif c == 'L':
            self.length_ms = self._time_arg(words, '-L expects hh:mm or hh:mm:ss time')
        elif c == 'S':
            self.from_start = 1
            if self.fast_mult == 0:
                self.fast_mult = 1
        elif c == 'E':
            self.run_to_end = 1
        elif c == 'T':
            self.start_time_ms = self._time_arg(words, '-T expects hh:mm or hh:mm:ss time')
            if self.fast_mult == 0:
                self.fast_mult = 1
        elif c == 'O':
            self.out_stdout = 1
            if self.fast_mult == 0:
                self.fast_mult = 1
        elif c == 'R':
            self.recalc_rate = self._int_arg(words, 'Expecting integer after -R')
        elif c == 'F':
            self.fade_ms = self._int_arg(words, '-F expects fade-time in ms')
        else:
            self.fatal("Option -%c not known; run 'trelvo -h' for help" % c)

    # -- tone-specs
    def parse_tone_specs(self):
        ts = off_toneset()
        for i in range(VOICE_COUNT):
            w = self.next_word()
            if w is None:
                break
            ts[i] = self.parse_tone_spec(w)
        return ts

    def parse_tone_spec(self, w):
        def nums(items, n):
            c = converted(items)
            if len(c) != n:
                return None
            return c

        if w == '-':
            return (OFF, 0.0, 0.0, 0.0)
        forms = [
            ('pink/%lf %c', 1, lambda v: (PINK, v[0], 0.0, 0.0)),
            ('bell%lf/%lf %c', 2, lambda v: (BELL, v[1], v[0], 0.0)),
            ('mix/%lf %c', 1, lambda v: (MIX, v[0], 0.0, 0.0)),
            ('wave%d:%lf%lf/%lf %c', 4, None),
            ('%lf%lf/%lf %c', 3, lambda v: (BINAURAL, v[2], v[0], v[1])),
            ('%lf/%lf %c', 2, lambda v: (BINAURAL, v[1], v[0], 0.0)),
            ('spin:%lf%lf/%lf %c', 3, lambda v: (SPIN, v[2], v[0], v[1])),
            ('iso%lf%lf/%lf %c', 3, lambda v: (ISO, v[2], v[0], v[1])),
            ('mono%lf%lf/%lf %c', 3, lambda v: (MONO, v[2], v[0], v[1])),
            ('white/%lf %c', 1, lambda v: (WHITE_NOISE, v[0], 0.0, 0.0)),
            ('brown/%lf %c', 1, lambda v: (BROWN_NOISE, v[0], 0.0, 0.0)),
        ]
        for fmt, n, make in forms:
            v = nums(scan(fmt, w), n)
            if v is None:
                continue
            # our program refuses infinities, NaNs and overflows as bad content
            if not all(math.isfinite(x) for x in v if isinstance(x, float)):
                self.fail_bad_content()
            if make is None:
                k = v[0]
                if k < 0 or k > 99:
                    self.fatal('Only wave00 to wave99 is permitted at line: %d\n  %s'
                               % (self.line_no, self.line_copy))
                if self.wave_tables[k] is None:
                    self.fatal('Waveform %02d has not been defined, line: %d\n  %s'
                               % (k, self.line_no, self.line_copy))
                return (-1 - k, v[3] * AMP_PER_PERCENT, v[1], v[2])
            voice = make(v)
            if voice[0] == MIX:
                self.mix_voice_used = 1
            if voice[0] in (WHITE_NOISE, BROWN_NOISE):
                self.colour_used = 1
            return (voice[0], voice[1] * AMP_PER_PERCENT, voice[2], voice[3])
        self.fail_bad_content()

    # -- headphone compensation
    def parse_comp_spec(self, text):
        def bad():
            self.fatal('Bad -c option spec; expecting <freq>=<amp>[,<freq>=<amp>]...:\n  %s'
                       % text)

        i = 0
        while True:
            while i < len(text) and (text[i] in WHITE or text[i] == ','):
                i += 1
            if i >= len(text):
                break
            if len(self.comp) >= COMP_POINTS_MAX:
                self.fatal('Too many -c option frequencies; maxmimum is %d' % COMP_POINTS_MAX)
            r = strtod(text, i)
            # our program refuses infinities and NaNs as a bad spec
            if r is None or not math.isfinite(r[0]):
                bad()
            freq, i = r
            if i >= len(text) or text[i] != '=':
                bad()
            r = strtod(text, i + 1)
            if r is None or not math.isfinite(r[0]):
                bad()
            a, i = r
            self.comp.append((freq, a))
        # The table's own exchange sort: equal frequencies may change places
        # when a smaller one is swapped past them, and the lookup sees that.
        c = self.comp
        for i in range(len(c)):
            for j in range(i + 1, len(c)):
                if c[i][0] > c[j][0]:
                    c[i], c[j] = c[j], c[i]

    def comp_amplitude(self, f):
        c = self.comp
        if not c:
            return 1.0
        if f <= c[0][0]:
            return c[0][1]
        if f >= c[-1][0]:
            return c[-1][1]
        i = 1
        while c[i][0] <= f:
            i += 1
        f0, a0 = c[i - 1]
        f1, a1 = c[i]
        return a0 + (f - f0) * (a1 - a0) / (f1 - f0)

    # -- pre-programmed sequences
    def prog_dispatch(self, words):
        if not words:
            self.fatal('Expecting a pre-programmed sequence description.  Examples:\n'
                       '  drop 25ds+ pink/30\n  drop 25gs+/2 mix/60')
        if words[0] == 'drop':
            self.prog_drop(words[1:])
        elif words[0] == 'slide':
            self.prog_slide(words[1:])
        else:
            self.fatal('Unknown pre-programmed sequence type: %s' % words[0])

    def collect_extras(self, words, kind):
        text = ''
        for w in words:
            if len(text) + 1 + len(w) + 1 > 256:
                self.fatal('Too many extra tone-specs after -p %s' % kind)
            text += ' ' + w
        return text

    @staticmethod
    def time_number_ok(v):
        # our program's decision: negative, NaN, infinite and absurdly long
        # times give the usage text
        return math.isfinite(v) and 0 <= v <= PROG_TIME_MAX_MINUTES

    def emit_definition_line(self, text):
        self.line = text
        self.cursor = 0
        self.line_copy = text
        self.parse_definition()

    def emit_time_line(self, s, text):
        self.line = '%02d:%02d:%02d ' % (s // 3600, (s // 60) % 60, s % 60) + text
        self.cursor = 0
        self.line_copy = self.line
        self.parse_time_line()

    def prog_drop(self, words):
        def usage():
            self.fatal(DROP_USAGE)

        if not words:
            usage()
        drop_t, hold_t, wake_t = 1800, 1800, 180
        if words[0].startswith('t'):
            v = converted(scan('%lf,%lf,%lf %c', words[0][1:]))
            if len(v) != 3 or not all(self.time_number_ok(x) for x in v):
                usage()
            drop_t, hold_t, wake_t = (int(x) * 60 for x in v)
            words = words[1:]
        if not words:
            usage()
        spec = words[0]
        extras = self.collect_extras(words[1:], 'drop')
        r = strtod(spec, 0)
        if r is None:
            usage()
        carrier = 200 - 2 * r[0]
        i = r[1]
        if not math.isfinite(carrier) or carrier < 0:
            usage()
        letter = spec[i:i + 1].lower()
        if not letter or letter not in 'abcdefghijkl':
            usage()
        target = DROP_BEAT_TABLE['abcdefghijkl'.index(letter)]
        i += 1
        slide = False
        step = 180
        if spec[i:i + 1] == 's':
            slide, step = True, 60
            i += 1
        elif spec[i:i + 1] == 'k':
            step = 60
            i += 1
        hold = spec[i:i + 1] == '+'
        i += hold
        wake = spec[i:i + 1] == '^'
        i += wake
        amp = 1.0
        if spec[i:i + 1] == '/':
            r = strtod(spec, i + 1)
            if r is None or not math.isfinite(r[0]):
                usage()
            amp, i = r
        rest = spec[i:]
        if rest.strip(WHITE):
            self.fatal('Trailing rubbish after -p drop spec: "%s"' % rest)
        steps = c_div(drop_t - 1, step) + 1
        drop_len = steps * step
        hold_len = hold_t if slide else (c_div(hold_t - 1, step) + 1) * step
        total = drop_len + hold_len if hold else drop_len
        start = carrier + 5
        if steps == 1:
            beats = [target]     # our program: one step plays the target beat
        else:
            k = math.log(target * 0.1)
            beats = [10 * math.exp(n * k / (steps - 1)) for n in range(steps)]
        self.sink('DROP summary:')
        how = 'slides' if slide else 'steps'
        self.sink(' Carrier %s from %gHz to %gHz over %d minutes'
                  % (how, start, carrier, total // 60))
        self.sink(' Beat frequency %s from %gHz to %gHz over %d minutes%s'
                  % (how, beats[0], beats[-1], drop_len // 60, '' if slide else ':'))
        if not slide:
            self.err.append('   ' + ''.join(' %.2f' % b for b in beats) + '\n')
        if wake:
            self.sink(' Final wake-up of %d minutes, to return to initial frequencies'
                      % (wake_t // 60))
        gap = 10 if step >= 90 else 5
        self.check_session_end((total if slide else total - gap)
                               + (wake_t if wake else 0) + 10)
        self.parse_option_line('-SE')
        self.line_no = 0
        self.emit_definition_line('off: -')
        self.emit_time_line(86395, '== off ->')

        def define(name, carr, beat):
            self.emit_definition_line('%s: %g+%g/%g %s' % (name, carr, beat, amp, extras))

        if slide:
            for n in range(steps):
                t = n * drop_len // (steps - 1) if steps > 1 else 0
                define('ts%02d' % n, start + (carrier - start) * t / total, beats[n])
                self.emit_time_line(t, '== ts%02d ->' % n)
            # our program: a one-step slide still ends on the target tone-set
            if hold or steps == 1:
                define('tsend', carrier, beats[-1])
                self.emit_time_line(total, '== tsend ->')
            end = total
        else:
            gap = 10 if step >= 90 else 5
            for n in range(total // step):
                t = n * step
                define('ts%02d' % n, start + (carrier - start) * (t + step) / total,
                       beats[min(n, steps - 1)])
                self.emit_time_line(t, '== ts%02d ->' % n)
                self.emit_time_line(t + step - gap, '== ts%02d ->' % n)
            end = total - gap
        if wake:
            define('tswake', start, beats[0])
            end += wake_t
            self.emit_time_line(end, '== tswake ->')
        self.emit_time_line(end + 10, '== off')
        self.finalize()

    def check_session_end(self, end):
        """A generated session must be over by 23:59:55, where the day's
        closing silence begins."""
        if end > 86395:
            self.fatal('Pre-programmed sequence too long for the 24-hour clock: it would '
                       'run from 00:00:00 to %02d:%02d:%02d, but must end by 23:59:55'
                       % (end // 3600, end // 60 % 60, end % 60))

    def prog_slide(self, words):
        def usage():
            self.fatal(SLIDE_USAGE)

        if not words:
            usage()
        slide_t = 1800
        if words[0].startswith('t'):
            r = strtod(words[0], 1)
            if r is None or r[1] != len(words[0]) or not self.time_number_ok(r[0]):
                usage()
            slide_t = int(r[0] * 60)
            words = words[1:]
        if not words:
            usage()
        v = converted(scan('%lf%lf/%lf %c', words[0]))
        if len(v) != 3 or not all(math.isfinite(x) for x in v):
            usage()
        carrier, beat, amp = v
        extras = self.collect_extras(words[1:], 'slide')
        end = beat * 0.5
        self.sink('SLIDE summary:')
        self.sink(' Sliding carrier from %gHz to %gHz over %g minutes'
                  % (carrier, end, slide_t * (1 / 60)))
        self.sink(' Holding beat constant at %gHz' % beat)
        self.check_session_end(slide_t + 10)
        self.parse_option_line('-SE')
        self.line_no = 0
        self.emit_definition_line('off: -')
        self.emit_time_line(86395, '== off ->')
        self.emit_definition_line('ts0: %g%+g/%g %s' % (carrier, beat, amp, extras))
        self.emit_time_line(0, '== ts0 ->')
        self.emit_definition_line('ts1: %g%+g/%g %s' % (end, beat, amp, extras))
        self.emit_time_line(slide_t, '== ts1 ->')
        self.emit_time_line(slide_t + 10, '== off')
        self.finalize()

    # -- definitions
    def parse_definition(self):
        w = self.next_word()
        if w is None or not w.endswith(':'):
            self.fail_bad_content()
        name = w[:-1]
        if not all(c in NAME_CHARS for c in name):
            self.fatal('Bad name "%s" in definition, line %d:\n  %s'
                       % (name, self.line_no, self.line_copy))
        if len(name) == 6 and name.startswith('wave') and name[4] in DIGITS and name[5] in DIGITS:
            self.parse_waveform(int(name[4:]))
            return
        if self.cursor < len(self.line) and self.line[self.cursor] == '{':
            w = self.next_word()
            if w != '{' or self.next_word() is not None:
                self.fail_bad_content()
            lines = []
            while True:
                if not self.next_line():
                    self.fatal("End-of-file within block definition (missing '}')")
                if self.line[0] == '}':
                    if self.next_word() != '}' or self.next_word() is not None:
                        self.fail_bad_content()
                    if not lines:
                        self.fatal('Empty blocks not permitted, line %d:\n  %s'
                                   % (self.line_no, self.line_copy))
                    self.name_defs[name] = ('block', lines)
                    return
                if self.line[0] != '+':
                    self.fatal('All lines in the block must have relative time, line %d:\n  %s'
                               % (self.line_no, self.line_copy))
                lines.append(self.line)
        self.name_defs[name] = ('tones', self.parse_tone_specs())

    def parse_waveform(self, n):
        if self.wave_tables[n] is not None:
            self.fatal('Waveform %02d already defined, line %d:\n  %s'
                       % (n, self.line_no, self.line_copy))
        vals = []
        while True:
            w = self.next_word()
            if w is None:
                break
            items = scan('%lf %c', w)
            if len(items) != 1 or not math.isfinite(items[0]):
                self.fatal('Expecting floating-point numbers on this waveform definition '
                           'line, line %d:\n  %s' % (self.line_no, self.line_copy))
            if len(vals) >= WAVE_MAX_SAMPLES:
                self.fatal('Too many samples on line (maximum %d), line %d:\n  %s'
                           % (WAVE_MAX_SAMPLES, self.line_no, self.line_copy))
            vals.append(items[0])
        if len(vals) < 2:
            self.fatal('Expecting at least two samples in the waveform, line %d:\n  %s'
                       % (self.line_no, self.line_copy))
        lo = min(vals)
        hi = max(vals)
        self.wave_tables[n] = build_wave_table([(v - lo) / (hi - lo) for v in vals])

    # -- time lines
    def parse_clock_time(self, text):
        items = scan('%2d:%2d:%2d%n', text)
        c = converted(items)
        if len(c) >= 3:
            h, m, s = c[:3]
            n = items[-1][1]
        else:
            items = scan('%2d:%2d%n', text)
            c = converted(items)
            if len(c) < 2:
                return 0, None
            h, m = c[:2]
            s = 0
            n = items[-1][1]
        if not (0 <= h <= 23 and 0 <= m <= 59 and 0 <= s <= 59):
            return 0, None
        return n, ((h * 60 + m) * 60 + s) * 1000

    def parse_time_line(self):
        tw = self.next_word()
        if tw is None:
            self.fail_bad_content()
        t = -1
        i = 0
        if tw.startswith('NOW'):
            t = self.now_ms
            self.last_abs_time = t
            i = 3
        while i < len(tw):
            if tw[i] == '+':
                if t < 0:
                    if self.last_abs_time < 0:
                        self.fatal('Relative time without previous absolute time, line %d:\n  %s'
                                   % (self.line_no, self.line_copy))
                    t = self.last_abs_time
                i += 1
            elif t != -1:
                self.fail_bad_time(tw)
            n, ms = self.parse_clock_time(tw[i:])
            if n == 0:
                self.fail_bad_time(tw)
            if t == -1:
                t = ms
                self.last_abs_time = ms
            else:
                t = (t + ms) % DAY_MS
            i += n
        if self.first_time_ms < 0:
            self.first_time_ms = t
        self.last_time_ms = t
        w = self.next_word()
        if w is None:
            self.fail_bad_content()
        fade_in = fade_out = 1
        if w[0] not in LETTERS:
            codes_in = {'<': 0, '-': 1, '=': 2}
            codes_out = {'>': 0, '-': 1, '=': 2}
            if len(w) != 2 or w[0] not in codes_in or w[1] not in codes_out:
                self.fail_bad_content()
            fade_in, fade_out = codes_in[w[0]], codes_out[w[1]]
            w = self.next_word()
            if w is None:
                self.fail_bad_content()
        d = self.name_defs.get(w)
        if d is None:
            self.fatal('Name "%s" not defined, line %d:\n  %s' % (w, self.line_no, self.line_copy))
        if d[0] == 'block':
            for text in d[1]:
                self.line = tw + text
                self.cursor = 0
                self.line_copy = self.line
                self.parse_time_line()
            return
        p = Period()
        p.time = t
        p.start = list(d[1])
        p.end = list(d[1])
        p.fade_in, p.fade_out = fade_in, fade_out
        self.append(p)
        tr = Period()
        tr.fade_in = TRANSITION_PENDING
        self.append(tr)
        w = self.next_word()
        if w is None:
            return
        if w != '->':
            self.fail_bad_content()
        tr.time = t
        tr.fade_in = TRANSITION_SLIDE

    def fail_bad_time(self, tw):
        self.fatal('Badly constructed time "%s", line %d:\n  %s' % (tw, self.line_no, self.line_copy))

    def append(self, p):
        if self.cur is None:
            p.next = p.prev = p
            self.cur = p
        else:
            last = self.cur.prev
            p.prev = last
            p.next = self.cur
            last.next = p
            self.cur.prev = p

    # -- finalisation
    def entries(self):
        out = [self.cur]
        p = self.cur.next
        while p is not self.cur:
            out.append(p)
            p = p.next
        return out

    @staticmethod
    def length(p):
        return (p.next.time - p.time) % DAY_MS

    def finalize(self):
        D = DAY_MS
        self.finalized = True
        # 1. time the pending transitions
        for p in self.entries():
            if p.fade_in == TRANSITION_PENDING:
                p.time = p.next.time
                p.fade_in = TRANSITION_FADE
        # 2. widen the cross-fades
        for t in self.entries():
            if t.fade_in != TRANSITION_FADE:
                continue
            g = self.length(t)
            F = self.fade_ms
            if g < F:
                half = int((F - g) / 2)
                a = min(half, self.length(t.prev))
                b = min(half, self.length(t.next))
                t.time = (t.time - a + D) % D
                t.next.time = (t.next.time + b) % D
        # 3. shape every transition
        for t in self.entries():
            if t.fade_in >= 0:
                continue
            self.shape(t)
        # 4. remove redundant entries
        while self.cur.next is not self.cur:
            x = self.cur
            removed = False
            while True:
                y = x.next
                if (toneset_equal(x.start, x.end) and toneset_equal(x.start, y.start)
                        and toneset_equal(x.start, y.end)):
                    y.time = x.time
                if x.time == y.time:
                    if x is self.cur:
                        self.cur = x.prev
                    x.prev.next = x.next
                    x.next.prev = x.prev
                    removed = True
                    break
                if x is self.cur.prev:
                    break
                x = x.next
            if not removed:
                break
        # 5. 24-hour check
        if self.cur.next is not self.cur:
            ents = self.entries()
            total = sum(self.length(p) for p in ents)
            if total > D:
                self.sink('Total time is greater than 24 hours.  Probably two times are\n'
                          'out of order.  Suspicious intervals are:\n')
                for p in ents:
                    if self.length(p) >= 43200000:
                        self.sink('  %s -> %s' % (fmt_hms(p.time), fmt_hms(p.next.time)))
                self.fatal('\nCheck the sequence around these times and try again')
        # 6. display
        if self.display_only:
            self.show_listing()

    def show_listing(self):
        if self.cur.next is not self.cur:
            while self.cur.prev.time < self.cur.time:
                self.cur = self.cur.next
        first = self.cur
        while True:
            self.show_period()
            self.cur = self.cur.next
            if self.cur is first:
                break
        self.out += b'\n'
        raise Stop(0)

    def shape(self, t):
        D = DAY_MS
        p = t.prev
        n = t.next
        m = Period()
        m.time = ((t.time + n.time + D) // 2 if n.time < t.time else (t.time + n.time) // 2) % D
        m.prev, m.next = t, n
        t.next = m
        n.prev = m
        t.start = list(p.end)
        m.end = list(n.start)
        slide = t.fade_in == TRANSITION_SLIDE
        if slide:
            m.end = [voice_off(v) if v[0] == BELL else v for v in m.end]
            fo, fi = 2, 2
        else:
            t.start = [voice_off(v) if v[0] == BELL else v for v in t.start]
            fo, fi = p.fade_out, n.fade_in
        if slide:
            for i in range(VOICE_COUNT):
                a, b = t.start[i], m.end[i]
                if a[0] != OFF and b[0] == OFF:
                    m.end[i] = (a[0], 0.0, a[2], a[3])
                elif a[0] == OFF and b[0] != OFF:
                    t.start[i] = (b[0], 0.0, b[2], b[3])
        t.end = list(t.start)
        m.start = list(m.end)
        faded = False
        for i in range(VOICE_COUNT):
            a, b = t.end[i], m.start[i]
            carry = (fo != 0 and fi != 0 and a[0] == b[0] and
                     ((fo == 2 and fi == 2) or not (a[0] in TONES_BY_VALUES or a[0] < 0)
                      or (a[2] == b[2] and a[3] == b[3])))
            if carry:
                if a[0] == BELL:
                    m.start[i] = voice_off(m.start[i])
                    m.end[i] = voice_off(m.end[i])
                else:
                    amp = (a[1] + b[1]) / 2
                    if a[0] in (BINAURAL, SPIN, ISO, MONO) or a[0] < 0:
                        carr = (a[2] + b[2]) / 2
                        res = (a[3] + b[3]) / 2
                        t.end[i] = (a[0], amp, carr, res)
                        m.start[i] = (b[0], amp, carr, res)
                    else:
                        t.end[i] = (a[0], amp, a[2], a[3])
                        m.start[i] = (b[0], amp, b[2], b[3])
            else:
                faded = True
                t.end[i] = (a[0], 0.0, a[2], a[3])
                if b[0] == BELL:
                    m.start[i] = (b[0], m.end[i][1], b[2], b[3])
                    n.start[i] = voice_off(n.start[i])
                    n.end[i] = voice_off(n.end[i])
                else:
                    m.start[i] = (b[0], 0.0, b[2], b[3])
        if not faded:
            t.end = list(m.end)
            t.next = n
            n.prev = t

    # -- display
    def show_period(self):
        if self.quiet:
            return
        p = self.cur
        l1 = '* ' + fmt_hms(p.time)
        l2 = '  ' + fmt_hms(p.next.time)
        count = 1
        for i in range(VOICE_COUNT):
            if p.start[i][0] != OFF:
                count = i + 1
        for i in range(count):
            a = format_voice(p.start[i])
            b = format_voice(p.end[i], p.start[i])
            w = max(len(a), len(b))
            l1 += a.ljust(w)
            l2 += b.ljust(w)
        self.err.append(l1 + '\n' + l2 + '\n')

    def show_status(self, extra=None):
        if self.quiet:
            return
        line = '  ' + fmt_hms(self.now_ms)
        count = 1
        for i in range(VOICE_COUNT):
            if self.ch_voice[i][0] != OFF:
                count = i + 1
        for i in range(count):
            line += format_voice(self.ch_voice[i])
        if extra is not None:
            line += ' ' + extra
        n = len(line)
        if self.prev_status_len > n:
            line = line.ljust(self.prev_status_len)
        self.prev_status_len = n
        self.sink(line)

    # -- engine
    def file_blocks(self, recalc_rate):
        """Samples per file block (both channels), whole ms and 1/65536 ms."""
        n = (2 * self.rate) // recalc_rate
        bs = 1 << (n.bit_length() - 1) if n else 0
        d = int(bs * 32768000.0 / self.rate)
        block_ms = (d >> 16) & 0xFFFF
        if block_ms >= 0x8000:
            block_ms -= 0x10000
        return bs, block_ms, d & 0xFFFF

    def largest_recalc_rate(self):
        """The largest -R whose file blocks last 1 ms or more: blocks only
        shrink as -R grows, so a bisection over 1 .. 2 x rate finds it."""
        lo, hi = 1, 2 * self.rate
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.file_blocks(mid)[1] >= 1:
                lo = mid
            else:
                hi = mid - 1
        return lo

    def run_loop(self, max_frames=None):
        D = DAY_MS
        self.sine = build_sine_table()
        self.ch_voice = [(OFF, 0.0, 0.0, 0.0)] * VOICE_COUNT
        self.ch = [[0, 0, 0, 0, 0, 0, 0] for _ in range(VOICE_COUNT)]  # type amp1 amp2 inc1 off1 inc2 off2
        self.prev_status_len = 0
        self.seed = 2
        self.counter = 0
        self.stages = [[0, 0] for _ in range(9)]
        self.hist = [0] * 256
        self.hidx = 0
        self.dither = 0
        self.iso_gate = build_iso_gate()
        self.white_x = 1            # white and brown noise: their own generators
        self.brown_x = 0x9E3779B9
        self.brown_level = 0
        fast = self.fast_mult
        frequent = fast > 20
        self.open_mix()
        # our program will not write over the file it mixes in, by any name
        if self.mix is not None and self.mix_file is not None and \
                self.out_file is not None and not self.out_stdout and \
                os.path.exists(self.out_file) and os.path.samefile(self.mix_file, self.out_file):
            self.fatal('Output file is the same as the mix file: %s' % self.mix_file)
        # our program refuses settings it cannot use before any output, and
        # every other refusal too before the output is touched
        if self.rate <= 0:
            self.fatal('Expecting a positive rate after -r')
        if self.rate > MAX_RATE:
            self.fatal('Expecting a rate of at most %d Hz after -r' % MAX_RATE)
        to_file = self.out_stdout or self.out_file is not None
        if to_file:
            # -R sizes a file's blocks, which must last 1 ms or more
            most = self.largest_recalc_rate()
            if not 1 <= self.recalc_rate <= most:
                self.fatal('Expecting a rate from 1 to %d after -R (blocks of 1 ms or more at %d Hz)'
                           % (most, self.rate))
        elif not 1 <= self.recalc_rate <= 2 * self.rate:
            self.fatal('Expecting a rate from 1 to %d (twice the output rate) after -R'
                       % (2 * self.rate))
        if self.fade_ms < 0:
            self.fatal('-F expects a fade-time of 0 ms or more')
        if not to_file:
            raise Uncovered('the model does not play on the sound device')
        if not self.out_stdout:
            # our program takes a file's format from its name, as SoX and
            # ffmpeg do: .wav is WAV (as -W), the encoded formats are not
            # modelled, any other name is raw; -W still forces WAV, and
            # standard output (which wins over -o) is raw unless -W
            ext = os.path.splitext(self.out_file)[1].lower()
            if ext == '.wav':
                self.out_wav = 1
            elif ext in ENCODED_EXTENSIONS and not self.out_wav:
                if ext == '.opus' and self.rate not in OPUS_RATES:
                    self.fatal("Can't write Opus at %d Hz: Opus takes 8000, 12000, 16000, 24000 "
                               'or 48000 Hz; use -r 48000' % self.rate)
                raise Uncovered('encoded output is not modelled')
        bs, block_ms, block_frac = self.file_blocks(self.recalc_rate)
        self.block_samples = bs
        self.block_bytes = 2 * bs if self.bits16 else bs
        self.frame_bytes = 4 if self.bits16 else 2
        if block_ms < 1:
            self.fatal('Blocks of %d frames at %d Hz last less than 1 ms; use a lower -R'
                       % (bs // 2, self.rate))
        self.spin_limit = 127000000.0 / self.rate
        B = 1999 // block_ms + 1
        if not self.from_start:
            raise Uncovered('the model renders only runs that start from a known time')
        self.now_ms = self.first_time_ms
        if self.start_time_ms != -1:
            self.now_ms = self.start_time_ms
        start = self.now_ms
        extra_ms = (fast - 1) * block_ms
        acc = 0

        def count(x):
            return 0 if x < 0 else int(x)

        # our program counts the budget in 64 bits: raw output may pass 4 GiB;
        # and with -L or -E a budget of 0 is a run with nothing to write
        # (-L 00:00 included), never an endless one
        limited = self.length_ms != -1 or self.run_to_end
        self.output_bytes = 0
        if self.length_ms != -1:
            self.output_bytes = self.frame_bytes * count(float(self.length_ms) * self.rate * 0.001)
        if self.run_to_end:
            span = self.last_time_ms - start
            if span < 0:
                span += D
            self.output_bytes = self.frame_bytes * count(span * self.rate * 0.001 / fast)
        if self.out_wav and self.output_bytes > WAV_MAX_DATA_BYTES:
            # our program writes RF64 then, far beyond what the model renders
            raise Uncovered('an RF64 file of %d bytes' % self.output_bytes)
        # output set-up: standard output wins over a file
        if self.out_stdout:
            self.audio = self.out
        else:
            folder = os.path.dirname(self.out_file) or '.'
            if not os.path.isdir(folder):
                self.fatal('Can\'t open "%s", errno %d' % (self.out_file, errno.ENOENT))
            self.audio = self.files[self.out_file] = bytearray()
        if not self.quiet and not self.out_wav:
            self.sink('Outputting %d-bit raw audio data at %d Hz with %d-sample blocks, %d ms per block'
                      % (16 if self.bits16 else 8, self.rate, bs // 2, block_ms))
        if self.out_wav:
            header = bytearray(wav_header(self.output_bytes, self.rate, self.frame_bytes))
            if self.output_bytes == 0 and self.out_stdout:
                # our program: a stream of unknown length on standard output
                # (a pipe here) declares the largest sizes, which readers
                # take as "until the end"; a file gets its sizes at the end
                header[4:8] = header[40:44] = b'\xff\xff\xff\xff'
            self.audio += header
            if not self.quiet:
                # our program shows the size unsigned: a signed 32-bit number
                # would turn files over 2 GiB negative
                self.sink('Outputting %d-bit WAV data at %d Hz, file size %d bytes'
                          % (16 if self.bits16 else 8, self.rate, self.output_bytes + 44))
        if limited and self.output_bytes == 0:
            raise Stop(0)
        bound = self.output_bytes
        if self.mix is not None and not self.mix_repeat:
            # a mix that ends ends the run, at the block that finds it empty
            blocks = -(-len(self.mix) // bs) if bs else 0
            mix_bytes = blocks * self.block_bytes
            if bound == 0 or mix_bytes < bound:
                bound = max(mix_bytes, 1)
        if bound == 0 or (max_frames is not None and bound > max_frames * self.frame_bytes):
            raise Uncovered('unbounded or too long for the model: %d bytes' % bound)
        self.setup_channels(0)
        self.show_period()
        self.show_status()
        while True:
            for k in range(B):
                self.setup_channels(1)
                self.synth_block()
                step = block_ms + extra_ms
                acc += block_frac
                if acc >= 65536:
                    step += acc >> 16
                    acc &= 0xFFFF
                self.now_ms += step
                if self.now_ms > D:
                    self.now_ms -= D
                if frequent and k & 1:
                    self.show_status()
            if not frequent:
                self.show_status()

    # -- mix input
    def open_mix(self):
        """The mix input as 16-bit stereo frames, values times 16."""
        self.mix = None
        name = self.mix_file
        if name is not None:
            if not os.path.exists(name):
                self.fatal('Can\'t open mix input "%s": No such file or directory' % name)
            if os.path.isdir(name):
                self.fatal('Can\'t open mix input "%s": Is a directory' % name)
            with open(name, 'rb') as f:
                data = f.read()
            if name.lower().endswith(('.raw', '.pcm')):
                self.mix = raw_mix_values(data)
                seekable = True
            else:
                rate, values = wav_mix_values(data, lambda n: self.fatal(
                    'Can\'t open mix input "%s": %d channels; only mono and stereo files '
                    'can be mixed' % (name, n)))
                if not self.rate_given:
                    self.rate = rate
                elif rate != self.rate:
                    raise Uncovered('resampling is not modelled')
                self.mix = values
                seekable = True
        elif self.mix_stdin:
            self.mix = raw_mix_values(self.stdin_bytes)
            seekable = self.stdin_seekable
        else:
            return
        self.mix_pos = 0
        self.mix_repeat = self.mix_loop and seekable and len(self.mix) > 0

    def end_before_budget(self):
        """Our program gives a WAV file whose run ends early (the mix ended)
        the sizes of what was written; a pipe keeps its header."""
        if self.out_wav and not self.out_stdout and self.out_file is not None:
            data = min(len(self.audio) - 44, WAV_MAX_DATA_BYTES)
            self.audio[4:8] = struct.pack('<I', (data + 36) & 0xFFFFFFFF)
            self.audio[40:44] = struct.pack('<I', data)

    def read_mix(self, n):
        out = []
        while len(out) < n:
            if self.mix_pos == len(self.mix):
                if not self.mix_repeat:
                    break
                self.mix_pos = 0
            take = min(n - len(out), len(self.mix) - self.mix_pos)
            out += self.mix[self.mix_pos:self.mix_pos + take]
            self.mix_pos += take
        return out

    def setup_channels(self, show_changes):
        D = DAY_MS
        p = self.cur
        changed = False
        now = self.now_ms
        while True:
            a = p.time
            b = p.next.time
            inside = (a <= now < b) if b > a else (now >= a or now < b)
            if inside:
                break
            p = p.next
            self.cur = p
            changed = True
            if show_changes:
                if self.prev_status_len != 0:
                    self.err.append(' ' * self.prev_status_len + '\r')
                    self.prev_status_len = 0
                self.show_period()
                self.show_status()
        elapsed = now - a
        if elapsed < 0:
            elapsed += D
        length = b - a
        if length <= 0:
            length += D
        t = elapsed / length
        u = 1 - t
        r = self.rate
        for i in range(VOICE_COUNT):
            S = p.start[i]
            E = p.end[i]
            ch = self.ch[i]
            v = self.ch_voice[i]
            if S[0] != v[0]:
                v = (S[0], v[1], v[2], v[3])
                ch[0] = S[0]
                if S[0] not in (PINK, MIX):
                    ch[4] = 0
                    ch[6] = 0
            ty = v[0]
            if ty in AMP_ONLY:
                v = (ty, E[1] * t + u * S[1], v[2], v[3])
            elif ty == BELL:
                v = (ty, S[1], S[2], v[3])
            else:
                amp = E[1] * t + u * S[1]
                carr = E[2] * t + u * S[2]
                res = E[3] * t + u * S[3]
                if ty == SPIN:
                    if carr > self.spin_limit:
                        carr = self.spin_limit
                    elif carr < -self.spin_limit:
                        carr = -self.spin_limit
                v = (ty, amp, carr, res)
            self.ch_voice[i] = v
        if self.comp:
            self.limit_amplitudes()
        for i in range(VOICE_COUNT):
            ch = self.ch[i]
            ty, amp, carr, res = self.ch_voice[i]
            if ty == BINAURAL:
                fl = carr + res * 0.5
                fr = carr - res * 0.5
                if self.comp:
                    ch[1] = amp_int(self.comp_amplitude(fl) * amp)
                    ch[2] = amp_int(self.comp_amplitude(fr) * amp)
                else:
                    ch[1] = ch[2] = amp_int(amp)
                ch[3] = phase_step((1.0 / r) * fl * 1073741824.0)
                ch[5] = phase_step((1.0 / r) * fr * 1073741824.0)
            elif ty in AMP_ONLY:
                ch[1] = amp_int(amp)
            elif ty == ISO:
                # compensated by the carrier's factor; the rate's sign is ignored
                level = self.comp_amplitude(carr) * amp if self.comp else amp
                ch[1] = amp_int(level)
                ch[3] = phase_step(carr / r * 1073741824.0)
                ch[5] = phase_step(abs(res) / r * 1073741824.0)
            elif ty == MONO:
                level = self.comp_amplitude(carr) * amp if self.comp else amp
                ch[1] = amp_int(level * 0.5)
                ch[3] = phase_step((carr + res * 0.5) / r * 1073741824.0)
                ch[5] = phase_step((carr - res * 0.5) / r * 1073741824.0)
            elif ty == BELL:
                ch[1] = amp_int(amp)
                ch[3] = phase_step(carr / r * 1073741824.0)
                if changed:
                    ch[6] = ch[1]
                    ch[5] = r // 20
            elif ty == SPIN:
                ch[1] = amp_int(amp)
                ch[3] = phase_step(res / r * 1073741824.0)
                ch[5] = amp_int(r * carr * 3.2000061035272667e-05)
            else:
                ch[1] = amp_int(amp)
                i1 = phase_step((carr + res * 0.5) / r * 1073741824.0)
                i2 = phase_step((carr - res * 0.5) / r * 1073741824.0)
                if i1 > i2:
                    i2 = -i2
                else:
                    i1 = -i1
                ch[3], ch[5] = i1, i2

    def limit_amplitudes(self):
        """Keeps the compensated binaural sum and the other voices within 100 %."""
        B = 0.0
        O = 0.0
        for ty, amp, carr, res in self.ch_voice:
            if ty == BINAURAL:
                fl = carr + res * 0.5
                fr = carr - res * 0.5
                B += amp * max(self.comp_amplitude(fl), self.comp_amplitude(fr))
            elif ty in (ISO, MONO):
                B += amp * self.comp_amplitude(carr)
            elif ty != OFF:
                O += amp
        if B + O > 4096.0:
            kb = 4096 / B if B > 4096.0 else 1.0
            ko = (4096 - kb * B) / O if O != 0 else 0.0
            for i, (ty, amp, carr, res) in enumerate(self.ch_voice):
                if ty in TONES_BY_VALUES:
                    self.ch_voice[i] = (ty, amp * kb, carr, res)
                elif ty != OFF:
                    self.ch_voice[i] = (ty, amp * ko, carr, res)

    def synth_block(self):
        sine = self.sine
        hist = self.hist
        rate20 = self.rate // 20
        M = PHASE_MASK
        active = []
        for c in self.ch:
            if c[0] == OFF or c[0] == MIX:
                continue
            if c[0] < 0:
                active.append((c, self.wave_tables[-1 - c[0]]))
            else:
                active.append((c, sine))
        frames = self.block_samples // 2
        mix = None
        if self.mix is not None:
            mix = self.read_mix(self.block_samples)
            if not mix:
                if not self.quiet:
                    self.sink('\nEnd of mix input audio stream')
                self.end_before_budget()
                raise Stop(0)
            mix += [0] * (self.block_samples - len(mix))
        # the mix at full level without mix voices, else through them
        mix_amp = 0 if self.mix_voice_used else 4096
        for c in self.ch:
            if c[0] == MIX:
                mix_amp += c[1]
        samples = []
        gate = self.iso_gate
        colours = self.colour_used
        wx, bx, level = self.white_x, self.brown_x, self.brown_level
        seed = self.seed
        counter = self.counter
        stages = self.stages
        hidx = self.hidx
        dith = self.dither
        for fr in range(frames):
            # pink noise
            n = counter
            counter = (counter + 1) & 0xFFFFFFFF
            seed = (seed * 75) % 131074
            total = (seed - 65535) * 3276
            m = 0
            while m < 9 and (n >> m) & 1:
                m += 1
            for k in range(m):
                st = stages[k]
                seed = (seed * 75) % 131074
                target = (seed - 65535) * 3276
                diff = target - st[0]
                q = abs(diff) >> (k + 1)
                st[1] = q if diff >= 0 else -q
                st[0] += st[1]
                total += st[0]
            for k in range(m, 9):
                st = stages[k]
                st[0] += st[1]
                total += st[0]
            noise = total >> 12
            if colours:
                # white and brown noise draw every frame, heard or not
                wx = lcg(wx)
                white = s32(wx) >> 12
                bx = lcg(bx)
                level = level - (level >> 8) + (s32(bx) >> 16)
                level = max(-(32769 << 8), min(32769 << 8, level))
                brown = max(-524287, min(524287, (3 * level) >> 3))
            hist[hidx] = noise
            hidx = (hidx + 1) & 255
            h = hidx
            if mix is not None:
                L = mix[2 * fr] * mix_amp
                R = mix[2 * fr + 1] * mix_amp
            else:
                L = 0
                R = 0
            for c, tab in active:
                ty = c[0]
                if ty == BINAURAL or ty < 0:
                    c[4] = (c[4] + c[3]) & M
                    c[6] = (c[6] + c[5]) & M
                    if ty == BINAURAL:
                        L += sine[c[4] >> 16] * c[1]
                        R += sine[c[6] >> 16] * c[2]
                    else:
                        L += tab[c[4] >> 16] * c[1]
                        R += tab[c[6] >> 16] * c[1]
                elif ty == PINK:
                    L += noise * c[1]
                    R += noise * c[1]
                elif ty == ISO:
                    c[4] = (c[4] + c[3]) & M
                    c[6] = (c[6] + c[5]) & M
                    v = sine[c[4] >> 16] * ((gate[c[6] >> 16] * c[1]) >> 15)
                    L += v
                    R += v
                elif ty == MONO:
                    c[4] = (c[4] + c[3]) & M
                    c[6] = (c[6] + c[5]) & M
                    v = sine[c[4] >> 16] * c[1] + sine[c[6] >> 16] * c[1]
                    L += v
                    R += v
                elif ty == WHITE_NOISE:
                    L += white * c[1]
                    R += white * c[1]
                elif ty == BROWN_NOISE:
                    L += brown * c[1]
                    R += brown * c[1]
                elif ty == BELL:
                    if c[6] != 0:
                        c[4] = (c[4] + c[3]) & M
                        v = sine[c[4] >> 16] * c[6]
                        L += v
                        R += v
                        c[5] -= 1
                        if c[5] < 0:
                            c[5] = rate20
                            a = c[6]
                            c[6] = bell_decay(a)
                elif ty == SPIN:
                    c[4] = (c[4] + c[3]) & M
                    s = (sine[c[4] >> 16] * c[5]) >> 24
                    L += hist[(h + 128 + s) & 255] * c[1]
                    R += hist[(h + 128 - s) & 255] * c[1]
            if L > INT_MAX:
                L = INT_MAX
            elif L < INT_MIN:
                L = INT_MIN
            if R > INT_MAX:
                R = INT_MAX
            elif R < INT_MIN:
                R = INT_MIN
            d = dith
            dith = (d * 26125 - 3233) & 0xFFFF
            if L <= 0x7FFF0000:
                L += d
            if R <= 0x7FFF0000:
                R += d
            samples.append(L >> 16)
            samples.append(R >> 16)
        self.seed, self.counter, self.hidx, self.dither = seed, counter, hidx, dith
        self.white_x, self.brown_x, self.brown_level = wx, bx, level
        if self.bits16:
            data = struct.pack('<%dh' % len(samples), *samples)
        else:
            data = bytes(((k >> 8) + 128) & 0xFF for k in samples)
        bb = self.block_bytes
        if self.output_bytes == 0:
            self.audio += data[:bb]
        elif self.output_bytes > bb:
            self.audio += data[:bb]
            self.output_bytes -= bb
        else:
            self.audio += data[:self.output_bytes]
            raise Stop(0)


def raw_mix_values(data):
    """Headerless 16-bit little-endian stereo; a partial last frame dropped."""
    frames = len(data) // 4
    return [v * 16 for v in struct.unpack('<%dh' % (2 * frames), data[:4 * frames])]


def wav_mix_values(data, too_many_channels):
    """A PCM WAV file: (rate, values on the mix scale, stereo).  Samples are
    taken as 32-bit integers (8-bit: (v - 128) << 24, 16-bit: v << 16,
    24-bit: v << 8) and shifted right by 12."""
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise Uncovered('only WAV files are modelled')
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:
                # WAVE_FORMAT_EXTENSIBLE: the format tag opens the sub-format
                fmt = (struct.unpack('<H', body[24:26])[0],) + fmt[1:]
        elif cid == b'data':
            break
        pos += 8 + size + (size & 1)
    else:
        raise Uncovered('a WAV file without data')
    tag, channels, rate, _, align, bits = fmt
    if tag != 1 or bits not in (8, 16, 24, 32):
        raise Uncovered('only integer PCM WAV files are modelled')
    if channels > 2:
        too_many_channels(channels)
    width = bits // 8
    frames = len(body) // (width * channels)
    values = []
    for k in range(frames * channels):
        b = body[k * width:(k + 1) * width]
        if bits == 8:
            v = (b[0] - 128) << 24
        else:
            v = int.from_bytes(b, 'little', signed=True) << (32 - bits)
        values.append(v >> 12)
    if channels == 1:
        values = [v for v in values for _ in (0, 1)]
    return rate, values


class Result:
    """What one run produced: status, standard output bytes, standard error
    text, and the bytes of every output file it opened (path -> bytes)."""

    def __init__(self, status, out, err, files=None):
        self.status = status
        self.out = bytes(out)
        self.err = err
        self.files = {k: bytes(v) for k, v in (files or {}).items()}


def run(args, files_text, max_frames=None, stdin_bytes=b'', stdin_seekable=False):
    """Runs the model as `trelvo args...`; files_text maps a path to its text;
    -M reads stdin_bytes, from a file if stdin_seekable, else from a pipe.  A
    mix file is read from the file system.

    Raises Uncovered for runs outside what the model covers.
    """
    m = Model()
    m.stdin_bytes = stdin_bytes
    m.stdin_seekable = stdin_seekable
    try:
        rest = m.parse_options(args)
        if m.opt_result == 'i':
            m.run_immediate(rest)
        elif m.opt_result == 'p':
            m.prog_dispatch(rest)
        elif len(rest) != 1:
            raise Uncovered('the model reads exactly one sequence file')
        else:
            m.seq_path = rest[0]
            m.read_text(files_text[rest[0]])
            m.seq_path = None
        m.run_loop(max_frames)
        status = 0
    except Stop as s:
        status = s.status
    return Result(status, m.out, ''.join(m.err), m.files)


def main(argv):
    args = argv[1:]
    probe = Model()
    try:
        rest = probe.parse_options(args)
    except Stop:
        rest = []
    texts = {}
    if probe.opt_result is None:
        for p in rest:
            with open(p, encoding='latin-1', newline='') as f:
                texts[p] = f.read()
    stdin_bytes = sys.stdin.buffer.read() if probe.mix_stdin else b''
    r = run(args, texts, None, stdin_bytes, sys.stdin.seekable())
    sys.stderr.write(r.err)
    sys.stdout.buffer.write(r.out)
    for path, data in r.files.items():
        with open(path, 'wb') as f:
            f.write(data)
    return r.status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
