#include "platform/stop_event.h"

StopEvent stop_event;
