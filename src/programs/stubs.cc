// Placeholder definitions until the generators are built; delete this file
// once the real ones exist.
#include "messages/messages.h"
#include "programs/programs.h"

void prog_dispatch(int, char**) { fatal_error("not built yet"); }
void prog_drop(int, char**) { fatal_error("not built yet"); }
void prog_slide(int, char**) { fatal_error("not built yet"); }
void emit_definition_line(const char*, ...) { fatal_error("not built yet"); }
void emit_time_line(int, const char*, ...) { fatal_error("not built yet"); }
