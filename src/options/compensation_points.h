// The headphone compensation points: the table the option parser fills from
// the texts of -c, and the engine's gain curve (engine/compensation.h) reads.
// Kept in the options room, below the engine, so that reading an option never
// reaches up into synthesis.
#ifndef TRELVO_OPTIONS_COMPENSATION_POINTS_H_
#define TRELVO_OPTIONS_COMPENSATION_POINTS_H_

constexpr int COMP_POINTS_MAX = 16;

/// One point of the gain curve: at freq Hz, the factor amp.
struct CompPoint {
  double freq;
  double amp;
};

// The points given so far in this run, comp_point_count of them, sorted by
// frequency.  parse_comp_spec adds to them while options are read;
// reset_compensation empties them at the start of every run; channel set-up
// reads them once per block.
extern CompPoint comp_points[COMP_POINTS_MAX];
extern int comp_point_count;

/// Adds the points of a -c text and sorts the table; errors are fatal.
void parse_comp_spec(const char* text);

/// Empties the table (the start of every run).
void reset_compensation();

#endif  // TRELVO_OPTIONS_COMPENSATION_POINTS_H_
