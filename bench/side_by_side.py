#!/usr/bin/env python3
"""Whole renders by trelvo side by side with SoX and ffmpeg, measured fairly.

Each row makes the same sound with every tool: the same tones, the noise at
the same RMS level (measured on a short probe of each tool before timing),
16-bit stereo at 44.1 kHz, written to /dev/null (or to a file for the FLAC
rows).  The peers run their fastest correct recipes: ffmpeg makes its sources
inside -filter_complex in frames of 16384 samples (its -f lavfi inputs and the
default 1024-sample frames cost it several times more); SoX synthesises at
44.1 kHz on one noise generator.

Timing: trelvo and a peer run in interleaved pairs (A B A B ...), pinned to
one core (or to a set of cores where threads matter), after one warm-up each;
every figure is the median of the runs with its minimum and maximum, and the
ratio is the median of the per-pair ratios peer / trelvo, so a machine whose
speed drifts during the run still compares like with like.  The recipe of
every command is printed with its result.

    bench/side_by_side.py [--minutes 60] [--runs 5] [--cpus 0] [--rows ...]
    TRELVO=path/to/trelvo bench/side_by_side.py

Rows: binaural, pink (binaural + pink noise), voices16, flac, mix.  A peer
that is not installed is left out with a note.  A benchmark, not a test: it
exits 0 once trelvo has run, whatever the figures say.
"""

import argparse
import array
import math
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100


def hms(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def run_once(cmd, cpus):
    """Wall and CPU seconds of one run of cmd, pinned to cpus."""
    full = ["taskset", "-c", cpus] + cmd if cpus and shutil.which("taskset") else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], proc.returncode, err.strip()[-300:]))
    return wall, usage.ru_utime + usage.ru_stime


def rms_dbfs(cmd_to_stdout):
    """RMS level, in dB of full scale, of the s16le stereo a command writes."""
    data = subprocess.run(cmd_to_stdout, stdin=subprocess.DEVNULL, capture_output=True,
                          check=True).stdout
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    if not samples:
        return float("-inf")
    mean_square = sum(s * s for s in samples) / len(samples)
    return 10 * math.log10(mean_square / 32768.0 ** 2) if mean_square else float("-inf")


class Tools:
    """The commands of every tool for a sound, with levels matched on RMS."""

    def __init__(self, trelvo, seconds):
        self.trelvo = trelvo
        self.seconds = seconds
        self.ffmpeg = shutil.which("ffmpeg")
        self.sox = shutil.which("sox")
        self.flac = shutil.which("flac")
        # The peers' pink noise generators differ in level from ours; one
        # probe each sets their amplitude so that the noise has trelvo's RMS.
        self.ffmpeg_pink = 0.1
        self.sox_pink = 0.2
        probe = 10
        ours = rms_dbfs([trelvo, "-Q", "-S", "-L", hms(probe), "-O", "-i", "pink/10"])
        if self.ffmpeg:
            theirs = rms_dbfs(["ffmpeg", "-v", "error", "-filter_complex",
                               "anoisesrc=c=pink:r=%d:d=%d:a=0.1,pan=stereo|c0=c0|c1=c0"
                               % (RATE, probe), "-f", "s16le", "-"])
            self.ffmpeg_pink = 0.1 * 10 ** ((ours - theirs) / 20)
        if self.sox:
            # In the sox recipe the noise is averaged with the tones, so it
            # sounds at half the volume given.
            theirs = rms_dbfs(["sox", "-q", "-r", str(RATE), "-c", "1", "-n", "-b", "16",
                               "-e", "signed", "-t", "raw", "-", "synth", str(probe),
                               "pinknoise", "vol", "0.1", "remix", "1", "1"])
            self.sox_pink = 0.2 * 10 ** ((ours - theirs) / 20)

    # trelvo ---------------------------------------------------------------
    def trelvo_cmd(self, specs, out="/dev/null", seconds=None, extra=()):
        return [self.trelvo, "-Q", "-S", "-L", hms(seconds or self.seconds), *extra,
                "-o", out, "-i", *specs]

    # ffmpeg ---------------------------------------------------------------
    def ffmpeg_graph(self, pairs, amp, pink, seconds=None):
        """pairs: (left Hz, right Hz) of each binaural voice at amp of full
        scale; pink: noise level or None.  The stereo sum is labelled [out]."""
        d = seconds or self.seconds
        src = "r=%d:d=%d:samples_per_frame=16384" % (RATE, d)
        vol = amp / 0.125  # ffmpeg's sine is at 1/8 of full scale
        parts, left, right = [], [], []
        for i, (fl, fr) in enumerate(pairs):
            parts.append("sine=f=%g:%s[l%d]" % (fl, src, i))
            parts.append("sine=f=%g:%s[r%d]" % (fr, src, i))
            left.append("[l%d]" % i)
            right.append("[r%d]" % i)
        if len(pairs) > 1:
            parts.append("%samix=inputs=%d:normalize=0[l]" % ("".join(left), len(pairs)))
            parts.append("%samix=inputs=%d:normalize=0[r]" % ("".join(right), len(pairs)))
            left, right = ["[l]"], ["[r]"]
        stereo = "[b]" if pink else "[out]"
        # One gain on the stereo sum (ffmpeg's mixers sum without scaling);
        # amerge cannot take amix's planar output, join can.
        merge = "amerge=inputs=2" if len(pairs) == 1 else "join=inputs=2:channel_layout=stereo"
        parts.append("%s%s%s,volume=%g%s" % (left[0], right[0], merge, vol, stereo))
        if pink:
            parts.append("anoisesrc=c=pink:r=%d:d=%d:a=%.6f:nb_samples=16384,"
                         "pan=stereo|c0=c0|c1=c0[n]" % (RATE, d, self.ffmpeg_pink * pink / 10))
            parts.append("[b][n]amix=inputs=2:normalize=0[out]")
        return ";".join(parts)

    def ffmpeg_cmd(self, pairs, amp, pink, out_args, inputs=(), seconds=None, mix=None):
        graph = self.ffmpeg_graph(pairs, amp, pink, seconds)
        if mix is not None:  # the file input [0:a], weighted, into the sum
            graph = graph.replace("[out]", "[o]") + \
                ";[o][0:a]amix=inputs=2:normalize=0:weights=1 %g[out]" % mix
        return ["ffmpeg", "-v", "error", *inputs, "-filter_complex", graph,
                "-map", "[out]", *out_args]

    # SoX ------------------------------------------------------------------
    def sox_cmd(self, pairs, amp, pink, out_args, seconds=None):
        d = str(seconds or self.seconds)
        head = ["sox", "-q", "-r", str(RATE)]
        if len(pairs) == 1 and pink:
            # One noise generator in both ears, then the tones averaged in.
            return head + ["-c", "1", "-n", *out_args, "synth", d, "pinknoise", "vol",
                           "%.6f" % (self.sox_pink * pink / 10), "remix", "1", "1",
                           "synth", d, "sine", "mix", "%g" % pairs[0][0], "sine", "mix",
                           "%g" % pairs[0][1], "vol", "%g" % (2 * amp)]
        # One channel per tone, summed into the two ears with their gains.
        specs = []
        for fl, fr in pairs:
            specs += ["sine", "%g" % fl, "sine", "%g" % fr]
        left = ",".join("%dv%g" % (2 * i + 1, amp) for i in range(len(pairs)))
        right = ",".join("%dv%g" % (2 * i + 2, amp) for i in range(len(pairs)))
        return head + ["-c", str(2 * len(pairs)), "-n", *out_args, "synth", d, *specs,
                       "remix", left, right]


