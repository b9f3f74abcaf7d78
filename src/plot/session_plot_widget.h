// The plot of a session as a widget, for the dialog: the very drawing of
// trelvo-plot's files (draw_session), cached per size, with a playhead that
// can move many times a second at the cost of two thin repaints.
//
// Contract for the widget's owner:
// - The session is sampled by the owner on the thread that read the
//   sequence, after read_sequence_files and before run_loop:
//     sample_session(span_of_run(clock_ms_of_day()), 2000)
//   (2000 steps, plus every boundary, serve any width up to a screen's).
//   The ring and the settings are that thread's; the widget never reads
//   them.  set_session copies the samples in; session_title gives the
//   title trelvo-plot would draw.
// - The playhead is an elapsed time of the session's span; set_playhead_clock
//   maps a sequence clock time (the engine's now_ms, in ms of the day) onto
//   it.  A time outside the span hides the playhead, as does -1.
// - GUI thread only, like every widget.
#ifndef TRELVO_PLOT_SESSION_PLOT_WIDGET_H_
#define TRELVO_PLOT_SESSION_PLOT_WIDGET_H_

#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <cstdint>

#include "plot/session_plot.h"
#include "plot/session_samples.h"

/// The columns of a widget of the given height that the playhead at
/// elapsed_ms paints (empty when it is not shown): all a move repaints.
QRect playhead_strip(const PlotLayout& layout, int64_t elapsed_ms, int height);

/// Shows one session's plot and a playhead; empty until set_session.
class SessionPlotWidget : public QWidget {
 public:
  explicit SessionPlotWidget(QWidget* parent = nullptr);

  /// Shows the session under the title, with no playhead and without the
  /// "now" mark of the files.  No samples: an empty plot area.
  void set_session(const SessionSamples& session, const QString& title);
  /// Forgets the session: the widget shows its background only.
  void clear_session();
  bool has_session() const { return has_session_; }
  const SessionSamples& session() const { return session_; }

  /// Moves the playhead to an elapsed time of the span (-1: none).
  void set_playhead(int64_t elapsed_ms);
  /// Moves the playhead to where the span shows this clock time.
  void set_playhead_clock(int32_t clock_ms);
  int64_t playhead() const { return playhead_ms_; }

  QSize sizeHint() const override { return QSize(720, 360); }
  QSize minimumSizeHint() const override { return QSize(360, 180); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SessionSamples session_;
  QString title_;
  bool has_session_ = false;
  int64_t playhead_ms_ = -1;
  PlotLayout layout_;  // for the present size
  QPixmap cache_;      // the plot without the playhead; null when stale
};

#endif  // TRELVO_PLOT_SESSION_PLOT_WIDGET_H_
