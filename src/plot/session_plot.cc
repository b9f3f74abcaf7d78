#include "plot/session_plot.h"

#include <QtCore/QBuffer>
#include <QtCore/QSaveFile>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>
#include <QtSvg/QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "engine/engine_clock.h"

namespace {

const char* const kPanelTitles[3] = {"beat (Hz)", "carrier (Hz)", "level (%)"};

constexpr double PERCENT = 40.96;  // stored amplitude units per percent

QFont plot_font(int px, bool bold = false) {
  // A family every desktop has a match for; the hint decides where the
  // family itself is missing.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(px);
  font.setBold(bold);
  return font;
}

// What a panel draws of a value: an absurd one (a tone-spec may say 1e308)
// is held at a bound that the scales can still compute with; NaN is none.
constexpr double VALUE_BOUND = 1e300;

std::optional<double> shown(double v) {
  if (std::isnan(v)) return std::nullopt;
  return std::clamp(v, -VALUE_BOUND, VALUE_BOUND);
}

double shown_level(double units) {
  if (std::isnan(units)) return 0.0;
  return std::clamp(units / PERCENT, 0.0, VALUE_BOUND);
}

// A "nice" step (1, 2 or 5 times a power of ten) of about raw.
double nice_step(double raw) {
  if (!(raw > 0)) return 1.0;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / power;
  double nice = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
  return nice * power;
}

// The nice step below a nice step: 5 -> 2 -> 1 -> 0.5 ...
double smaller_step(double step) {
  double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  double f = step / power;
  return f > 4.9 ? 2 * power : f > 1.9 ? power : 0.5 * power;
}

// The nice step of about raw, made smaller until at least two ticks fall
// between low and high: rounding up can leave only one (a scale from 60 to
// 1000 Hz in four ticks asks for about 250, which rounds up to 500).
double value_step(double raw, double low, double high) {
  double step = nice_step(raw);
  for (int i = 0; i < 4; i++) {
    double inside = std::floor(high / step + 1e-6) - std::ceil(low / step - 1e-6) + 1;
    if (inside >= 2) break;
    step = smaller_step(step);
  }
  return step;
}

// What a slot shows in each panel at one sample, if anything.
std::optional<double> panel_value(int panel, const SessionSample& s, int i) {
  const Voice& v = s.voice[i];
  const VoiceKind* kind = voice_kind_of(v.type);
  // A bell is drawn where it strikes (draw_strikes), not as a curve.
  if (!kind || kind->struck) return std::nullopt;
  switch (panel) {
    case PANEL_BEAT:
      if (kind->shows_beat) return shown(kind->beat_unsigned ? std::fabs(v.res) : v.res);
      return std::nullopt;
    case PANEL_CARRIER:
      if (kind->shows_carrier) return shown(v.carr);
      return std::nullopt;
    default:
      if (std::isnan(s.level[i])) return std::nullopt;
      return shown_level(s.level[i]);
  }
}

QString two(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QString clock_text(int32_t t) {
  return two(t / 3600000) + ':' + two(t % 3600000 / 60000) + ':' +
         two(t % 60000 / 1000);
}

QString length_text(int64_t ms) {
  int64_t s = ms / 1000;
  if (s < 3600) return QString::number(s / 60) + ':' + two(s % 60);
  return QString::number(s / 3600) + ':' + two(s % 3600 / 60) + ':' + two(s % 60);
}

// The time axis: clock time for a run that follows the clock, elapsed time
// otherwise.
QString time_label(const SessionSamples& s, int64_t elapsed, int64_t step) {
  bool seconds = step % 60000 != 0;
  if (s.span.follows_clock) {
    int32_t t = clock_of_elapsed(s.span, elapsed);
    if (elapsed == DAY_MS && s.span.start_ms == 0) t = DAY_MS;  // "24:00"
    QString text = two(t / 3600000) + ':' + two(t % 3600000 / 60000);
    if (seconds) text += ':' + two(t % 60000 / 1000);
    return text;
  }
  int64_t total_s = elapsed / 1000;
  if (s.span.length_ms < 3600000)
    return two(static_cast<int>(total_s / 60)) + ':' + two(total_s % 60);
  QString text = QString::number(total_s / 3600) + ':' + two(total_s % 3600 / 60);
  if (seconds) text += ':' + two(total_s % 60);
  return text;
}

int64_t time_step(const PlotLayout& l, const SessionSamples& s,
                  const QFontMetricsF& fm) {
  static const int64_t steps[] = {
      1000,    2000,    5000,    10000,   15000,    30000,    60000,
      120000,  300000,  600000,  900000,  1800000,  3600000,  7200000,
      10800000, 14400000, 21600000, 43200000, 86400000};
  double width = l.panel[0].width();
  for (int64_t step : steps) {
    double label = fm.horizontalAdvance(time_label(s, 0, step)) + 18;
    double ticks = static_cast<double>(l.length_ms) / step;
    if (ticks * label <= width) return step;
  }
  return 86400000;
}

// A curve never needs more than four points to a column of pixels: the
// first, the lowest, the highest and the last draw the same strokes.  A
// sequence of thousands of short periods gives tens of thousands of samples,
// which a raster painter would otherwise stroke one by one.
QPolygonF per_column(const QPolygonF& in) {
  QPolygonF out;
  int n = in.size();
  for (int i = 0; i < n;) {
    double column = std::floor(in[i].x());
    int j = i, low = i, high = i;
    for (; j < n && std::floor(in[j].x()) == column; j++) {
      if (in[j].y() < in[low].y()) low = j;
      if (in[j].y() > in[high].y()) high = j;
    }
    int keep[4] = {i, std::min(low, high), std::max(low, high), j - 1};
    for (int k = 0; k < 4; k++)
      if (k == 0 || keep[k] != keep[k - 1]) out << in[keep[k]];
    i = j;
  }
  return out;
}

// Drops the points of a curve that lie within a fifth of a pixel of the
// line through their kept neighbours (Ramer-Douglas-Peucker): a period is
// linear in time, so most of them do, and the SVG stays small.  A zigzag
// makes the search quadratic in its length, so it runs on stretches of at
// most CHUNK points; the pieces still to look at wait on a list rather than
// the stack.
constexpr int CHUNK = 256;

QPolygonF simplified(const QPolygonF& points) {
  if (points.size() < 3) return points;
  QPolygonF in = per_column(points);
  const int n = static_cast<int>(in.size());
  std::vector<char> kept(n, 0);
  std::vector<std::pair<int, int>> pieces;
  for (int first = 0; first < n - 1; first += CHUNK) {
    int last = std::min(first + CHUNK, n - 1);
    kept[first] = kept[last] = 1;
    pieces.push_back({first, last});
  }
  while (!pieces.empty()) {
    auto [first, last] = pieces.back();
    pieces.pop_back();
    QPointF a = in[first], b = in[last];
    double dx = b.x() - a.x(), dy = b.y() - a.y();
    double len = std::hypot(dx, dy);
    double worst = -1;
    int worst_at = -1;
    for (int i = first + 1; i < last; i++) {
      double d = len > 0 ? std::fabs(dx * (in[i].y() - a.y()) - dy * (in[i].x() - a.x())) / len
                         : std::hypot(in[i].x() - a.x(), in[i].y() - a.y());
      if (d > worst) {
        worst = d;
        worst_at = i;
      }
    }
    if (worst > 0.2) {
      kept[worst_at] = 1;
      pieces.push_back({first, worst_at});
      pieces.push_back({worst_at, last});
    }
  }
  // A stretch's end is kept only where the curve bends there.
  std::vector<int> at;
  for (int i = 0; i < n; i++)
    if (kept[i]) at.push_back(i);
  QPolygonF out;
  for (size_t k = 0; k < at.size(); k++) {
    if (k > 0 && k + 1 < at.size() && at[k] % CHUNK == 0) {
      QPointF a = out.back(), b = in[at[k + 1]], m = in[at[k]];
      double dx = b.x() - a.x(), dy = b.y() - a.y(), len = std::hypot(dx, dy);
      if (len > 0 && std::fabs(dx * (m.y() - a.y()) - dy * (m.x() - a.x())) / len <= 0.2)
        continue;
    }
    out << in[at[k]];
  }
  return out;
}

// Strokes a curve.  A raster painter fills a wide line's outline as one
// shape, and a zigzag's outline crosses itself at every turn, which costs it
// about the square of the turns (seconds for a few hundred steep slides at
// 4000 pixels); drawn two segments at a time, meeting with round ends, it
// looks the same and costs each segment alone.  An SVG keeps the whole
// polyline: nothing is rasterised there, and the file stays small.
void draw_curve(QPainter& p, const QPolygonF& curve) {
  constexpr int PIECE = 2;
  const bool raster = p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster;
  if (curve.size() <= PIECE || !raster) {
    p.drawPolyline(curve);
    return;
  }
  QPen pen = p.pen();
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  for (int first = 0; first < curve.size() - 1; first += PIECE) {
    int count = std::min<int>(PIECE + 1, curve.size() - first);
    p.drawPolyline(curve.constData() + first, count);
  }
}

// A curve whose strokes would paint its columns over and over (a day of
// short slides: thousands of steep turns) is drawn as what it covers
// instead: in each column of pixels, the span of every part of it that
// crosses the column, widened by half the line on every side, as one filled
// outline of four corners a column.  Painting is what costs the raster
// painter here, and the strokes paint each pixel once per turn through it,
// the band once: ten seconds and more become a fraction of one at 4000
// pixels, and the picture is the same, as such a curve fills those columns
// anyway.  A curve that paints little more than its band (most curves: flat
// stretches, a few slides) is stroked, which stays smooth and small in an
// SVG.  Returns an empty outline for those.
QPolygonF dense_band(const QPolygonF& points, double line_width) {
  if (points.size() < 16) return QPolygonF();
  const double half = line_width / 2;
  double x0 = points[0].x(), x1 = x0;
  for (const QPointF& pt : points) {
    x0 = std::min(x0, pt.x());
    x1 = std::max(x1, pt.x());
  }
  const int first = static_cast<int>(std::floor(x0));
  const int count = static_cast<int>(std::floor(x1)) - first + 1;
  std::vector<double> lo(count, INFINITY), hi(count, -INFINITY);
  auto cover = [&](int c, double y0, double y1) {
    lo[c] = std::min(lo[c], std::min(y0, y1));
    hi[c] = std::max(hi[c], std::max(y0, y1));
  };
  double stroked = 0;  // the area the strokes would paint
  for (int i = 1; i < points.size(); i++) {
    QPointF a = points[i - 1], b = points[i];
    if (a.x() > b.x()) std::swap(a, b);
    stroked += std::hypot(b.x() - a.x(), b.y() - a.y()) * line_width;
    int ca = static_cast<int>(std::floor(a.x())) - first;
    int cb = static_cast<int>(std::floor(b.x())) - first;
    if (ca == cb) {
      cover(ca, a.y(), b.y());
      continue;
    }
    // The y where the segment enters and leaves each column it crosses.
    double slope = (b.y() - a.y()) / (b.x() - a.x());
    double y = a.y();
    for (int c = ca; c <= cb; c++) {
      double right = std::min(b.x(), static_cast<double>(first + c + 1));
      double y_right = a.y() + slope * (right - a.x());
      cover(c, y, y_right);
      y = y_right;
    }
  }
  // Half the line to either side: a steep part is as wide as a stroke.
  const int reach = static_cast<int>(std::ceil(half));
  std::vector<double> top(count), bottom(count);
  double painted = 0;
  for (int c = 0; c < count; c++) {
    double l = INFINITY, h = -INFINITY;
    for (int k = std::max(0, c - reach); k <= std::min(count - 1, c + reach); k++) {
      l = std::min(l, lo[k]);
      h = std::max(h, hi[k]);
    }
    top[c] = l - half;
    bottom[c] = h + half;
    painted += bottom[c] - top[c];
  }
  // Values held at the absurd bound make no band worth filling: stroked
  // and clipped to the panel as before.
  if (!std::isfinite(stroked) || !std::isfinite(painted)) return QPolygonF();
  if (stroked < 2 * painted) return QPolygonF();
  QPolygonF outline;
  for (int c = 0; c < count; c++)
    outline << QPointF(first + c, top[c]) << QPointF(first + c + 1, top[c]);
  for (int c = count - 1; c >= 0; c--)
    outline << QPointF(first + c + 1, bottom[c]) << QPointF(first + c, bottom[c]);
  return outline;
}

// Draws a curve with the pen: stroked, or filled as its band when dense.
void draw_voice_curve(QPainter& p, const QPolygonF& points, const QPen& pen) {
  QPolygonF band = dense_band(points, pen.widthF());
  if (band.isEmpty()) {
    p.setPen(pen);
    draw_curve(p, simplified(points));
    return;
  }
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(pen.color());
  p.drawPolygon(band);
  p.restore();
}

QPen voice_pen(int32_t type, int shade, double width) {
  QPen pen(voice_colour(type, shade), width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  const VoiceKind* kind = voice_kind_of(type);
  if (kind && kind->dashed) pen.setDashPattern({4, 2.5});
  return pen;
}

void draw_curves(QPainter& p, const PlotLayout& l, const SessionSamples& s,
                 int panel, double width) {
  p.save();
  p.setClipRect(l.panel[panel].adjusted(0, -1, 0, 1));
  p.setBrush(Qt::NoBrush);
  for (int slot = 0; slot < VOICE_COUNT; slot++) {
    QPolygonF line;
    int32_t type = VOICE_OFF;
    int shade = 0;
    auto flush = [&] {
      if (line.size() >= 2) {
        draw_voice_curve(p, line, voice_pen(type, shade, width));
      } else if (line.size() == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(voice_colour(type, shade));
        p.drawEllipse(line[0], width, width);
        p.setBrush(Qt::NoBrush);
      }
      line.clear();
    };
    for (const SessionSample& sample : s.samples) {
      std::optional<double> v = panel_value(panel, sample, slot);
      int32_t t = sample.voice[slot].type;
      int sh = v ? voice_shade(sample, slot) : 0;
      if (!v || t != type || sh != shade) flush();
      type = t;
      shade = sh;
      if (v) line << QPointF(l.x_of(sample.elapsed_ms), l.y_of(panel, *v));
    }
    flush();
  }
  p.restore();
}

QPolygonF bell_marker(QPointF at, double r) {
  // A small triangle pointing down onto the value.
  return QPolygonF({QPointF(at.x() - r, at.y() - 1.8 * r),
                    QPointF(at.x() + r, at.y() - 1.8 * r), at});
}

// The ring round a strike that takes the sum past full scale.
void draw_past_full_scale(QPainter& p, QPointF at, double r, const PlotStyle& style) {
  p.setPen(QPen(style.full_scale, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(at, r, r);
}

void draw_strikes(QPainter& p, const PlotLayout& l, const SessionSamples& s,
                  double r, const PlotStyle& style) {
  for (const BellStrike& b : s.strikes) {
    double x = l.x_of(b.elapsed_ms);
    const SessionSample* at = sample_at(s, b.elapsed_ms);
    QColor colour = voice_colour(VOICE_BELL, at ? voice_shade(*at, b.slot) : 0);
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
    std::optional<double> freq = shown(b.freq);
    if (freq && *freq >= l.low[PANEL_CARRIER] && *freq <= l.high[PANEL_CARRIER])
      p.drawPolygon(bell_marker(QPointF(x, l.y_of(PANEL_CARRIER, *freq)), r));
    p.drawPolygon(bell_marker(QPointF(x, l.y_of(PANEL_LEVEL, shown_level(b.level))), r));
    // A strike that takes the sum past full scale clips for a moment.
    if (passes_full_scale(b.sum))
      draw_past_full_scale(p, QPointF(x, l.y_of(PANEL_LEVEL, shown_level(b.sum))), r, style);
  }
}

struct LegendItem {
  QString text;
  std::function<void(QPainter&, QRectF)> swatch;
};

// The most voices of a kind that play at one moment.
int most_at_once(const SessionSamples& s, const VoiceKind* kind) {
  int most = 0;
  for (const SessionSample& sample : s.samples) {
    int n = 0;
    for (int slot = 0; slot < VOICE_COUNT; slot++)
      if (voice_kind_of(sample.voice[slot].type) == kind) n++;
    most = std::max(most, n);
  }
  return most;
}

// One item per kind that plays, in the kinds' order, with "x3" for three
// voices of it at once and a swatch of their shades: sixteen binaural voices
// leave the row room for the sum and the clipping shade.
std::vector<LegendItem> legend_items(const SessionSamples& s, double width,
                                     const PlotStyle& style) {
  std::vector<LegendItem> items;
  for (const VoiceKind& kind : voice_kinds()) {
    bool plays = false;
    for (int slot = 0; slot < VOICE_COUNT && !plays; slot++)
      for (int32_t t : s.kinds[slot]) plays = plays || voice_kind_of(t) == &kind;
    if (!plays) continue;
    const int voices = std::max(1, most_at_once(s, &kind));
    // A waveform's number names it when one waveform alone plays.
    int32_t type = kind.type;
    QString text = QString::fromLatin1(kind.name);
    if (kind.type == WAVE_KIND) {
      std::vector<int32_t> waves;
      for (int slot = 0; slot < VOICE_COUNT; slot++)
        for (int32_t t : s.kinds[slot])
          if (is_wave_voice(t) && std::find(waves.begin(), waves.end(), t) == waves.end())
            waves.push_back(t);
      type = waves.front();
      if (waves.size() == 1) text = QString::fromStdString(voice_kind_name(type));
    }
    if (voices > 1) text += QStringLiteral(" \u00d7") + QString::number(voices);
    const VoiceKind* k = &kind;
    items.push_back(LegendItem{text, [voices, k, type, width](QPainter& p, QRectF r) {
      // Side by side, a share of the swatch for each shade (at most six).
      int shown = std::min(voices, 6);
      double w = r.width() / shown;
      for (int g = 0; g < shown; g++) {
        QColor colour = voice_colour(type, g);
        QRectF part(r.left() + g * w, r.top(), w, r.height());
        if (k->struck) {
          p.setPen(QPen(colour.darker(130), 1));
          p.setBrush(colour);
          double h = std::min(r.height() * 0.3, w * 0.45);
          p.drawPolygon(bell_marker(QPointF(part.center().x(), part.center().y() + h), h));
          continue;
        }
        QPen pen = voice_pen(type, g, width + 0.4);
        if (shown > 1) pen.setDashPattern(QVector<qreal>{});  // too short for dashes
        p.setPen(pen);
        p.drawLine(QPointF(part.left(), part.center().y()),
                   QPointF(part.right(), part.center().y()));
      }
    }});
  }
  items.push_back(LegendItem{QStringLiteral("sum"), [width, style](QPainter& p, QRectF r) {
                               p.setPen(QPen(style.sum, width * 1.8));
                               p.drawLine(QPointF(r.left(), r.center().y()),
                                          QPointF(r.right(), r.center().y()));
                             }});
  if (!s.clipping.empty())
    items.push_back(LegendItem{QStringLiteral("clipping"), [](QPainter& p, QRectF r) {
                                 p.setPen(Qt::NoPen);
                                 p.setBrush(QColor(230, 80, 80, 90));
                                 p.drawRect(r.adjusted(2, 1, -2, -1));
                               }});
  if (std::any_of(s.strikes.begin(), s.strikes.end(),
                  [](const BellStrike& b) { return passes_full_scale(b.sum); }))
    items.push_back(LegendItem{QStringLiteral("bell past 100 %"),
                               [style](QPainter& p, QRectF r) {
                                 double radius = std::min(r.height() * 0.3, r.width() * 0.3);
                                 draw_past_full_scale(p, r.center(), radius, style);
                               }});
  return items;
}

// Whether the summed level or a voice's level passes through the box.
bool covers_a_level(const PlotLayout& l, const SessionSamples& s, const QRectF& box) {
  auto inside = [&](double level) {
    double y = l.y_of(PANEL_LEVEL, level);
    return y >= box.top() - 1 && y <= box.bottom() + 1;
  };
  for (const SessionSample& sample : s.samples) {
    double x = l.x_of(sample.elapsed_ms);
    if (x < box.left() - 2 || x > box.right() + 2) continue;
    if (inside(shown_level(sample.sum))) return true;
    for (int i = 0; i < VOICE_COUNT; i++)
      if (std::optional<double> v = panel_value(PANEL_LEVEL, sample, i))
        if (inside(*v)) return true;
  }
  return false;
}

}  // namespace

QColor voice_colour(int32_t type, int shade) {
  const VoiceKind* kind = voice_kind_of(type);
  if (!kind) return QColor(128, 128, 128);
  QColor base(static_cast<QRgb>(kind->rgb));
  // Shades alternate lighter and darker round the kind's colour, so that
  // neighbouring voices of a kind stay told apart; eight, then again.
  static const int factors[] = {100, 145, 70, 180, 55, 125, 85, 160};
  int f = factors[std::max(shade, 0) % 8];
  return f >= 100 ? base.lighter(f) : base.darker(10000 / f);
}

int voice_shade(const SessionSample& sample, int slot) {
  const VoiceKind* kind = voice_kind_of(sample.voice[slot].type);
  int shade = 0;
  for (int other = 0; other < slot; other++)
    if (voice_kind_of(sample.voice[other].type) == kind) shade++;
  return shade;
}

PlotStyle light_plot_style() {
  PlotStyle style;
  style.background = QColor(250, 250, 250);
  style.panel = Qt::white;
  style.grid = QColor(232, 232, 232);
  style.frame = QColor(170, 170, 170);
  style.boundary = QColor(200, 200, 200);
  style.ink = QColor(50, 50, 50);
  style.muted = QColor(110, 110, 110);
  style.sum = QColor(40, 40, 40);
  style.full_scale = QColor(200, 30, 30);
  style.playhead = QColor(0, 0, 0);
  return style;
}

namespace {

QColor blend(const QColor& a, const QColor& b, double f) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * f,
                          a.greenF() + (b.greenF() - a.greenF()) * f,
                          a.blueF() + (b.blueF() - a.blueF()) * f);
}

}  // namespace

PlotStyle plot_style_for(const QPalette& palette) {
  PlotStyle style = light_plot_style();
  style.max_font_px = 13;
  const QColor window = palette.color(QPalette::Window);
  if (window.lightness() >= 128) return style;
  // A dark desktop: its own grounds and text, the lines between them.
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  style.background = window;
  style.panel = base;
  style.grid = blend(base, text, 0.12);
  style.frame = blend(base, text, 0.4);
  style.boundary = blend(base, text, 0.25);
  style.ink = palette.color(QPalette::WindowText);
  style.muted = blend(window, style.ink, 0.65);
  style.sum = blend(base, text, 0.85);
  style.full_scale = QColor(240, 80, 80);
  style.playhead = text;
  return style;
}

QString session_title(const QString& what, const PlotSpan& span) {
  QString title = what + QStringLiteral("   ");
  if (!span.limited && span.follows_clock)
    return title + QStringLiteral("the day, following the clock");
  int32_t end = clock_of_elapsed(span, span.length_ms);
  title += clock_text(span.start_ms) + QStringLiteral(" to ") + clock_text(end);
  title += QStringLiteral(" (") + length_text(span.length_ms);
  if (!span.limited) title += QStringLiteral(", then again");
  return title + ')';
}

QColor sum_colour() { return light_plot_style().sum; }
QColor full_scale_colour() { return light_plot_style().full_scale; }
QColor playhead_colour() { return light_plot_style().playhead; }

int64_t elapsed_at_x(const PlotLayout& l, double x) {
  const QRectF& r = l.panel[0];
  double f = r.width() > 0 ? (x - r.left()) / r.width() : 0.0;
  double ms = std::floor(f * static_cast<double>(l.length_ms) + 0.5);
  return static_cast<int64_t>(std::clamp(ms, 0.0, static_cast<double>(l.length_ms - 1)));
}

double PlotLayout::x_of(int64_t elapsed_ms) const {
  const QRectF& r = panel[0];
  return r.left() + r.width() * static_cast<double>(elapsed_ms) /
                        static_cast<double>(length_ms);
}

double PlotLayout::y_of(int p, double value) const {
  const QRectF& r = panel[p];
  return r.bottom() - r.height() * (value - low[p]) / (high[p] - low[p]);
}

PlotLayout plot_layout(const QRectF& area, const SessionSamples& s,
                       const PlotStyle& style) {
  PlotLayout l;
  l.area = area;
  l.length_ms = std::max<int64_t>(s.span.length_ms, 1);
  // Text in proportion to the picture, 12 pixels at 1200x600: a picture
  // made large for a print or a wall stays readable at its size.
  double font = std::max(9.0, std::min(area.height() / 48.0, area.width() / 96.0));
  if (style.max_font_px > 0) font = std::min(font, static_cast<double>(style.max_font_px));
  l.font_px = static_cast<int>(font);
  QFontMetricsF fm(plot_font(l.font_px));
  double line = fm.height();
  double pad = std::max(4.0, line * 0.4);
  // The panels' height with one row of names; a second row takes a little
  // of it, which the ticks do not notice.
  double h = (area.height() - (pad * 0.5 + line * 1.3 + pad * 0.5 + line + 2) -
              (line * 1.4 + pad * 0.5) - 2 * pad * 1.2) / 3;
  // As many value ticks as the panel's height holds apart, 2 to 4.
  double ticks = std::clamp(std::floor(h / (line * 2.2)), 2.0, 4.0);

  // Scales from the values.
  for (int panel = 0; panel < 3; panel++) {
    double lo = INFINITY, hi = -INFINITY;
    for (const SessionSample& sample : s.samples)
      for (int i = 0; i < VOICE_COUNT; i++)
        if (std::optional<double> v = panel_value(panel, sample, i)) {
          if (!std::isfinite(*v)) continue;
          lo = std::min(lo, *v);
          hi = std::max(hi, *v);
        }
    if (panel == PANEL_CARRIER)
      for (const BellStrike& b : s.strikes) {
        if (std::optional<double> f = shown(b.freq)) {
          lo = std::min(lo, *f);
          hi = std::max(hi, *f);
        }
      }
    if (panel == PANEL_LEVEL) {
      // Full scale and a little room above it, ticks at nice steps below.
      hi = std::max(hi, 100.0);
      for (const SessionSample& sample : s.samples) hi = std::max(hi, shown_level(sample.sum));
      for (const BellStrike& b : s.strikes) hi = std::max(hi, shown_level(b.sum));
      hi *= 1.08;
      l.low[panel] = 0;
      l.high[panel] = hi;
      l.step[panel] = value_step(hi / ticks, 0, hi);
      continue;
    }
    if (lo > hi) {  // nothing shown in this panel
      lo = 0;
      hi = panel == PANEL_BEAT ? 10 : 100;
    }
    // Room above and below, so no curve runs along a frame, and no more: the
    // scale ends a little past the values, not at the next tick.
    if (panel == PANEL_BEAT) lo = std::min(lo, 0.0);  // beats are read from 0
    // One value alone gets a tenth of itself (at least 1) either side.
    double room = hi - lo > 1e-9 ? (hi - lo) * 0.06 : std::max(std::fabs(hi) * 0.1, 1.0);
    l.low[panel] = lo - room;
    // Above the values, room for the panel's title, which covers the top left.
    double title_share = std::clamp((line + 4) / std::max(h, 1.0), 0.0, 0.4);
    l.high[panel] = hi + std::max(room, (hi - l.low[panel]) * title_share / (1 - title_share));
    l.step[panel] = value_step((hi - lo + 2 * room) / ticks, l.low[panel], l.high[panel]);
  }

  double left_margin = 0;
  for (int panel = 0; panel < 3; panel++)
    for (double v : {std::ceil(l.low[panel] / l.step[panel] - 1e-6) * l.step[panel],
                     std::floor(l.high[panel] / l.step[panel] + 1e-6) * l.step[panel]})
      left_margin = std::max(left_margin, fm.horizontalAdvance(QString::number(v)));
  left_margin += pad * 2;
  const double left = area.left() + left_margin;
  const double width = area.width() - left_margin - 2 * pad;

  // The names, left to right, in the first row where they fit.  A name's
  // tick runs down through the second row, so a first-row name stays clear
  // of second-row text and the other way round.  Where a name finds no room,
  // the name before it in a row is abbreviated ("long-na…") to make some;
  // a name still without room for a letter and "…" is left out, and
  // counted.  Sparse names are thus placed whole, as they always were.
  double row_end[2] = {-1e9, -1e9};
  double last_tick[2] = {-1e9, -1e9};
  int last_in_row[2] = {-1, -1};  // index into l.names
  int rows = 1;
  const double right = left + width;
  const double gap = line * 0.35;
  const QString ellipsis = QStringLiteral("\u2026");
  auto least_width = [&](const QString& text) {
    return fm.horizontalAdvance(text.left(1) + ellipsis);
  };
  // Abbreviates the last name of a row to end by `end`; false when it
  // cannot keep a letter and "…".
  auto shorten = [&](int row, double end) {
    if (row_end[row] <= end) return true;
    PlacedName& name = l.names[last_in_row[row]];
    double room = end - name.left;
    if (room < least_width(name.full)) return false;
    name.text = fm.elidedText(name.full, Qt::ElideRight, room);
    if (name.text.isEmpty() || name.text == ellipsis) name.text = name.full.left(1) + ellipsis;
    name.width = fm.horizontalAdvance(name.text);
    row_end[row] = name.left + name.width;
    return true;
  };
  for (size_t k = 0; k < s.labels.size(); k++) {
    const PlotLabel& label = s.labels[k];
    double x = left + width * static_cast<double>(label.elapsed_ms) /
                          static_cast<double>(l.length_ms);
    QString text = QString::fromStdString(label.name);
    double w = fm.horizontalAdvance(text);
    double at = std::min(x + 4, right - w);
    int row = -1;
    if (at >= left - 4) {
      if (at >= row_end[0] + gap && x >= row_end[1] + 2)
        row = 0;
      else if (at >= row_end[1] + gap && at >= last_tick[0] + 2)
        row = 1;
    }
    QString shown = text;
    if (row < 0) {
      // Just right of its tick, up to the panel's end at most; room made by
      // abbreviating the names in its way.  A second-row name cannot move
      // a first-row tick, which runs through it.
      at = x + 4;
      if (right - at >= least_width(text)) {
        if (shorten(0, at - gap) && shorten(1, x - 2))
          row = 0;
        else if (at >= last_tick[0] + 2 && shorten(1, at - gap))
          row = 1;
      }
      if (row < 0) {
        l.names_left_out++;
        continue;
      }
      if (at + w > right) {
        shown = fm.elidedText(text, Qt::ElideRight, right - at);
        if (shown.isEmpty() || shown == ellipsis) shown = text.left(1) + ellipsis;
        w = fm.horizontalAdvance(shown);
      }
    }
    row_end[row] = at + w;
    last_tick[row] = x;
    last_in_row[row] = static_cast<int>(l.names.size());
    rows = std::max(rows, row + 1);
    l.names.push_back(PlacedName{x, row, at, w, shown, text, k});
  }

  l.title_row = QRectF(area.left() + pad, area.top() + pad * 0.5,
                       area.width() - 2 * pad, line * 1.3);
  l.names_row = QRectF(left, l.title_row.bottom() + pad * 0.5, width, line * rows);
  double top = l.names_row.bottom() + 2;
  double bottom = area.bottom() - line * 1.4 - pad * 0.5;
  double panel_gap = pad * 1.2;
  h = (bottom - top - 2 * panel_gap) / 3;
  for (int panel = 0; panel < 3; panel++)
    l.panel[panel] = QRectF(left, top + panel * (h + panel_gap), width, h);
  return l;
}

void draw_session(QPainter& p, const QRectF& area, const SessionSamples& s,
                  const QString& title, int64_t playhead_ms,
                  const PlotStyle& style) {
  PlotLayout l = plot_layout(area, s, style);
  QFont font = plot_font(l.font_px);
  QFontMetricsF fm(font);
  // Lines widen with the text, so that a large picture is not all hairlines.
  const double u = std::max(1.0, l.font_px / 12.0);
  const double line_width = l.area.height() >= 400 ? 1.6 * u : 1.2;
  const QColor &grid = style.grid, &frame = style.frame, &ink = style.ink,
               &boundary = style.boundary;
  // The ground under a label that stands over a curve, a little see-through.
  auto ground = [&](int alpha) {
    QColor c = style.panel;
    c.setAlpha(alpha);
    return c;
  };

  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setFont(font);

  // Title, then the legend to its right; a title too long for both is cut
  // short (down to half the row) so the legend keeps its room.
  std::vector<LegendItem> items = legend_items(s, line_width, style);
  double swatch = fm.height() * 1.4;
  double legend_width = 0;
  for (const LegendItem& item : items)
    legend_width += swatch + 4 + fm.horizontalAdvance(item.text) + fm.height();
  // Names that had no room at all are not left out silently: a note says
  // how many, before the title gives up more of its room.
  QString note;
  double note_width = 0;
  if (l.names_left_out > 0) {
    note = QString::number(l.names_left_out) + QStringLiteral(" of ") +
           QString::number(s.labels.size()) + QStringLiteral(" names not shown");
    note_width = fm.horizontalAdvance(note) + fm.height();
  }
  p.setPen(ink);
  p.setFont(plot_font(l.font_px, true));
  QFontMetricsF bold(p.font());
  double title_room = std::max(l.title_row.width() - legend_width - note_width - fm.height(),
                               l.title_row.width() * (note.isEmpty() ? 0.5 : 0.3));
  QString shown_title = bold.elidedText(title, Qt::ElideRight, title_room);
  p.drawText(l.title_row, Qt::AlignLeft | Qt::AlignVCenter, shown_title);
  double x = l.title_row.left() + bold.horizontalAdvance(shown_title) + fm.height();
  p.setFont(font);
  if (!note.isEmpty()) {
    p.setPen(style.muted);
    p.drawText(QRectF(x, l.title_row.top(), note_width, l.title_row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, note);
    x += note_width;
  }
  // Which time the axis counts, where the legend leaves room for it.
  QString axis = s.span.follows_clock        ? QStringLiteral("time axis: clock, hh:mm")
                 : s.span.length_ms < 3600000 ? QStringLiteral("time axis: elapsed, mm:ss")
                                              : QStringLiteral("time axis: elapsed, h:mm");
  double axis_width = fm.horizontalAdvance(axis) + fm.height() * 1.5;
  if (x + axis_width + legend_width <= l.title_row.right()) {
    p.setPen(style.muted);
    p.drawText(QRectF(x, l.title_row.top(), axis_width, l.title_row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, axis);
    x += axis_width;
  }
  x = std::max(x, l.title_row.right() - legend_width);
  for (const LegendItem& item : items) {
    double w = fm.horizontalAdvance(item.text);
    if (x + swatch + 4 + w > l.area.right()) break;  // no room left
    item.swatch(p, QRectF(x, l.title_row.top(), swatch, l.title_row.height()));
    p.setPen(ink);
    p.drawText(QRectF(x + swatch + 4, l.title_row.top(), w + 2, l.title_row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, item.text);
    x += swatch + 4 + w + fm.height();
  }

  // Panels: background, value grid and labels, title inside the top left.
  for (int panel = 0; panel < 3; panel++) {
    const QRectF& r = l.panel[panel];
    p.fillRect(r, style.panel);
    double first = std::ceil(l.low[panel] / l.step[panel] - 1e-6) * l.step[panel];
    for (double v = first; v <= l.high[panel] + l.step[panel] * 1e-6;
         v += l.step[panel]) {
      double y = l.y_of(panel, v);
      p.setPen(QPen(grid, u));
      p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
      p.setPen(ink);
      QString text = QString::number(std::fabs(v) < l.step[panel] * 1e-6 ? 0.0 : v);
      // Kept inside the panel, so neighbouring panels' labels never meet.
      double label_top = std::clamp(y - fm.height() / 2, r.top(), r.bottom() - fm.height());
      p.drawText(QRectF(l.area.left(), label_top, r.left() - l.area.left() - 4,
                        fm.height()),
                 Qt::AlignRight | Qt::AlignVCenter, text);
    }
  }

  // Time ticks, shared by the three panels.
  int64_t step = time_step(l, s, fm);
  int64_t first = 0;
  if (s.span.follows_clock) {
    int64_t offset = s.span.start_ms % step;
    first = offset == 0 ? 0 : step - offset;
  }
  for (int64_t t = first; t <= l.length_ms; t += step) {
    double tx = l.x_of(t);
    for (int panel = 0; panel < 3; panel++) {
      p.setPen(QPen(grid, u));
      p.drawLine(QPointF(tx, l.panel[panel].top()), QPointF(tx, l.panel[panel].bottom()));
    }
    p.setPen(ink);
    QString text = time_label(s, t, step);
    double w = fm.horizontalAdvance(text);
    double left = std::clamp(tx - w / 2, l.area.left(), l.area.right() - w);
    p.drawText(QRectF(left, l.panel[2].bottom() + 2, w + 1, fm.height()),
               Qt::AlignLeft | Qt::AlignTop, text);
  }
  // Period boundaries, light, through every panel; where they crowd closer
  // than a few pixels, one stands for its neighbours.
  p.setPen(QPen(boundary, u, Qt::DotLine));
  double last_bx = -1e9;
  for (int64_t b : s.boundaries) {
    double bx = l.x_of(b);
    if (bx - last_bx < 4 * u) continue;
    last_bx = bx;
    for (int panel = 0; panel < 3; panel++)
      p.drawLine(QPointF(bx, l.panel[panel].top()), QPointF(bx, l.panel[panel].bottom()));
  }

  // Tone-set names at their time lines, each with a tick down to the panels.
  for (const PlacedName& name : l.names) {
    double row_top = l.names_row.top() + name.row * fm.height();
    p.setPen(QPen(blend(style.panel, ink, 0.5), u));
    p.drawLine(QPointF(name.x, row_top + 2), QPointF(name.x, l.panel[0].top()));
    p.setPen(style.muted);
    p.drawText(QRectF(name.left, row_top, name.width + 2, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, name.text);
  }

  // Clipping, shaded over the level panel.
  for (const Stretch& c : s.clipping) {
    double x0 = l.x_of(c.from_ms), x1 = l.x_of(c.to_ms);
    if (x1 - x0 < 3) {  // a moment (a strike) still seen
      double middle = (x0 + x1) / 2;
      x0 = middle - 1.5;
      x1 = middle + 1.5;
    }
    p.fillRect(QRectF(x0, l.panel[2].top(), x1 - x0, l.panel[2].height()),
               QColor(230, 80, 80, 70));
  }

  // The summed level first, wide and dark, so that a voice that alone makes
  // the sum still shows its colour along it; then the voices; then full scale.
  {
    p.save();
    p.setClipRect(l.panel[PANEL_LEVEL]);
    QPolygonF sum;
    for (const SessionSample& sample : s.samples)
      sum << QPointF(l.x_of(sample.elapsed_ms), l.y_of(PANEL_LEVEL, shown_level(sample.sum)));
    QPen pen(style.sum, line_width * 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    draw_voice_curve(p, sum, pen);
    p.restore();
  }
  for (int panel = 0; panel < 3; panel++) draw_curves(p, l, s, panel, line_width);
  {
    double y = l.y_of(PANEL_LEVEL, 100);
    p.setPen(QPen(style.full_scale, 1.2 * u, Qt::DashLine));
    p.drawLine(QPointF(l.panel[PANEL_LEVEL].left(), y), QPointF(l.panel[PANEL_LEVEL].right(), y));
    QString text = QStringLiteral("100 %");
    double w = fm.horizontalAdvance(text);
    QRectF box(l.panel[PANEL_LEVEL].right() - w - 6, y + 2, w + 4, fm.height());
    // Under the line, unless a level runs there and the room above is free;
    // where neither is, the label goes without its white ground, which
    // would hide the level.
    QRectF above = box.translated(0, -box.height() - 4);
    bool covers = covers_a_level(l, s, box);
    if (covers && above.top() >= l.panel[PANEL_LEVEL].top() && !covers_a_level(l, s, above)) {
      box = above;
      covers = false;
    }
    if (box.bottom() <= l.panel[PANEL_LEVEL].bottom()) {
      if (!covers) p.fillRect(box, ground(200));
      p.setPen(style.full_scale);
      p.drawText(box, Qt::AlignCenter, text);
    }
  }

  draw_strikes(p, l, s, std::max(3.0, l.font_px * 0.35), style);

  // Frames and panel titles last, over the curves.
  for (int panel = 0; panel < 3; panel++) {
    const QRectF& r = l.panel[panel];
    p.setPen(QPen(frame, u));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    QString text = QString::fromLatin1(kPanelTitles[panel]);
    double w = fm.horizontalAdvance(text) + 8;
    QRectF box(r.left() + 1, r.top() + 1, w, fm.height() + 2);
    // The level scale keeps no room for its title: a level that runs under
    // it shows through.
    if (panel != PANEL_LEVEL || !covers_a_level(l, s, box))
      p.fillRect(box, ground(220));
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);
  }

  if (s.span.present_ms >= 0 && playhead_ms < 0) {
    // "now" on a day that follows the clock: where a run started now joins.
    double vx = l.x_of(s.span.present_ms);
    p.setPen(QPen(style.playhead, 1.2 * u, Qt::DashLine));
    for (int panel = 0; panel < 3; panel++)
      p.drawLine(QPointF(vx, l.panel[panel].top()), QPointF(vx, l.panel[panel].bottom()));
    QString text = QStringLiteral("now");
    double w = fm.horizontalAdvance(text);
    double left = std::min(vx + 3, l.panel[0].right() - w - 2);
    QRectF box(left - 1, l.panel[0].bottom() - fm.height() - 1, w + 2, fm.height());
    p.fillRect(box, ground(220));
    p.setPen(style.playhead);
    p.drawText(box, Qt::AlignCenter, text);
  }
  p.restore();
  if (playhead_ms >= 0) draw_playhead(p, l, playhead_ms, style);
}

void draw_playhead(QPainter& p, const PlotLayout& l, int64_t playhead_ms,
                   const PlotStyle& style) {
  if (playhead_ms < 0 || playhead_ms > l.length_ms) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  double x = l.x_of(playhead_ms);
  p.setPen(QPen(style.playhead, 2.0));
  for (int panel = 0; panel < 3; panel++)
    p.drawLine(QPointF(x, l.panel[panel].top()), QPointF(x, l.panel[panel].bottom()));
  // A small arrow on the top frame, found at a glance.
  double r = std::max(3.5, l.font_px * 0.4);
  double top = l.panel[0].top();
  p.setPen(Qt::NoPen);
  p.setBrush(style.playhead);
  p.drawPolygon(QPolygonF({QPointF(x - r, top - r * 1.4), QPointF(x + r, top - r * 1.4),
                           QPointF(x, top)}));
  p.restore();
}

QImage render_session_image(QSize size, const SessionSamples& session,
                            const QString& title) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(light_plot_style().background);
  QPainter painter(&image);
  draw_session(painter, QRectF(QPointF(0, 0), QSizeF(size)), session, title);
  painter.end();
  return image;
}

PlotFormat plot_format_of(const QString& path) {
  if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) return PlotFormat::kSvg;
  if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return PlotFormat::kPng;
  return PlotFormat::kNone;
}

namespace {

// The names the picture does not show whole, with their clock times, for
// the SVG's description: "Tone-sets not named in full: 10:05:00 long-name, ...".
QString names_not_whole(const SessionSamples& s, const PlotLayout& l) {
  std::vector<char> whole(s.labels.size(), 0);
  for (const PlacedName& name : l.names)
    if (name.text == name.full) whole[name.label] = 1;
  QStringList list;
  for (size_t k = 0; k < s.labels.size(); k++)
    if (!whole[k])
      list << clock_text(clock_of_elapsed(s.span, s.labels[k].elapsed_ms)) + ' ' +
                  QString::fromStdString(s.labels[k].name);
  if (list.isEmpty()) return QString();
  return QStringLiteral("Tone-sets not named in full: ") + list.join(QStringLiteral(", "));
}

// Gives each abbreviated name's text its full name as a <title>, which a
// browser shows under the pointer: text and title in a group of their own,
// as a title inside the text would be drawn as text by some renderers (Qt's
// among them).  The generator writes a text's content after " >"; the names
// are drawn in order, so each is the next such text.
QByteArray with_full_names(const QByteArray& svg, const PlotLayout& l) {
  QByteArray out;
  qsizetype from = 0;
  for (const PlacedName& name : l.names) {
    if (name.text == name.full) continue;
    QByteArray shown = " >" + name.text.toHtmlEscaped().toUtf8() + "</text>";
    qsizetype at = svg.indexOf(shown, from);
    if (at < 0) continue;
    qsizetype start = svg.lastIndexOf("<text", at);
    if (start < from) continue;
    qsizetype end = at + shown.size();
    out += svg.mid(from, start - from);
    out += "<g><title>" + name.full.toHtmlEscaped().toUtf8() + "</title>";
    out += svg.mid(start, end - start);
    out += "</g>";
    from = end;
  }
  out += svg.mid(from);
  return out;
}

}  // namespace

QByteArray encode_session_plot(PlotFormat format, QSize size,
                               const SessionSamples& session,
                               const QString& title) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (format == PlotFormat::kPng) {
    QImage image = render_session_image(size, session, title);
    image.save(&buffer, "PNG");
  } else if (format == PlotFormat::kSvg) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    // At 96 dots an inch a browser shows the file at its pixel size.
    svg.setResolution(96);
    svg.setTitle(title);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    PlotLayout layout = plot_layout(area, session);
    QString description = QStringLiteral("Beat, carrier and level of the session over time");
    QString missing = names_not_whole(session, layout);
    if (!missing.isEmpty()) description += QStringLiteral(". ") + missing;
    svg.setDescription(description);
    QPainter painter(&svg);
    painter.fillRect(area, light_plot_style().background);
    draw_session(painter, area, session, title);
    painter.end();
    buffer.close();
    return with_full_names(bytes, layout);
  }
  return bytes;
}

bool write_session_plot(const QString& path, QSize size,
                        const SessionSamples& session, const QString& title,
                        QString* error) {
  PlotFormat format = plot_format_of(path);
  if (format == PlotFormat::kNone) {
    *error = QStringLiteral("Expecting a .svg or .png filename: %1").arg(path);
    return false;
  }
  // QSaveFile writes beside the target and renames at commit: a failed
  // write (a full disk) leaves the old picture as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = QStringLiteral("Can't write plot file \"%1\": %2").arg(path, file.errorString());
    return false;
  }
  QByteArray bytes = encode_session_plot(format, size, session, title);
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    *error = QStringLiteral("Can't write plot file \"%1\": %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}
