#include "sequence/finalize.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "display/display.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "sequence/model.h"
#include "sequence/time_line.h"

namespace {

bool is_transition(const Period* p) { return p->fade_in < 0; }

// Length of a period: up to its next's start, modulo one day.
int32_t length_of(const Period* p) {
  int32_t d = p->next->time - p->time;
  return d < 0 ? d + DAY_MS : d;
}

void turn_off_bells(ToneSet& set) {
  for (Voice& v : set.voice)
    if (v.type == VOICE_BELL) v.type = VOICE_OFF;
}

void time_pending_transitions() {
  Period* p = cur_period;
  do {
    if (p->fade_in == TRANSITION_PENDING) {
      p->time = p->next->time;
      p->fade_in = TRANSITION_FADE;
    }
    p = p->next;
  } while (p != cur_period);
}

// A cross-fade grows to the fade time, centred on the boundary, but takes
// at most the whole period on either side.  Lengths are measured as each
// transition is reached, so an earlier widening limits a later one.
void widen_cross_fades(int32_t fade_ms) {
  Period* t = cur_period;
  do {
    if (t->fade_in == TRANSITION_FADE) {
      int32_t gap = length_of(t);
      if (gap < fade_ms) {
        int32_t half = (fade_ms - gap) / 2;
        int32_t a = std::min(half, length_of(t->prev));
        int32_t b = std::min(half, length_of(t->next));
        t->time = (t->time - a + DAY_MS) % DAY_MS;
        t->next->time = (t->next->time + b) % DAY_MS;
      }
    }
    t = t->next;
  } while (t != cur_period);
}

void insert_after(Period* at, Period* p) {
  p->prev = at;
  p->next = at->next;
  at->next->prev = p;
  at->next = p;
}

void unlink(Period* p) {
  p->prev->next = p->next;
  p->next->prev = p->prev;
}

// Works out, slot by slot, how transition t moves from the tone-set before
// it to the one after it, with a midpoint entry where voices change.
void shape_transition(Period* t) {
  Period* prev = t->prev;
  Period* next = t->next;
  bool slide = t->fade_in == TRANSITION_SLIDE;

  Period* mid = static_cast<Period*>(alloc_zeroed(sizeof(Period)));
  insert_after(t, mid);
  int64_t sum = int64_t{t->time} + next->time;
  if (next->time < t->time) sum += DAY_MS;
  mid->time = static_cast<int32_t>((sum / 2) % DAY_MS);

  t->start = prev->end;
  mid->end = next->start;
  if (slide)
    turn_off_bells(mid->end);
  else
    turn_off_bells(t->start);

  int out = slide ? 2 : prev->fade_out;
  int in = slide ? 2 : next->fade_in;

  if (slide) {
    // A voice that starts or stops in a slide fades at its own frequency.
    for (int i = 0; i < VOICE_COUNT; ++i) {
      Voice& from = t->start.voice[i];
      Voice& to = mid->end.voice[i];
      if (from.type != VOICE_OFF && to.type == VOICE_OFF) {
        to = from;
        to.amp = 0;
      } else if (from.type == VOICE_OFF && to.type != VOICE_OFF) {
        from = to;
        from.amp = 0;
      }
    }
  }

  t->end = t->start;
  mid->start = mid->end;

  bool mid_needed = false;
  for (int i = 0; i < VOICE_COUNT; ++i) {
    Voice& a = t->end.voice[i];
    Voice& b = mid->start.voice[i];
    bool carries = out != 0 && in != 0 && a.type == b.type &&
                   ((out == 2 && in == 2) || !is_tone_voice(a.type) ||
                    (a.carr == b.carr && a.res == b.res));
    if (carries) {
      if (b.type == VOICE_BELL) {
        // The bell belongs to the first half only.
        mid->start.voice[i].type = VOICE_OFF;
        mid->end.voice[i].type = VOICE_OFF;
        continue;
      }
      double amp = (a.amp + b.amp) / 2;
      a.amp = b.amp = amp;
      if (a.type == VOICE_SPIN || is_tone_voice(a.type)) {
        double carr = (a.carr + b.carr) / 2;
        double res = (a.res + b.res) / 2;
        a.carr = b.carr = carr;
        a.res = b.res = res;
      }
      continue;
    }
    mid_needed = true;
    a.amp = 0;
    if (b.type == VOICE_BELL) {
      // The bell strikes at the midpoint instead of at the start of next.
      b.amp = mid->end.voice[i].amp;
      next->start.voice[i].type = VOICE_OFF;
      next->end.voice[i].type = VOICE_OFF;
    } else {
      b.amp = 0;
    }
  }

  if (!mid_needed) {
    t->end = mid->end;
    unlink(mid);
    std::free(mid);
  }
}

void shape_transitions() {
  Period* p = cur_period;
  do {
    Period* next = p->next;
    if (is_transition(p)) shape_transition(p);
    p = next;
  } while (p != cur_period);
}

// Removes every zero-length entry, after letting each entry that changes
// nothing hand its span to the next one.  After a removal the walk goes on
// from the removed entry's prev instead of starting again from the head: the
// entries before that one kept their neighbours and have already been seen
// to need nothing, so the result is the same and a long sequence is handled
// in one pass rather than one pass per removal.
void remove_redundant_entries() {
  if (cur_period->next == cur_period) return;
  Period* x = cur_period;
  for (;;) {
    Period* y = x->next;
    if (toneset_equal(x->start, x->end) && toneset_equal(x->end, y->start) &&
        toneset_equal(y->start, y->end))
      y->time = x->time;
    if (x->time == y->time) {
      Period* resume = x->prev;
      if (x == cur_period) cur_period = resume;
      unlink(x);
      std::free(x);
      if (cur_period->next == cur_period) return;
      x = resume;
      continue;
    }
    // The walk ends once the entry before the head needed nothing.
    if (y == cur_period) return;
    x = y;
  }
}

void report_hms_pair(int32_t from, int32_t to) {
  auto h = [](int32_t t) { return (t % DAY_MS) / 3600000; };
  auto m = [](int32_t t) { return (t % 3600000) / 60000; };
  auto s = [](int32_t t) { return (t % 60000) / 1000; };
  report("  %02d:%02d:%02d -> %02d:%02d:%02d", h(from), m(from), s(from),
         h(to), m(to), s(to));
}

void check_once_around_the_clock() {
  if (cur_period->next == cur_period) return;
  int64_t total = 0;
  Period* p = cur_period;
  do {
    total += length_of(p);
    p = p->next;
  } while (p != cur_period);
  if (total <= DAY_MS) return;

  report(
      "Total time is greater than 24 hours.  Probably two times are\n"
      "out of order.  Suspicious intervals are:\n");
  p = cur_period;
  do {
    if (length_of(p) >= DAY_MS / 2) report_hms_pair(p->time, p->next->time);
    p = p->next;
  } while (p != cur_period);
  fatal_error("\nCheck the sequence around these times and try again");
}

}  // namespace

void finalize_sequence() {
  if (sequence_finalized) return;
  if (!cur_period)
    fatal_error("No time lines in the sequence: there is nothing to play");

  time_pending_transitions();
  widen_cross_fades(settings.fade_ms);
  shape_transitions();
  remove_redundant_entries();
  check_once_around_the_clock();
  sequence_finalized = true;

  if (settings.display_only) show_sequence_listing();
}

void show_sequence_listing() {
  if (cur_period && cur_period->next != cur_period)
    while (cur_period->prev->time < cur_period->time)
      cur_period = cur_period->next;
  if (Period* start = cur_period) {
    do {
      show_period();
      cur_period = cur_period->next;
    } while (cur_period != start);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  exit_program(0);
}
