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
// - Seeking: with set_seekable(true), a click or a drag over the panels
//   emits seek_requested with the elapsed time and the sequence clock time
//   under the pointer (clamped to the span); the owner moves the run there.
//   With set_seekable(false, note) a click moves nothing and the note (such
//   as "follows the clock") is shown over the plot, as the reason.
// - Colours follow the widget's palette (plot_style_for): a dark desktop
//   gets a dark plot; the voices keep their kinds' colours.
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
  Q_OBJECT

 public:
  explicit SessionPlotWidget(QWidget* parent = nullptr);

  /// Whether a click or a drag asks to move the run (seek_requested); when
  /// not, a non-empty note says why, over the plot while it is shown.
  void set_seekable(bool seekable, const QString& note = QString());
  bool seekable() const { return seekable_; }
  const QString& seek_note() const { return seek_note_; }

  /// Shows the session under the title, with no playhead and without the
  /// "now" mark of the files.  No samples: an empty plot area.
  void set_session(const SessionSamples& session, const QString& title);
  /// Forgets the session: the widget shows its background only.
  void clear_session();
  bool has_session() const { return has_session_; }
  const SessionSamples& session() const { return session_; }
  /// Where the panels and the time axis are drawn at the present size.
  const PlotLayout& layout() const { return layout_; }

  /// Moves the playhead to an elapsed time of the span (-1: none).
  void set_playhead(int64_t elapsed_ms);
  /// Moves the playhead to where the span shows this clock time.
  void set_playhead_clock(int32_t clock_ms);
  int64_t playhead() const { return playhead_ms_; }

  QSize sizeHint() const override { return QSize(720, 360); }
  QSize minimumSizeHint() const override { return QSize(360, 180); }

 signals:
  /// The pointer pressed or dragged at elapsed_ms of the span, which is
  /// clock_ms of the sequence's day.
  void seek_requested(int64_t elapsed_ms, int32_t clock_ms);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  SessionSamples session_;
  QString title_;
  bool has_session_ = false;
  int64_t playhead_ms_ = -1;
  bool seekable_ = false;
  QString seek_note_;
  PlotStyle style_;    // from the palette
  PlotLayout layout_;  // for the present size
  QPixmap cache_;      // the plot without the playhead; null when stale

  void seek_at(double x);
  void restyle();
};

#endif  // TRELVO_PLOT_SESSION_PLOT_WIDGET_H_
