// The picture: a few known pixels of a PNG (frames, a curve's colour where
// its value stands, the full-scale line, the clipping shade), and an SVG
// that parses and names its panels.  No golden image, no font needed.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QImage>
#include <cmath>
#include <string>

#include "messages/messages.h"
#include "plot/session_plot.h"
#include "plot/session_samples.h"
#include "sequence/model.h"
#include "support/test_support.h"

namespace {

class PlotPicture : public ::testing::Test {
 protected:
  void TearDown() override { reset_sequence_model(); }

  SessionSamples session(const std::string& text) {
    RunEnd end = read_sequence_text(text);
    EXPECT_FALSE(end.exited) << end.message;
    return sample_session(span_of_run(0), 1200);
  }

  // True when a pixel within two of (x, y) is close to the colour (a line
  // drawn smooth blends a little with what lies under it).
  static bool colour_near(const QImage& image, double x, double y, QColor want) {
    for (int dy = -2; dy <= 2; dy++)
      for (int dx = -2; dx <= 2; dx++) {
        QColor got = image.pixelColor(static_cast<int>(x) + dx, static_cast<int>(y) + dy);
        if (std::abs(got.red() - want.red()) < 60 && std::abs(got.green() - want.green()) < 60 &&
            std::abs(got.blue() - want.blue()) < 60)
          return true;
      }
    return false;
  }
};

// Two tones in a ten-minute session: slot 0 at 200+10 Hz throughout, slot 1
// starting at 5 minutes at 400+4 Hz.
const char kTwoTones[] =
    "-S -E -F 0\n"
    "a: 200+10/30\n"
    "b: 200+10/30 400+4/20\n"
    "10:00 a\n10:05 b\n10:10 b\n";

TEST_F(PlotPicture, CurvesStandWhereTheirValuesAre) {
  SessionSamples s = session(kTwoTones);
  const QSize size(1200, 600);
  QImage image = render_session_image(size, s, "two tones");
  PlotLayout l = plot_layout(QRectF(0, 0, 1200, 600), s);

  const int64_t early = 2 * 60000, late = 8 * 60000;
  struct Probe {
    const char* what;
    int64_t ms;
    int panel;
    double value;
    int slot;
    bool present;
  };
  const Probe probes[] = {
      {"slot 0 beat", early, PANEL_BEAT, 10, 0, true},
      {"slot 0 carrier", late, PANEL_CARRIER, 200, 0, true},
      {"slot 1 beat, late", late, PANEL_BEAT, 4, 1, true},
      {"slot 1 carrier, late", late, PANEL_CARRIER, 400, 1, true},
      {"slot 1 before it starts", early, PANEL_CARRIER, 400, 1, false},
      {"slot 1 level", late, PANEL_LEVEL, 20, 1, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(colour_near(image, l.x_of(p.ms), l.y_of(p.panel, p.value), slot_colour(p.slot)),
              p.present);
  }
  // The summed level (dark), the 100 % line (red), and the axis frame.
  EXPECT_TRUE(colour_near(image, l.x_of(late), l.y_of(PANEL_LEVEL, 50), QColor(40, 40, 40)));
  bool red_line = false;
  for (int i = 0; i < 10 && !red_line; i++)  // a dashed line: look along it
    for (int dy = -1; dy <= 1; dy++) {
      QColor c = image.pixelColor(static_cast<int>(l.x_of(late)) + i,
                                  static_cast<int>(l.y_of(PANEL_LEVEL, 100)) + dy);
      red_line = red_line || c.red() - c.blue() > 60;
    }
  EXPECT_TRUE(red_line);
  for (int panel = 0; panel < 3; panel++) {
    QColor frame = image.pixelColor(static_cast<int>(l.panel[panel].left()),
                                    static_cast<int>(l.panel[panel].center().y()));
    EXPECT_LT(frame.lightness(), 235) << "panel " << panel << " has its frame";
  }
  EXPECT_LT(l.panel[PANEL_BEAT].bottom(), l.panel[PANEL_CARRIER].top());
  EXPECT_LT(l.panel[PANEL_CARRIER].bottom(), l.panel[PANEL_LEVEL].top());
}

// The palette's voices take the panels of their kin: isochronic and
// monaural tones show a carrier and, as the beat, the pulse rate (whatever
// its sign) or the monaural beat; white and brown noise show a level only.
TEST_F(PlotPicture, ThePalettesVoicesAreDrawnInTheirPanels) {
  SessionSamples s = session("-S -E -F 0\n"
                             "a: iso200-8/30 mono300+5/20 white/10 brown/15\n"
                             "10:00 a\n10:10 a\n");
  QImage image = render_session_image(QSize(1200, 600), s, "palette");
  PlotLayout l = plot_layout(QRectF(0, 0, 1200, 600), s);
  const int64_t at = 5 * 60000;
  struct Probe {
    const char* what;
    int panel;
    double value;
    int slot;
    bool present;
  };
  const Probe probes[] = {
      {"iso pulse rate", PANEL_BEAT, 8, 0, true},
      {"iso carrier", PANEL_CARRIER, 200, 0, true},
      {"iso level", PANEL_LEVEL, 30, 0, true},
      {"mono beat", PANEL_BEAT, 5, 1, true},
      {"mono carrier", PANEL_CARRIER, 300, 1, true},
      {"white level", PANEL_LEVEL, 10, 2, true},
      {"brown level", PANEL_LEVEL, 15, 3, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(colour_near(image, l.x_of(at), l.y_of(p.panel, p.value), slot_colour(p.slot)),
              p.present);
  }
  EXPECT_EQ(s.kinds[0], std::vector<int32_t>{VOICE_ISOCHRONIC});
  EXPECT_EQ(voice_kind_name(VOICE_ISOCHRONIC), "isochronic");
  EXPECT_EQ(voice_kind_name(VOICE_MONAURAL), "monaural");
  EXPECT_EQ(voice_kind_name(VOICE_WHITE), "white");
  EXPECT_EQ(voice_kind_name(VOICE_BROWN), "brown");
}

// Every value of every sequence lies inside its panel, at any size; names
// never cover each other, nor does a name's tick cross the other row's text.
TEST_F(PlotPicture, ValuesStayInTheirPanelsAndNamesClearOfEachOther) {
  const char* const sequences[] = {
      kTwoTones,
      // Names crowded a minute apart over an hour, a negative beat, a bell.
      "-S -E -F 0\nlong-name-one: 200+10/30\nb: 180-4/30 bell400/20\n"
      "c: 160+2/30\n10:00 long-name-one\n10:01 b\n10:02 c\n10:03 b\n"
      "10:04 long-name-one\n10:05 c\n10:06 b\n11:00 c\n",
      // One constant value: the scale still has room around it.
      "-S -E\nonly: 300+7/40\n10:00 only\n10:30 only\n",
      // Carriers from 100 to 750 Hz and a bell at 900: a step rounded up to
      // 500 Hz would leave a single tick on that scale.
      "-S -E\nfew: 100+1/5 250+4/5\nmany: 100+1/5 250+4/5 450+8/6 750+14/8 bell900/20\n"
      "10:00 few\n10:02 many\n10:08 few\n10:10 few\n",
      // Absurd values: finite scales all the same, the values held inside.
      "-S -E\nhuge: 1e308+1e308/1e308 bell1e308/1e308\nsmall: 100+1/10\n"
      "10:00 small ->\n10:10 huge\n10:20 huge\n",
  };
  const QSize sizes[] = {{1200, 600}, {640, 300}, {400, 200}};
  for (const char* text : sequences)
    for (QSize size : sizes) {
      SCOPED_TRACE(std::string(text).substr(0, 30) + " at " + std::to_string(size.width()));
      SessionSamples s = session(text);
      reset_sequence_model();
      PlotLayout l = plot_layout(QRectF(QPointF(0, 0), QSizeF(size)), s);
      for (int panel = 0; panel < 3; panel++) {
        EXPECT_TRUE(std::isfinite(l.high[panel] - l.low[panel])) << "panel " << panel;
        EXPECT_GT(l.high[panel], l.low[panel]);
        EXPECT_GT(l.panel[panel].height(), 20.0);
        double ticks = std::floor(l.high[panel] / l.step[panel] + 1e-6) -
                       std::ceil(l.low[panel] / l.step[panel] - 1e-6) + 1;
        EXPECT_GE(ticks, 2) << "panel " << panel << " step " << l.step[panel];
      }
      EXPECT_LE(l.low[PANEL_BEAT], 0.0) << "beats are read from 0";
      for (const SessionSample& sample : s.samples)
        for (int i = 0; i < VOICE_COUNT; i++) {
          const Voice& v = sample.voice[i];
          if (v.type != VOICE_BINAURAL) continue;
          // An absurd value is drawn at the bound; one that is no number
          // (infinity times nothing, in a fade) is not drawn.
          if (std::isnan(v.res) || std::isnan(v.carr)) continue;
          double beat = std::min(v.res, 1e300), carrier = std::min(v.carr, 1e300);
          EXPECT_GT(l.y_of(PANEL_BEAT, beat), l.panel[PANEL_BEAT].top());
          EXPECT_LT(l.y_of(PANEL_BEAT, beat), l.panel[PANEL_BEAT].bottom());
          EXPECT_GT(l.y_of(PANEL_CARRIER, carrier), l.panel[PANEL_CARRIER].top());
          EXPECT_LT(l.y_of(PANEL_CARRIER, carrier), l.panel[PANEL_CARRIER].bottom());
        }
      EXPECT_GT(l.y_of(PANEL_LEVEL, 100), l.panel[PANEL_LEVEL].top());

      ASSERT_FALSE(l.names.empty());
      EXPECT_EQ(l.names.front().text, QString::fromStdString(s.labels.front().name));
      for (const PlacedName& a : l.names)
        for (const PlacedName& b : l.names) {
          if (&a == &b) continue;
          bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left;
          if (a.row == b.row) {
            EXPECT_TRUE(apart) << "one row: " << a.text.toStdString() << " and "
                               << b.text.toStdString();
          }
          if (a.row == 0 && b.row == 1) {
            EXPECT_FALSE(a.x > b.left && a.x < b.left + b.width)
                << a.text.toStdString() << "'s tick crosses " << b.text.toStdString();
          }
        }
      EXPECT_LE(l.names.back().left + l.names.back().width, l.area.right());
    }
}

TEST_F(PlotPicture, ClippingIsShadedOnlyWhereTheSumPassesFullScale) {
  SessionSamples s = session(
      "-S -E -F 0\nloud: 200+10/70 pink/50\nsoft: 200+10/40\n"
      "10:00 soft\n10:04 loud\n10:07 soft\n10:10 soft\n");
  ASSERT_EQ(s.clipping.size(), 1u);
  QImage image = render_session_image(QSize(1200, 600), s, "clips");
  PlotLayout l = plot_layout(QRectF(0, 0, 1200, 600), s);
  // Between the curves, low in the level panel.
  double y = l.y_of(PANEL_LEVEL, 10);
  QColor inside = image.pixelColor(static_cast<int>(l.x_of(5 * 60000 + 30000)), static_cast<int>(y));
  QColor outside = image.pixelColor(static_cast<int>(l.x_of(2 * 60000 + 30000)), static_cast<int>(y));
  EXPECT_GT(inside.red() - inside.blue(), 30) << "reddish inside";
  EXPECT_LT(std::abs(outside.red() - outside.blue()), 10) << "plain outside";
}

TEST_F(PlotPicture, TheFullScaleLabelLeavesALevelJustUnderItInSight) {
  // A sum of 90 % runs where the "100 %" label would stand under its line:
  // the label moves above the line (or, with no room there, goes without its
  // white ground), and the sum stays dark there.
  SessionSamples s = session("-S -E\na: 200+5/45 pink/45\n10:00 a\n10:10 a\n");
  for (QSize size : {QSize(1200, 600), QSize(700, 300)}) {
    SCOPED_TRACE(size.width());
    QImage image = render_session_image(size, s, "ninety");
    PlotLayout l = plot_layout(QRectF(QPointF(0, 0), QSizeF(size)), s);
    EXPECT_TRUE(colour_near(image, l.panel[PANEL_LEVEL].right() - 20, l.y_of(PANEL_LEVEL, 90),
                            sum_colour()));
    // Nor does the panel's title hide it at the left.
    EXPECT_TRUE(colour_near(image, l.panel[PANEL_LEVEL].left() + 30, l.y_of(PANEL_LEVEL, 90),
                            sum_colour()));
  }
}

TEST_F(PlotPicture, TheSvgIsWellFormedAndNamesItsPanels) {
  SessionSamples s = session(kTwoTones);
  std::string dir = make_temp_dir();
  QString path = QString::fromStdString(dir + "/plot.svg");
  QString error;
  ASSERT_TRUE(write_session_plot(path, QSize(1200, 600), s, "two tones", &error))
      << error.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QStringList texts;
  bool svg_root = false;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("svg")) svg_root = true;
    if (xml.name() == QLatin1String("text")) texts << xml.readElementText().trimmed();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_TRUE(svg_root);
  for (const char* name : {"beat (Hz)", "carrier (Hz)", "level (%)", "two tones", "a", "b"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(name))) << name;
}

TEST_F(PlotPicture, SixteenVoicesLeaveTheLegendRoomForTheSumAndTheClipping) {
  // Fifteen binaural voices share one legend item; before, one item each
  // ran the row out before "sum" and "clipping".
  std::string voices;
  for (int i = 0; i < 15; i++) voices += " " + std::to_string(100 + 50 * i) + "+4/7";
  SessionSamples s = session("-S -E\nall:" + voices + " pink/10\n10:00 all\n10:10 all\n");
  ASSERT_FALSE(s.clipping.empty());
  std::string dir = make_temp_dir();
  QString path = QString::fromStdString(dir + "/legend.svg");
  QString error;
  ASSERT_TRUE(write_session_plot(path, QSize(700, 300), s, "sixteen", &error));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QStringList texts;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
      texts << xml.readElementText().trimmed();
  for (const char* item : {"binaural \u00d715", "pink", "sum", "clipping"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(item))) << item;
  EXPECT_FALSE(texts.contains(QStringLiteral("binaural"))) << "one item, not fifteen";
}

TEST_F(PlotPicture, OnlySvgAndPngFilesAreWritten) {
  SessionSamples s = session(kTwoTones);
  std::string dir = make_temp_dir();
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {dir + "/plot.png", true},
      {dir + "/plot.PNG", true},
      {dir + "/plot.jpg", false},
      {dir + "/missing/plot.svg", false},
      {dir + "/missing/plot.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QString error;
    EXPECT_EQ(write_session_plot(QString::fromStdString(c.path), QSize(400, 300), s, "t", &error),
              c.ok);
    EXPECT_EQ(error.isEmpty(), c.ok);
  }
  QImage png(QString::fromStdString(dir + "/plot.png"));
  EXPECT_EQ(png.size(), QSize(400, 300));
}

}  // namespace
