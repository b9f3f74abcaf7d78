/*
 * Gives the program its one stop_event object, which lasts until exit.
 */
#include "engine/stop_event.h"

StopEvent stop_event;
