// The dialog's plot widget: the very picture of the files, and a playhead
// that stands where the engine's clock is and moves without redrawing the
// plot into anything else; a click or drag that asks for the time under the
// pointer; the colours of a dark desktop.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <string>
#include <utility>
#include <vector>

#include "plot/session_plot.h"
#include "plot/session_plot_widget.h"
#include "plot/session_samples.h"
#include "sequence/model.h"
#include "support/test_support.h"

namespace {

class PlotWidget : public ::testing::Test {
 protected:
  void TearDown() override { reset_sequence_model(); }

  // A ten-minute session from 10:00: a tone, then two.
  SessionSamples session() {
    RunEnd end = read_sequence_text(
        "-S -E -F 0\na: 200+10/30\nb: 200+10/30 400+4/20\n"
        "10:00 a\n10:05 b\n10:10 b\n");
    EXPECT_FALSE(end.exited) << end.message;
    return sample_session(span_of_run(0), 1200);
  }

  static QImage picture(SessionPlotWidget& w) {
    QApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // How many rows of the beat panel's middle third are the playhead's
  // colour at column x.
  static int playhead_rows(const QImage& image, const PlotLayout& l, double x) {
    const QRectF& r = l.panel[PANEL_BEAT];
    int count = 0;
    for (int y = static_cast<int>(r.top() + r.height() / 3);
         y < static_cast<int>(r.bottom() - r.height() / 3); y++)
      if (image.pixelColor(static_cast<int>(x), y) == playhead_colour()) count++;
    return count;
  }
};

TEST_F(PlotWidget, DrawsThePictureOfTheFilesAndAPlayheadWhereTheClockIs) {
  SessionSamples s = session();
  SessionPlotWidget widget;
  widget.resize(800, 400);
  widget.set_session(s, QStringLiteral("two tones"));
  widget.show();

  QImage plain = picture(widget);
  EXPECT_EQ(plain, render_session_image(QSize(800, 400), s, QStringLiteral("two tones")))
      << "the widget draws what trelvo-plot writes";

  PlotLayout l = plot_layout(QRectF(0, 0, 800, 400), s);
  const double rows = l.panel[PANEL_BEAT].height() / 3;
  struct Case {
    const char* what;
    int32_t clock_ms;
    int64_t elapsed_ms;  // where it must stand; -1: nowhere
  };
  const Case cases[] = {
      {"at the start", 10 * 3600000, 0},
      {"three minutes in", 10 * 3600000 + 3 * 60000, 3 * 60000},
      {"at the end", 10 * 3600000 + 10 * 60000, 10 * 60000},
      {"before the span", 9 * 3600000, -1},
      {"after it", 11 * 3600000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    widget.set_playhead_clock(c.clock_ms);
    EXPECT_EQ(widget.playhead(), c.elapsed_ms < 0 ? elapsed_of_clock(s.span, c.clock_ms)
                                                  : c.elapsed_ms);
    QImage image = picture(widget);
    if (c.elapsed_ms >= 0) {
      EXPECT_GE(playhead_rows(image, l, l.x_of(c.elapsed_ms)), rows - 2);
      // A move repaints the strip alone: all that the playhead changed.
      QRect strip = playhead_strip(l, c.elapsed_ms, 400);
      int outside = 0;
      for (int y = 0; y < 400; y++)
        for (int x = 0; x < 800; x++)
          if (!strip.contains(x, y) && image.pixel(x, y) != plain.pixel(x, y)) outside++;
      EXPECT_EQ(outside, 0) << "pixels changed outside the strip";
    } else {
      EXPECT_EQ(image, plain) << "a time outside the span shows no playhead";
    }
  }
  // Moving it back leaves nothing where it stood.
  widget.set_playhead(3 * 60000);
  widget.set_playhead(-1);
  EXPECT_EQ(picture(widget), plain);
}

TEST_F(PlotWidget, ANewSizeOrSessionIsDrawnAfresh) {
  SessionSamples s = session();
  SessionPlotWidget widget;
  widget.resize(800, 400);
  widget.set_session(s, QStringLiteral("t"));
  widget.show();
  picture(widget);
  widget.resize(500, 260);
  EXPECT_EQ(picture(widget), render_session_image(QSize(500, 260), s, QStringLiteral("t")));

  // A day that follows the clock: the playhead, not the files' "now" mark.
  reset_sequence_model();
  ASSERT_FALSE(read_sequence_text("a: 200+10/30\n10:00 a\n").exited);
  SessionSamples day = sample_session(span_of_run(15 * 3600000), 1000);
  ASSERT_GE(day.span.present_ms, 0);
  widget.set_session(day, QStringLiteral("t"));
  QImage shown = picture(widget);
  EXPECT_NE(shown, render_session_image(QSize(500, 260), day, QStringLiteral("t")));
  day.span.present_ms = -1;
  EXPECT_EQ(shown, render_session_image(QSize(500, 260), day, QStringLiteral("t")));

  widget.set_playhead(60000);
  widget.clear_session();
  EXPECT_FALSE(widget.has_session());
  EXPECT_EQ(widget.playhead(), -1);
  QImage blank = picture(widget);
  EXPECT_EQ(blank.pixelColor(250, 130), QColor(250, 250, 250));
  EXPECT_EQ(blank.pixelColor(10, 10), QColor(250, 250, 250)) << "no title";
}

void send_mouse(QWidget& widget, QEvent::Type type, double x, double y,
                Qt::MouseButtons buttons) {
  QPointF at(x, y);
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// A click at a known column asks for the time under it, as the layout maps
// it (and its clock time), a drag for every place it passes; outside the
// panels' columns, or while seeking is not possible, nothing is asked.
TEST_F(PlotWidget, AClickOrDragAsksForTheTimeUnderThePointer) {
  SessionSamples s = session();
  SessionPlotWidget widget;
  widget.resize(800, 400);
  widget.set_session(s, QStringLiteral("t"));
  widget.show();
  picture(widget);
  std::vector<std::pair<int64_t, int32_t>> asked;
  QObject::connect(&widget, &SessionPlotWidget::seek_requested,
                   [&](int64_t elapsed, int32_t clock) { asked.push_back({elapsed, clock}); });
  PlotLayout l = plot_layout(QRectF(0, 0, 800, 400), s, plot_style_for(widget.palette()));
  const double y = l.panel[PANEL_CARRIER].center().y();
  const double x3 = l.x_of(3 * 60000), x6 = l.x_of(6 * 60000);

  send_mouse(widget, QEvent::MouseButtonPress, x3, y, Qt::LeftButton);
  EXPECT_TRUE(asked.empty()) << "not seekable until the owner says so";

  widget.set_seekable(true);
  send_mouse(widget, QEvent::MouseButtonPress, x3, y, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseMove, x6, y, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseButtonRelease, x6, y, Qt::NoButton);
  send_mouse(widget, QEvent::MouseMove, l.x_of(8 * 60000), y, Qt::NoButton);  // no button
  send_mouse(widget, QEvent::MouseButtonPress, l.panel[0].right() + 1, y, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseButtonPress, 3, y, Qt::LeftButton);  // the scale
  ASSERT_EQ(asked.size(), 3u);
  // Within a pixel's worth of time of where the column stands.
  const double ms_per_px = 10 * 60000 / l.panel[0].width();
  EXPECT_NEAR(asked[0].first, 3 * 60000, ms_per_px);
  EXPECT_EQ(asked[0].first, elapsed_at_x(l, x3));
  EXPECT_EQ(asked[0].second, clock_of_elapsed(s.span, asked[0].first));
  EXPECT_NEAR(asked[0].second, 10 * 3600000 + 3 * 60000, ms_per_px);
  EXPECT_NEAR(asked[1].first, 6 * 60000, ms_per_px);
  EXPECT_EQ(asked[2].first, 10 * 60000 - 1) << "just past the end: its last moment";

  // Following the clock: nothing to move, and the note says why.
  QImage seekable = picture(widget);
  widget.set_seekable(false, QStringLiteral("follows the clock"));
  send_mouse(widget, QEvent::MouseButtonPress, x3, y, Qt::LeftButton);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(widget.seek_note(), QStringLiteral("follows the clock"));
  EXPECT_NE(picture(widget), seekable) << "the note is shown";
  widget.set_seekable(true);
  EXPECT_EQ(picture(widget), seekable) << "and gone once seeking is possible";
}

// Under a dark palette the plot is dark (the palette's grounds and text),
// and the voices keep their kinds' colours.
TEST_F(PlotWidget, ADarkPaletteGivesADarkPlotWithTheSameVoiceColours) {
  SessionSamples s = session();
  SessionPlotWidget widget;
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
  dark.setColor(QPalette::Base, QColor(30, 30, 32));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  widget.setPalette(dark);
  widget.resize(800, 400);
  widget.set_session(s, QStringLiteral("t"));
  widget.show();
  QImage image = picture(widget);
  PlotLayout l = plot_layout(QRectF(0, 0, 800, 400), s, plot_style_for(dark));

  EXPECT_EQ(image.pixelColor(3, 200), QColor(45, 45, 48)) << "the window's ground";
  // Inside a panel, away from curves and grid lines: the base colour.
  QColor inside = image.pixelColor(static_cast<int>(l.panel[PANEL_CARRIER].left() + 7),
                                   static_cast<int>(l.y_of(PANEL_CARRIER, 300) + 3));
  EXPECT_LT(inside.lightness(), 60);
  // The tone of slot 0 stands at its carrier in the binaural colour.
  const QColor blue = voice_colour(VOICE_BINAURAL, 0);
  bool seen = false;
  int x = static_cast<int>(l.x_of(2 * 60000)), y = static_cast<int>(l.y_of(PANEL_CARRIER, 200));
  for (int dy = -2; dy <= 2 && !seen; dy++) {
    QColor c = image.pixelColor(x, y + dy);
    seen = std::abs(c.red() - blue.red()) < 40 && std::abs(c.green() - blue.green()) < 40 &&
           std::abs(c.blue() - blue.blue()) < 40;
  }
  EXPECT_TRUE(seen);
  // Back to a light palette: the picture of the files again.
  widget.setPalette(QPalette(QColor(239, 239, 239)));
  EXPECT_EQ(picture(widget), render_session_image(QSize(800, 400), s, QStringLiteral("t")));
}

}  // namespace