def measure(name, commands, runs, cpus, seconds, sizes=None):
    """Times commands[0] (trelvo) against each other command in interleaved
    pairs and prints the figures; commands: list of (tool, argv)."""
    ours_name, ours = commands[0]
    print("\n== %s (%s of audio, pinned to CPU %s; median [min-max] of %d runs)"
          % (name, hms(seconds), cpus, runs))
    for tool, cmd in commands:
        print("   %-8s %s" % (tool, shlex.join(cmd)))
    results = {tool: [] for tool, _ in commands}
    ratios = {tool: [] for tool, _ in commands[1:]}
    try:
        for i in range(runs + 1):  # the first round warms up
            ours_t = run_once(ours, cpus)[0]
            if i:
                results[ours_name].append(ours_t)
            for tool, cmd in commands[1:]:
                t = run_once(cmd, cpus)[0]
                if i:
                    results[tool].append(t)
                    ratios[tool].append(t / ours_t)
    except RuntimeError as e:
        print("   failed: %s" % e)
        return
    for tool, _ in commands:
        ts = results[tool]
        med = statistics.median(ts)
        line = "   %-8s %8.3f s [%.3f-%.3f]  %7.0fx real time" % (
            tool, med, min(ts), max(ts), seconds / med)
        if sizes and tool in sizes:
            line += "  %5.1f MB" % (sizes[tool]() / 1e6)
        if tool in ratios:
            r = ratios[tool]
            med_r = statistics.median(r)
            if med_r >= 1:
                line += "   trelvo %.2fx faster [%.2f-%.2f]" % (med_r, min(r), max(r))
            else:
                line += "   trelvo %.2fx slower [%.2f-%.2f]" % (1 / med_r, 1 / max(r), 1 / min(r))
        print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpus", default="0", help="CPU list for one-core rows")
    ap.add_argument("--thread-cpus", default="0-3", help="CPU list where threads matter")
    ap.add_argument("--rows", default="binaural,pink,voices16,flac,mix")
    ap.add_argument("--peers", default="ffmpeg,sox")
    args = ap.parse_args()
    trelvo = os.environ.get("TRELVO", os.path.join(HERE, "..", "build", "trelvo"))
    if not os.access(trelvo, os.X_OK):
        sys.exit("side_by_side: no trelvo at %s (build first, or set TRELVO)" % trelvo)
    seconds = args.minutes * 60
    rows = args.rows.split(",")
    peers = args.peers.split(",")
    tools = Tools(trelvo, seconds)
    for peer in ("ffmpeg", "sox"):
        if peer in peers and not getattr(tools, peer):
            print("%s not installed: left out" % peer)
            peers.remove(peer)
    print("Machine: %s, %d cores; trelvo %s" % (os.uname().machine, os.cpu_count(), trelvo))
    print("Noise levels matched on RMS: ffmpeg anoisesrc a=%.4f, sox pinknoise vol %.4f"
          % (tools.ffmpeg_pink, tools.sox_pink))
    raw = ["-f", "s16le", "-y", "/dev/null"]
    sox_raw = ["-b", "16", "-e", "signed", "-t", "raw", "/dev/null"]
    beat = [(205, 195)]

    def row(name, specs, pairs, amp, pink):
        cmds = [("trelvo", tools.trelvo_cmd(specs))]
        if "ffmpeg" in peers:
            cmds.append(("ffmpeg", tools.ffmpeg_cmd(pairs, amp, pink, raw)))
        if "sox" in peers:
            cmds.append(("sox", tools.sox_cmd(pairs, amp, pink, sox_raw)))
        measure(name, cmds, args.runs, args.cpus, seconds)

    if "binaural" in rows:
        row("binaural, to raw", ["200+10/50"], beat, 0.5, None)
    if "pink" in rows:
        row("binaural + pink noise, to raw", ["200+10/50", "pink/10"], beat, 0.5, 10)
    if "voices16" in rows:
        specs, pairs = [], []
        for i in range(16):
            carrier, b = 100 + 25 * i, 4 + i
            specs.append("%d+%d/6" % (carrier, b))
            pairs.append((carrier + b / 2, carrier - b / 2))
        row("16 binaural voices, to raw", specs, pairs, 0.06, None)

    work = tempfile.mkdtemp(prefix="trelvo-side-by-side.")
    try:
        if "flac" in rows:
            files = {t: os.path.join(work, t + ".flac") for t in ("trelvo", "ffmpeg", "sox", "flac")}
            wav = os.path.join(work, "plain.wav")
            cmds = [("trelvo", tools.trelvo_cmd(["200+10/50", "pink/10"], files["trelvo"]))]
            if "ffmpeg" in peers:
                cmds.append(("ffmpeg", tools.ffmpeg_cmd(
                    beat, 0.5, 10, ["-c:a", "flac", "-compression_level", "5",
                                    "-sample_fmt", "s16", "-y", files["ffmpeg"]])))
            if "sox" in peers:
                cmds.append(("sox", tools.sox_cmd(beat, 0.5, 10, ["-b", "16", files["sox"]])))
            if tools.flac:
                # The encoder floor: the reference encoder alone on trelvo's sound.
                subprocess.run(tools.trelvo_cmd(["200+10/50", "pink/10"], wav), check=True)
                cmds.append(("flac -5", ["flac", "-s", "-5", "-f", "-o", files["flac"], wav]))
            sizes = {t: (lambda p=p: os.path.getsize(p)) for t, p in
                     (("trelvo", files["trelvo"]), ("ffmpeg", files["ffmpeg"]),
                      ("sox", files["sox"]), ("flac -5", files["flac"]))}
            for cpus in (args.cpus, args.thread_cpus):
                measure("binaural + pink noise, to FLAC", cmds, args.runs, cpus, seconds, sizes)
            if os.path.exists(wav):
                os.remove(wav)
        if "mix" in rows and tools.sox:
            amb = os.path.join(work, "ambience.flac")
            subprocess.run(["sox", "-q", "-r", str(RATE), "-c", "2", "-n", "-b", "16", amb,
                            "synth", str(seconds), "pinknoise", "pinknoise", "vol", "0.5",
                            "lowpass", "3000", "tremolo", "0.1", "30"], check=True)
            wav_out = ["-c:a", "pcm_s16le", "-f", "wav", "-y", "/dev/null"]
            cmds = [("trelvo", tools.trelvo_cmd(["200+10/50", "pink/10", "mix/40"],
                                                 extra=("-W", "-m", amb)))]
            if "ffmpeg" in peers:
                cmds.append(("ffmpeg", tools.ffmpeg_cmd(beat, 0.5, 10, wav_out,
                                                        inputs=("-i", amb), mix=0.4)))
            if "sox" in peers:
                beats = tools.sox_cmd(beat, 0.5, 10, ["-p"])
                cmds.append(("sox -m", ["sox", "-q", "-m", "-v", "0.4", amb, "-v", "1",
                                        "|" + shlex.join(beats), "-b", "16", "-t", "wav",
                                        "/dev/null"]))
            for cpus in (args.cpus, args.thread_cpus):
                measure("binaural + pink mixed with a FLAC file, to WAV", cmds, args.runs,
                        cpus, seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
