// Placeholder definitions until output is built; delete this file once the
// real ones exist.
#include "messages/messages.h"
#include "output/output.h"

OutputState output_state;
void open_output() { fatal_error("not built yet"); }
void write_block(const void*, int) { fatal_error("Output error"); }
void write_wav_header() {}
void close_output(bool) {}
