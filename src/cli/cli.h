// The command line: trelvo [options] seq-file ..., -i tone-specs ...,
// -p drop|slide args ...
#ifndef TRELVO_CLI_CLI_H_
#define TRELVO_CLI_CLI_H_

/// Runs one whole command; returns the process exit status (0 after -h, -D,
/// the end of the output or a stop request; 1 after a fatal error).
int cli_main(int argc, char** argv);

#endif  // TRELVO_CLI_CLI_H_
