// Headphone compensation: the -c points and the gain curve through them.
#ifndef TRELVO_ENGINE_COMPENSATION_H_
#define TRELVO_ENGINE_COMPENSATION_H_

constexpr int COMP_POINTS_MAX = 16;

/// One point of the gain curve.
struct CompPoint {
  double freq;
  double amp;
};

extern CompPoint comp_points[COMP_POINTS_MAX];
extern int comp_point_count;

/// Adds the points of a -c text and sorts the table; errors are fatal.
void parse_comp_spec(const char* text);

/// The factor for a frequency: 1.0 without points, flat beyond the ends,
/// linear between neighbouring points.
double comp_amplitude(double freq);

/// Empties the table (the start of every run).
void reset_compensation();

#endif  // TRELVO_ENGINE_COMPENSATION_H_
