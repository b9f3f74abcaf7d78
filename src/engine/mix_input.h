// The producer side of the mix-input ring: the -m file or the -M standard
// input, decoded (and resampled) on a thread of its own into the ring that
// read_mix (sources.h) empties block by block.
#ifndef TRELVO_ENGINE_MIX_INPUT_H_
#define TRELVO_ENGINE_MIX_INPUT_H_

#include <cstdint>

/// Values the ring holds (a power of two): about 48 s of stereo at
/// 44100 Hz (16 MB), so that a fast render never waits on a healthy decoder.
/// A FLAC decoder fills 12 s of audio in about 14 ms, less than one of
/// read_mix's naps on an empty ring, and then idled; four times as much keeps
/// it busy through the nap, for 12 MB more only while a mix input is read.
constexpr int MIX_RING_VALUES = 1 << 22;

/// Opens the mix input the settings name, if any: -m's file (which wins over
/// -M), else standard input for -M.  With no -r given, the output rate
/// becomes the file's own, which must then be one the output plays; with
/// -r the file's rate must be one the resampler can bridge.  Called by the
/// run loop before the output is opened, so a refused input leaves no output
/// file behind.  Fatal errors: "Can't open mix input \"%s\": <reason>",
/// among them STDIN_TWICE_REASON.
void open_mix_input();

/// Why a mix from standard input is refused when a sequence was read from it.
constexpr char STDIN_TWICE_REASON[] =
    "standard input can't be both the sequence and the mix";

/// Makes the opened input deliver at settings.rate (resampling a file whose
/// rate differs), starts the producer thread and sets mix_input_active.
/// Does nothing when no input is open.
void start_mix_input();

/// Stops and joins the producer, closes the input, empties the ring and
/// clears mix_input_active.  Safe when nothing is open, and more than once.
void close_mix_input();

/// The largest magnitude of any value the producer of this run has put in
/// the ring.  Read after read_mix, it bounds every value that delivered,
/// since the producer raises it before it publishes the values.
int64_t mix_input_peak();

/// Tests: the producer's nap while the ring is full or the input has nothing
/// to read, in ms; 0 restores the default.
void set_mix_producer_nap_ms(int ms);

#endif  // TRELVO_ENGINE_MIX_INPUT_H_
