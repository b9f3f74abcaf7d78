// Placeholder definitions until the option parser is built; delete this file
// once the real ones exist.
#include "engine/compensation.h"
#include "messages/messages.h"
#include "options/settings.h"

Settings settings;
void reset_settings() {}
void parse_option_line(const char*) { fatal_error("not built yet"); }
int parse_options(int*, char***) { fatal_error("not built yet"); }
void validate_settings() {}
void show_help() { fatal_error("not built yet"); }
