// The picture: a few known pixels of a PNG (frames, a curve's colour where
// its value stands, the full-scale line, the clipping shade), and an SVG
// that parses and names its panels.  No golden image, no font needed.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <algorithm>
#include <cmath>
#include <cstdio>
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
    EXPECT_EQ(colour_near(image, l.x_of(p.ms), l.y_of(p.panel, p.value), voice_colour(VOICE_BINAURAL, p.slot)),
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
    int32_t type;  // each kind sounds alone, in its own colour
    bool present;
  };
  const Probe probes[] = {
      {"iso pulse rate", PANEL_BEAT, 8, VOICE_ISOCHRONIC, true},
      {"iso carrier", PANEL_CARRIER, 200, VOICE_ISOCHRONIC, true},
      {"iso level", PANEL_LEVEL, 30, VOICE_ISOCHRONIC, true},
      {"mono beat", PANEL_BEAT, 5, VOICE_MONAURAL, true},
      {"mono carrier", PANEL_CARRIER, 300, VOICE_MONAURAL, true},
      {"white level", PANEL_LEVEL, 10, VOICE_WHITE, true},
      {"brown level", PANEL_LEVEL, 15, VOICE_BROWN, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(colour_near(image, l.x_of(at), l.y_of(p.panel, p.value),
                          voice_colour(p.type, 0)),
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
      // Thirty long names a minute apart: most are abbreviated.
      "-S -E\nlong-tone-set-name: 200+10/30\nother-long-name: 210+8/30\n"
      "10:00 long-tone-set-name\n10:01 other-long-name\n10:02 long-tone-set-name\n"
      "10:03 other-long-name\n10:04 long-tone-set-name\n10:05 other-long-name\n"
      "10:06 long-tone-set-name\n10:07 other-long-name\n10:08 long-tone-set-name\n"
      "10:09 other-long-name\n10:10 long-tone-set-name\n10:11 other-long-name\n"
      "10:12 long-tone-set-name\n10:30 other-long-name\n",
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
      // The first name is placed, whole or, where names crowd, abbreviated.
      EXPECT_EQ(l.names.front().full, QString::fromStdString(s.labels.front().name));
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

// The texts of an SVG as a renderer draws them (every character inside a
// <text>, nested elements too), each text that shares a group with a
// <title> paired with that title, and the description.
struct SvgTexts {
  QStringList texts;
  std::vector<std::pair<QString, QString>> titled;  // text, title
  QString description;
};

SvgTexts svg_texts(const QByteArray& svg) {
  SvgTexts out;
  QXmlStreamReader xml(svg);
  QStringList stack;           // the open elements' names
  std::vector<QString> titles;  // per open element: a <title> child's text
  QString text, title;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        stack << xml.name().toString();
        titles.emplace_back();
        if (xml.name() == QLatin1String("text")) text.clear();
        if (xml.name() == QLatin1String("title")) title.clear();
        break;
      case QXmlStreamReader::Characters:
        if (stack.contains(QLatin1String("text"))) text += xml.text();
        else if (!stack.isEmpty() && stack.back() == QLatin1String("title")) title += xml.text();
        else if (!stack.isEmpty() && stack.back() == QLatin1String("desc")) out.description += xml.text();
        break;
      case QXmlStreamReader::EndElement: {
        QString name = stack.takeLast();
        titles.pop_back();
        if (name == QLatin1String("title") && !titles.empty()) titles.back() = title;
        if (name == QLatin1String("text") && !stack.contains(QLatin1String("text"))) {
          out.texts << text.trimmed();
          if (!titles.empty() && !titles.back().isEmpty() && stack.back() == QLatin1String("g"))
            out.titled.push_back({text.trimmed(), titles.back()});
        }
        break;
      }
      default:
        break;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return out;
}

// Crowded names are abbreviated, each with its full name as the title of
// its text; those without room for a letter are counted in a note and
// listed in the description: none goes missing without a word.
TEST_F(PlotPicture, NoNameIsLeftOutSilently) {
  std::string text = "-S -E\nlong-tone-set-name: 200+10/30\nother: 210+8/30\n";
  for (int i = 0; i < 60; i++)
    text += "10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
            (i % 2 ? " other\n" : " long-tone-set-name\n");
  text += "11:00 other\n";
  SessionSamples s = session(text);
  ASSERT_EQ(s.labels.size(), 60u);  // the last line ends the span
  for (QSize size : {QSize(1200, 600), QSize(400, 200)}) {
    SCOPED_TRACE(size.width());
    PlotLayout l = plot_layout(QRectF(QPointF(0, 0), QSizeF(size)), s);
    EXPECT_EQ(l.names.size() + l.names_left_out, s.labels.size());
    int abbreviated = 0;
    for (const PlacedName& name : l.names) {
      EXPECT_EQ(name.full.toStdString(), s.labels[name.label].name);
      if (name.text == name.full) continue;
      abbreviated++;
      EXPECT_TRUE(name.text.endsWith(QChar(0x2026))) << name.text.toStdString();
      EXPECT_TRUE(name.full.startsWith(name.text.chopped(1))) << name.text.toStdString();
    }
    EXPECT_GT(abbreviated, 0);

    SvgTexts svg = svg_texts(encode_session_plot(PlotFormat::kSvg, size, s, "crowded"));
    int titled = 0;
    for (const PlacedName& name : l.names)
      if (name.text != name.full) {
        auto found = std::find(svg.titled.begin(), svg.titled.end(),
                               std::make_pair(name.text, name.full));
        titled += found != svg.titled.end();
      }
    EXPECT_EQ(titled, abbreviated) << "each abbreviation has its title, beside its text";
    EXPECT_TRUE(svg.description.contains(QStringLiteral("Tone-sets not named in full: ")));
    if (l.names_left_out > 0) {
      EXPECT_TRUE(svg.texts.contains(QString::number(l.names_left_out) +
                                     QStringLiteral(" of 60 names not shown")))
          << svg.texts.join('|').toStdString();
    }
  }
  // At the small size some have no room at all.
  EXPECT_GT(plot_layout(QRectF(0, 0, 400, 200), s).names_left_out, 0);
}

// Pink noise alone of its kind keeps the kind's colour whichever slot it
// plays in; two binaural tones at once get two shades of theirs.
TEST_F(PlotPicture, ColoursFollowTheKindNotTheSlot) {
  SessionSamples s = session(
      "-S -E -F 0\na: pink/10 200+10/40\nb: 200+10/40 300+4/30 pink/10\n"
      "10:00 a\n10:05 b\n10:10 b\n");
  const SessionSample& early = *sample_at(s, 2 * 60000);
  const SessionSample& late = *sample_at(s, 8 * 60000);
  ASSERT_EQ(early.voice[0].type, VOICE_PINK);
  ASSERT_EQ(late.voice[2].type, VOICE_PINK);
  EXPECT_EQ(voice_shade(early, 0), 0);
  EXPECT_EQ(voice_shade(late, 2), 0);
  EXPECT_EQ(voice_shade(late, 0), 0);
  EXPECT_EQ(voice_shade(late, 1), 1);
  EXPECT_NE(voice_colour(VOICE_BINAURAL, 0), voice_colour(VOICE_BINAURAL, 1));

  QImage image = render_session_image(QSize(1200, 600), s, "kinds");
  PlotLayout l = plot_layout(QRectF(0, 0, 1200, 600), s);
  const QColor pink = voice_colour(VOICE_PINK, 0);
  for (int64_t ms : {2 * 60000, 8 * 60000}) {
    SCOPED_TRACE(ms);
    // A dashed line: one of a few neighbouring columns shows it.
    bool seen = false;
    for (int dx = 0; dx < 12 && !seen; dx += 3)
      seen = colour_near(image, l.x_of(ms) + dx, l.y_of(PANEL_LEVEL, 10), pink);
    EXPECT_TRUE(seen);
  }
  EXPECT_TRUE(colour_near(image, l.x_of(8 * 60000), l.y_of(PANEL_CARRIER, 300),
                          voice_colour(VOICE_BINAURAL, 1)));
}

// The text grows with the picture for the files, 12 pixels at the default
// size; a dialog's style keeps it at the desktop's scale.
TEST_F(PlotPicture, TextGrowsWithThePicture) {
  SessionSamples s = session(kTwoTones);
  struct Case {
    QSize size;
    int file_px;
    int dialog_px;
  };
  const Case cases[] = {
      {{400, 200}, 9, 9},
      {{1200, 600}, 12, 12},
      {{4000, 2000}, 41, 13},
      {{10000, 10000}, 104, 13},
      {{10000, 300}, 9, 9},  // the smaller side decides
  };
  const PlotStyle dialog = plot_style_for(QPalette(QColor(240, 240, 240)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.width());
    QRectF area(QPointF(0, 0), QSizeF(c.size));
    EXPECT_EQ(plot_layout(area, s).font_px, c.file_px);
    EXPECT_EQ(plot_layout(area, s, dialog).font_px, c.dialog_px);
  }
}

// The ring round a strike that takes the sum past full scale has its item
// in the legend, where one is drawn.
TEST_F(PlotPicture, TheBellPastFullScaleIsInTheLegend) {
  struct Case {
    const char* what;
    const char* text;
    bool listed;
  };
  const Case cases[] = {
      {"a strike past 100 %", "-S -E\na: 200+10/60 bell400/60\n10:00 a\n10:05 a\n10:10 a\n", true},
      {"a strike under it", "-S -E\na: 200+10/30 bell400/20\n10:00 a\n10:05 a\n10:10 a\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionSamples s = session(c.text);
    reset_sequence_model();
    SvgTexts svg = svg_texts(encode_session_plot(PlotFormat::kSvg, QSize(1200, 600), s, "bell"));
    EXPECT_EQ(svg.texts.contains(QStringLiteral("bell past 100 %")), c.listed)
        << svg.texts.join('|').toStdString();
  }
}

// A curve with more turns than columns (a day of short slides) is filled
// per column as the band it covers: the tone's colour from its lowest to its
// highest value in every column, the panel's white beyond them, at any size.
TEST_F(PlotPicture, ADenseCurveCoversWhatItsTurnsCover) {
  std::string text = "-S -E -F 0\nlow: 200+4/30\nhigh: 300+10/30\n";
  for (int i = 0; i < 2000; i++) {
    int t = i * 6;  // a slide every six seconds over 200 minutes
    char line[32];
    std::snprintf(line, sizeof line, "%02d:%02d:%02d %s ->\n", 10 + t / 3600, t % 3600 / 60,
                  t % 60, i % 2 ? "high" : "low");
    text += line;
  }
  text += "13:20:00 low\n";
  SessionSamples s = session(text);
  const QColor blue = voice_colour(VOICE_BINAURAL, 0);
  for (QSize size : {QSize(1200, 600), QSize(3000, 1500)}) {
    SCOPED_TRACE(size.width());
    QImage image = render_session_image(size, s, "dense");
    PlotLayout l = plot_layout(QRectF(QPointF(0, 0), QSizeF(size)), s);
    for (double f : {0.2, 0.5, 0.8}) {
      double x = l.panel[PANEL_CARRIER].left() + l.panel[PANEL_CARRIER].width() * f;
      for (double carrier : {210.0, 250.0, 290.0})
        EXPECT_TRUE(colour_near(image, x, l.y_of(PANEL_CARRIER, carrier), blue))
            << "carrier " << carrier << " at " << f;
      // Well outside the values: the panel's ground.
      double below = l.y_of(PANEL_CARRIER, 200) + 12 * l.font_px / 12.0;
      if (below < l.panel[PANEL_CARRIER].bottom() - 2)
        EXPECT_GT(image.pixelColor(static_cast<int>(x), static_cast<int>(below)).lightness(), 200)
            << "under the lowest carrier at " << f;
    }
  }
}

}  // namespace
