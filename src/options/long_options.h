// The command line's long options, which option lines of a sequence file do
// not know: --help and --version, for trelvo and trelvo-plot alike.  They are looked for before the option
// letters are applied, so that they work whatever else the command says.
#ifndef TRELVO_OPTIONS_LONG_OPTIONS_H_
#define TRELVO_OPTIONS_LONG_OPTIONS_H_

/// Looks for --help and --version among the option words of argv: the words
/// before the first one that is no option (or is "--"), not counting the
/// values of letters that take one (the "--help" of "-o --help" is a file
/// name) or of --flac-level.  The first found wins.  --help shows the help text as -h does
/// (throws ProgramExit with status 0); --version writes "<program>
/// <version>" and a line end to standard output and returns true.  Returns
/// false when neither is there.
bool take_help_or_version(int argc, char** argv, const char* program = "trelvo");

#endif  // TRELVO_OPTIONS_LONG_OPTIONS_H_
