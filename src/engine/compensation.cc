/*
 * Scans the point table for the two neighbours of a frequency and blends their gains.
 */
#include "engine/compensation.h"

double comp_amplitude(double freq) {
  if (comp_point_count == 0) return 1.0;
  if (freq <= comp_points[0].freq) return comp_points[0].amp;
  const CompPoint& last = comp_points[comp_point_count - 1];
  if (freq >= last.freq) return last.amp;
  // The last point lies above freq here, so the scan stops inside the table with p0.freq <= freq <
  // p1.freq, never dividing by zero.
  int i = 1;
  while (comp_points[i].freq <= freq) ++i;
  const CompPoint& p0 = comp_points[i - 1];
  const CompPoint& p1 = comp_points[i];
  return p0.amp + (freq - p0.freq) * (p1.amp - p0.amp) / (p1.freq - p0.freq);
}
