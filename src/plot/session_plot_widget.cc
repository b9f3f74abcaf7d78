/*
 * Draws a session's curves once into a pixmap, then answers each paint by copying the exposed part
 * of it and drawing the playhead on top. A change of session, size, palette or seek note nulls the
 * pixmap, and the next paint rebuilds it. The layout is computed apart from it, because seeking
 * and the playhead's repaint strips turn columns into times and back between paints.
 */
#include "plot/session_plot_widget.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <algorithm>

QRect playhead_strip(const PlotLayout& layout, int64_t elapsed_ms, int height) {
  // An empty rectangle makes update() do nothing, so a hidden playhead costs no repaint.
  if (elapsed_ms < 0 || elapsed_ms > layout.length_ms) return QRect();
  // The line, its arrow above the top frame and the antialiased edges.
  double x = layout.x_of(elapsed_ms);
  // With font_px 12, 4.8 is cut to 4 and 3 spare pixels make 7: a strip of 15 columns centred on
  // the line.
  int reach = static_cast<int>(std::max(3.5, layout.font_px * 0.4)) + 3;
  return QRect(static_cast<int>(x) - reach, 0, 2 * reach + 1, height);
}

SessionPlotWidget::SessionPlotWidget(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The whole area is painted every time: nothing behind it to show.
  setAttribute(Qt::WA_OpaquePaintEvent);
  style_ = plot_style_for(palette());
}

void SessionPlotWidget::restyle() {
  style_ = plot_style_for(palette());
  // The layout takes the style, so the style has to be renewed first.
  layout_ = plot_layout(QRectF(rect()), session_, style_);
  cache_ = QPixmap();
  update();
}

void SessionPlotWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
    restyle();
}

void SessionPlotWidget::set_seekable(bool seekable, const QString& note) {
  seekable_ = seekable;
  seek_note_ = seekable ? QString() : note;
  setCursor(seekable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setToolTip(seek_note_);
  // The note is painted into the pixmap, so a new one needs a rebuild though the curves are the
  // same.
  cache_ = QPixmap();
  update();
}

void SessionPlotWidget::seek_at(double x) {
  // clear_session leaves the old layout in place, so the session flag has to be tested before it
  // is used.
  if (!seekable_ || !has_session_) return;
  const QRectF& first = layout_.panel[0];
  // Only over the panels' columns: the margins hold the scales.
  if (x < first.left() - 4 || x > first.right() + 4) return;
  int64_t elapsed = elapsed_at_x(layout_, x);
  emit seek_requested(elapsed, clock_of_elapsed(session_.span, elapsed));
}

void SessionPlotWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) seek_at(event->position().x());
  QWidget::mousePressEvent(event);
}

void SessionPlotWidget::mouseMoveEvent(QMouseEvent* event) {
  // A move event has no button() of its own; buttons() tells what is held.
  if (event->buttons() & Qt::LeftButton) seek_at(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void SessionPlotWidget::set_session(const SessionSamples& session,
                                    const QString& title) {
  session_ = session;
  // The playhead shows where the run is; the "now" of a file's picture
  // would only stay behind at the start.
  session_.span.present_ms = -1;
  title_ = title;
  has_session_ = true;
  playhead_ms_ = -1;
  layout_ = plot_layout(QRectF(rect()), session_, style_);
  cache_ = QPixmap();
  update();
}

void SessionPlotWidget::clear_session() {
  session_ = SessionSamples();
  title_.clear();
  has_session_ = false;
  playhead_ms_ = -1;
  cache_ = QPixmap();
  update();
}

void SessionPlotWidget::set_playhead(int64_t elapsed_ms) {
  // One value for every hidden time lets repeated calls return early.
  if (elapsed_ms < 0) elapsed_ms = -1;
  if (elapsed_ms == playhead_ms_) return;
  if (has_session_) {
    // The old strip needs the old time, so the member changes only afterwards; update() merely
    // schedules the paint, which then sees the new one.
    update(playhead_strip(layout_, playhead_ms_, height()));
    update(playhead_strip(layout_, elapsed_ms, height()));
  }
  playhead_ms_ = elapsed_ms;
}

void SessionPlotWidget::set_playhead_clock(int32_t clock_ms) {
  // Times wrap at midnight: in a two-hour span from 23:00, 00:30 gives 5400000 ms, while 22:00
  // gives 23 hours, past the end.
  set_playhead(elapsed_of_clock(session_.span, clock_ms));
}

void SessionPlotWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout_ = plot_layout(QRectF(rect()), session_, style_);
  cache_ = QPixmap();
}

void SessionPlotWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (!has_session_) {
    painter.fillRect(event->rect(), style_.background);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // The pixel ratio can change without a resize, so the size is compared in device pixels.
  if (cache_.isNull() || cache_.size() != size() * ratio) {
    cache_ = QPixmap(size() * ratio);
    cache_.setDevicePixelRatio(ratio);
    cache_.fill(style_.background);
    QPainter plot(&cache_);
    draw_session(plot, QRectF(rect()), session_, title_, -1, style_);
    if (!seek_note_.isEmpty()) {
      // Why a click moves nothing, at the top right of the first panel, in
      // the cache: the playhead never passes over it for long.
      QFont font = plot.font();
      font.setPixelSize(layout_.font_px);
      plot.setFont(font);
      QFontMetricsF fm(font);
      const QRectF& first = layout_.panel[0];
      double w = fm.horizontalAdvance(seek_note_) + 8;
      QRectF box(first.right() - w - 2, first.top() + 2, w, fm.height() + 2);
      QColor ground = style_.panel;
      ground.setAlpha(220);
      plot.fillRect(box, ground);
      plot.setPen(style_.muted);
      plot.drawText(box, Qt::AlignCenter, seek_note_);
    }
  }
  // The target is in logical pixels, the source in device pixels: at ratio 2, columns 100 to 114
  // come from 30 columns starting at 200.
  painter.drawPixmap(event->rect(), cache_,
                     QRectF(QPointF(event->rect().topLeft()) * ratio,
                            QSizeF(event->rect().size()) * ratio));
  draw_playhead(painter, layout_, playhead_ms_, style_);
}
