// Finalisation: the raw ring the time lines built becomes the ring the engine
// plays, and the -D listing shows it.
#ifndef TRELVO_SEQUENCE_FINALIZE_H_
#define TRELVO_SEQUENCE_FINALIZE_H_

/// Turns the raw ring into the playable ring (timing, shaping, merging, the
/// 24-hour check) and sets sequence_finalized; with -D lists it and ends the
/// run.  A ring that is already final is left as it is.
void finalize_sequence();

/// The -D listing of a final ring: shows every period with show_period,
/// starting at the first one after midnight, writes "\n" to standard output
/// and ends the run with status 0.
[[noreturn]] void show_sequence_listing();

#endif  // TRELVO_SEQUENCE_FINALIZE_H_
