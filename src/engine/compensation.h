// Headphone compensation: the gain curve through the -c points.  The points
// themselves are read by the option parser into the table of
// options/compensation_points.h; this room only reads that table.
#ifndef TRELVO_ENGINE_COMPENSATION_H_
#define TRELVO_ENGINE_COMPENSATION_H_

#include "options/compensation_points.h"

/// The factor for a frequency: 1.0 without points, flat beyond the ends,
/// linear between neighbouring points.
double comp_amplitude(double freq);

#endif  // TRELVO_ENGINE_COMPENSATION_H_
