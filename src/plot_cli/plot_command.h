// trelvo-plot: draws the session that trelvo would play, as an SVG or PNG
// file, without playing it.  The arguments are trelvo's (options, option
// lines, seq-file ..., -i tone-specs ..., -p drop|slide ...) plus
// --out FILE.svg|FILE.png and --size WxH; neither the sound device nor an
// output file of trelvo's is ever opened.
#ifndef TRELVO_PLOT_CLI_PLOT_COMMAND_H_
#define TRELVO_PLOT_CLI_PLOT_COMMAND_H_

#include <string>

/// The plot's own words, taken out of the command before trelvo's reading.
struct PlotArgs {
  std::string out;        // --out, empty for "<first seq-file>.svg"
  int width = 1200;       // --size
  int height = 600;
};

/// Removes --out FILE (or --out=FILE) and --size WxH (or --size=WxH) from
/// the words, wherever they stand, and stores them.  A missing or malformed
/// value is a fatal error.
void take_plot_args(int* argc, char** argv, PlotArgs* args);

/// Runs the whole command; returns the exit status (0 once the plot is
/// written, and after -h or -D; 1 after a fatal error).  Needs a
/// QGuiApplication.
int plot_main(int argc, char** argv);

#endif  // TRELVO_PLOT_CLI_PLOT_COMMAND_H_
