// Placeholder definitions until the displays are built; delete this file once
// the real ones exist.
#include "display/display.h"

int prev_status_len;
int format_hms(char* buf, int32_t) { buf[0] = 0; return 0; }
int format_voice(char* buf, const Voice&, const Voice*) { buf[0] = 0; return 0; }
void show_status(const char*) {}
void show_period() {}
