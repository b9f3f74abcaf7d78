/*
 * Holds the usage text as one compile-time string and gives it out in two ways: as a pointer, or
 * written to a stream. The -h path builds on the stream writer and then leaves by an exception, so
 * control goes back to whichever front end catches ProgramExit. Nothing here changes after
 * start-up, so the text can be asked for at any time and in any order.
 */
#include "options/help.h"

#include "messages/messages.h"
#include "options/settings.h"

#ifndef TRELVO_VERSION
// Must be a string literal, quotes included, because it is joined to its neighbours in HELP_TEXT
// by literal concatenation. This fallback reaches no other source file: the --version output in
// long_options.cc takes the macro from its own compilation.
#define TRELVO_VERSION "unknown"
#endif

namespace {

// Kept in step with the option parser by hand: a new letter or long option, or a changed default
// such as the 44100 Hz rate or FLAC level 4, has to be edited here as well, since no value is
// taken from the settings.
constexpr char HELP_TEXT[] =
    "trelvo version " TRELVO_VERSION "\n"
    "A sequenced binaural-beat player: tone-sets timed on the 24-hour clock\n"
    "This is free software, and comes with ABSOLUTELY NO WARRANTY\n"
    "\n"
    "Usage: trelvo [options] seq-file ...\n"
    "       trelvo [options] -i tone-specs ...\n"
    "       trelvo [options] -p pre-programmed-sequence-specs ...\n"
    "\n"
    "Options:  -h        Display this help-text\n"
    "          -Q        Quiet - don't display running status\n"
    "          -D        Display the full interpreted sequence instead of playing it\n"
    "          -i        Immediate.  Take the remainder of the command line to be\n"
    "                     tone-specifications, and play them continuously\n"
    "          -p        Pre-programmed sequence.  Take the remainder of the command\n"
    "                     line to be a type and arguments, e.g. \"drop 00ds+\"\n"
    "          -q mult   Quick.  Run through quickly (real time x 'mult') from the\n"
    "                     start time, rather than wait for real time to pass\n"
    "\n"
    "          -r rate   Select the output rate (default is 44100 Hz, or from -m)\n"
    "          -b bits   Select the number bits for output (8 or 16, default 16)\n"
    "          -L time   Select the length of time (hh:mm or hh:mm:ss) to output\n"
    "                     for.  Default is to output forever.\n"
    "          -S        Output from the first tone-set in the sequence (Start),\n"
    "                     instead of working in real-time.  Equivalent to '-q 1'.\n"
    "          -E        Output until the last tone-set in the sequence (End),\n"
    "                     instead of outputting forever.\n"
    "          -T time   Start at the given clock-time (hh:mm)\n"
    "\n"
    "          -o file   Output raw data to the given file instead of /dev/dsp\n"
    "          -O        Output raw data to the standard output\n"
    "          -W        Output a WAV-format file instead of raw data\n"
    "          -m file   Read audio data from the given file and mix it with the\n"
    "                      generated binaural beats; may be wav/raw format\n"
    "          -M        Read raw audio data from the standard input and mix it\n"
    "                      with the generated binaural beats (raw only)\n"
    "\n"
    "          -R rate   Select rate in Hz that frequency changes are recalculated\n"
    "                     (for file/pipe output only, default is 10Hz)\n"
    "          -F fms    Fade in/out time in ms (default 60000ms, or 1min)\n"
    "          -c spec   Compensate for low-frequency headphone roll-off; see docs\n"
    // Long options beyond the letters above, one line each.
    "\n"
    "Extensions:\n"
    "          --help    Display this help-text, as -h does (command line only)\n"
    "          --version Display the version of the program (command line only)\n"
    "          --mix-loop Repeat the -m file from its start until the output ends,\n"
    "                     instead of ending with it\n"
    "          --fade-out secs  Fade out over this many seconds at the end of a\n"
    "                     run of known length (-L, -E, --stop-after), and on the\n"
    "                     first Ctrl-C; a second Ctrl-C ends at once\n"
    "          --stop-after time  Stop after this much output: minutes (90, 90m),\n"
    "                     hours (1.5h), seconds (45s), hh:mm or hh:mm:ss; fades\n"
    "                     out over the --fade-out time, or 30 seconds\n"
    "          --flac-level N  Compression of FLAC output, 0 (fastest) to 8\n"
    "                     (smallest); default 4\n"
    "          --allow-sleep Let the machine sleep while the sound device plays\n"
    "                     (it is otherwise kept awake)\n"
    "          --no-mpris Stay off the desktop's media controls (MPRIS) while\n"
    "                     the sound device plays\n"
    "          iso200+10/20 mono200+10/20 white/20 brown/20  More voices; see docs\n";

}  // namespace

// The pointer is to static storage: it stays valid for the whole process and is not the caller's
// to free.
const char* help_text() { return HELP_TEXT; }

void write_help_text(std::FILE* out) {
  // fputs takes the text as it is, so a percent sign added to the help needs no doubling; it also
  // appends no line end, which is why the text carries its own.
  std::fputs(HELP_TEXT, out);
  std::fflush(out);
}

// Callers rely on this not returning: the 'h' case in parse_options has no break and would
// otherwise run on into 'Q'. Letters are applied as they are read, so "-Dh" sets display_only
// before the help appears, and words after it are never looked at.
void show_help() {
  write_help_text(stdout);
  // Throws ProgramExit with status 0 and an empty message, which tells a catcher such as
  // worker_main that this end of the run is no fatal error.
  exit_program(0);
}
