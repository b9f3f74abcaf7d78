#include "plot/session_plot.h"

#include <QtCore/QFile>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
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

bool is_tone(int32_t type) { return is_tone_voice(type); }

bool is_noise(int32_t type) {
  return type == VOICE_PINK || type == VOICE_SPIN || type == VOICE_MIX ||
         type == VOICE_WHITE || type == VOICE_BROWN;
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
  switch (panel) {
    case PANEL_BEAT:
      // An isochronic tone's pulse rate pulses alike either sign.
      if (v.type == VOICE_ISOCHRONIC) return shown(std::fabs(v.res));
      if (is_tone(v.type) || v.type == VOICE_SPIN) return shown(v.res);
      return std::nullopt;
    case PANEL_CARRIER:
      if (is_tone(v.type)) return shown(v.carr);
      return std::nullopt;
    default:
      if (v.type == VOICE_OFF || v.type == VOICE_BELL) return std::nullopt;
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

// Strokes a curve.  A raster painter fills a wide line's outline scanline
// by scanline, so a curve that zigzags through every pixel column (thousands
// of short periods) costs it the square of its length; drawn in short pieces
// that meet with round ends it looks the same and costs a straight line's.
void draw_curve(QPainter& p, const QPolygonF& curve) {
  constexpr int PIECE = 32;
  double columns = curve.size() > 1 ? curve.back().x() - curve.front().x() + 1 : 1;
  if (curve.size() <= PIECE || curve.size() < columns) {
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

QPen slot_pen(int slot, int32_t type, double width) {
  QPen pen(slot_colour(slot), width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  if (is_noise(type)) pen.setDashPattern({4, 2.5});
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
    auto flush = [&] {
      if (line.size() >= 2) {
        p.setPen(slot_pen(slot, type, width));
        draw_curve(p, simplified(line));
      } else if (line.size() == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(slot_colour(slot));
        p.drawEllipse(line[0], width, width);
        p.setBrush(Qt::NoBrush);
      }
      line.clear();
    };
    for (const SessionSample& sample : s.samples) {
      std::optional<double> v = panel_value(panel, sample, slot);
      int32_t t = sample.voice[slot].type;
      if (!v || t != type) flush();
      type = t;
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

void draw_strikes(QPainter& p, const PlotLayout& l, const SessionSamples& s,
                  double r) {
  for (const BellStrike& b : s.strikes) {
    double x = l.x_of(b.elapsed_ms);
    p.setPen(QPen(slot_colour(b.slot).darker(130), 1));
    p.setBrush(slot_colour(b.slot));
    std::optional<double> freq = shown(b.freq);
    if (freq && *freq >= l.low[PANEL_CARRIER] && *freq <= l.high[PANEL_CARRIER])
      p.drawPolygon(bell_marker(QPointF(x, l.y_of(PANEL_CARRIER, *freq)), r));
    p.drawPolygon(bell_marker(QPointF(x, l.y_of(PANEL_LEVEL, shown_level(b.level))), r));
    if (passes_full_scale(b.sum)) {
      // A strike that takes the sum past full scale clips for a moment.
      p.setPen(QPen(QColor(200, 30, 30), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(x, l.y_of(PANEL_LEVEL, shown_level(b.sum))), r, r);
    }
  }
}

QString kinds_text(const std::vector<int32_t>& kinds) {
  QStringList names;
  for (int32_t t : kinds) names << QString::fromStdString(voice_kind_name(t));
  return names.join(QStringLiteral(", "));
}

struct LegendItem {
  QString text;
  std::function<void(QPainter&, QRectF)> swatch;
};

// One item per distinct list of kinds: slots that play the same kinds share
// an item whose swatch shows each slot's colour, so that sixteen binaural
// voices leave the row room for the sum and the clipping shade.
std::vector<LegendItem> legend_items(const SessionSamples& s, double width) {
  std::vector<LegendItem> items;
  std::vector<QString> texts;
  std::vector<std::vector<int>> members;
  for (int slot = 0; slot < VOICE_COUNT; slot++) {
    if (s.kinds[slot].empty()) continue;
    QString text = kinds_text(s.kinds[slot]);
    auto found = std::find(texts.begin(), texts.end(), text);
    if (found == texts.end()) {
      texts.push_back(text);
      members.push_back({slot});
    } else {
      members[found - texts.begin()].push_back(slot);
    }
  }
  for (size_t k = 0; k < texts.size(); k++) {
    const std::vector<int> group = members[k];
    int32_t first = s.kinds[group.front()].front();
    QString text = texts[k];
    if (group.size() > 1) text += QStringLiteral(" \u00d7") + QString::number(group.size());
    items.push_back(LegendItem{text, [group, first, width](QPainter& p, QRectF r) {
      // Side by side, a share of the swatch for each slot (at most six).
      int shown = std::min<int>(group.size(), 6);
      double w = r.width() / shown;
      for (int g = 0; g < shown; g++) {
        int slot = group[g];
        QRectF part(r.left() + g * w, r.top(), w, r.height());
        if (first == VOICE_BELL) {
          p.setPen(QPen(slot_colour(slot).darker(130), 1));
          p.setBrush(slot_colour(slot));
          double h = std::min(r.height() * 0.3, w * 0.45);
          p.drawPolygon(bell_marker(QPointF(part.center().x(), part.center().y() + h), h));
          continue;
        }
        QPen pen = slot_pen(slot, first, width + 0.4);
        if (shown > 1) pen.setDashPattern(QVector<qreal>{});  // too short for dashes
        p.setPen(pen);
        p.drawLine(QPointF(part.left(), part.center().y()),
                   QPointF(part.right(), part.center().y()));
      }
    }});
  }
  items.push_back(LegendItem{QStringLiteral("sum"), [width](QPainter& p, QRectF r) {
                               p.setPen(QPen(sum_colour(), width * 1.8));
                               p.drawLine(QPointF(r.left(), r.center().y()),
                                          QPointF(r.right(), r.center().y()));
                             }});
  if (!s.clipping.empty())
    items.push_back(LegendItem{QStringLiteral("clipping"), [](QPainter& p, QRectF r) {
                                 p.setPen(Qt::NoPen);
                                 p.setBrush(QColor(230, 80, 80, 90));
                                 p.drawRect(r.adjusted(2, 1, -2, -1));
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

QColor slot_colour(int slot) {
  static const QRgb colours[VOICE_COUNT] = {
      0x1f77b4, 0xff7f0e, 0x2ca02c, 0x9467bd, 0x8c564b, 0xe377c2,
      0x17becf, 0xbcbd22, 0x393b79, 0x637939, 0x8c6d31, 0x7b4173,
      0x3182bd, 0x31a354, 0x756bb1, 0x9c9ede};
  return QColor(colours[((slot % VOICE_COUNT) + VOICE_COUNT) % VOICE_COUNT]);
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

QColor sum_colour() { return QColor(40, 40, 40); }
QColor full_scale_colour() { return QColor(200, 30, 30); }
QColor playhead_colour() { return QColor(0, 0, 0); }

double PlotLayout::x_of(int64_t elapsed_ms) const {
  const QRectF& r = panel[0];
  return r.left() + r.width() * static_cast<double>(elapsed_ms) /
                        static_cast<double>(length_ms);
}

double PlotLayout::y_of(int p, double value) const {
  const QRectF& r = panel[p];
  return r.bottom() - r.height() * (value - low[p]) / (high[p] - low[p]);
}

PlotLayout plot_layout(const QRectF& area, const SessionSamples& s) {
  PlotLayout l;
  l.area = area;
  l.length_ms = std::max<int64_t>(s.span.length_ms, 1);
  l.font_px = static_cast<int>(std::clamp(area.height() / 48.0, 9.0, 13.0));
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
  // of second-row text and the other way round.
  double row_end[2] = {-1e9, -1e9};
  double last_tick[2] = {-1e9, -1e9};
  int rows = 1;
  for (const PlotLabel& label : s.labels) {
    double x = left + width * static_cast<double>(label.elapsed_ms) /
                          static_cast<double>(l.length_ms);
    QString text = QString::fromStdString(label.name);
    double w = fm.horizontalAdvance(text);
    double at = std::min(x + 4, left + width - w);
    double gap = line * 0.35;
    int row = -1;
    if (at >= row_end[0] + gap && x >= row_end[1] + 2)
      row = 0;
    else if (at >= row_end[1] + gap && at >= last_tick[0] + 2)
      row = 1;
    if (row < 0 || at < left - 4) continue;
    row_end[row] = at + w;
    last_tick[row] = x;
    rows = std::max(rows, row + 1);
    l.names.push_back(PlacedName{x, row, at, w, text});
  }

  l.title_row = QRectF(area.left() + pad, area.top() + pad * 0.5,
                       area.width() - 2 * pad, line * 1.3);
  l.names_row = QRectF(left, l.title_row.bottom() + pad * 0.5, width, line * rows);
  double top = l.names_row.bottom() + 2;
  double bottom = area.bottom() - line * 1.4 - pad * 0.5;
  double gap = pad * 1.2;
  h = (bottom - top - 2 * gap) / 3;
  for (int panel = 0; panel < 3; panel++)
    l.panel[panel] = QRectF(left, top + panel * (h + gap), width, h);
  return l;
}

void draw_session(QPainter& p, const QRectF& area, const SessionSamples& s,
                  const QString& title, int64_t playhead_ms) {
  PlotLayout l = plot_layout(area, s);
  QFont font = plot_font(l.font_px);
  QFontMetricsF fm(font);
  const double line_width = l.area.height() >= 400 ? 1.6 : 1.2;
  const QColor grid(232, 232, 232), frame(170, 170, 170), ink(50, 50, 50),
      boundary(200, 200, 200);

  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setFont(font);

  // Title, then the legend to its right; a title too long for both is cut
  // short (down to half the row) so the legend keeps its room.
  std::vector<LegendItem> items = legend_items(s, line_width);
  double swatch = fm.height() * 1.4;
  double legend_width = 0;
  for (const LegendItem& item : items)
    legend_width += swatch + 4 + fm.horizontalAdvance(item.text) + fm.height();
  p.setPen(ink);
  p.setFont(plot_font(l.font_px, true));
  QFontMetricsF bold(p.font());
  double title_room = std::max(l.title_row.width() - legend_width - fm.height(),
                               l.title_row.width() * 0.5);
  QString shown_title = bold.elidedText(title, Qt::ElideRight, title_room);
  p.drawText(l.title_row, Qt::AlignLeft | Qt::AlignVCenter, shown_title);
  double x = l.title_row.left() + bold.horizontalAdvance(shown_title) + fm.height();
  p.setFont(font);
  // Which time the axis counts, where the legend leaves room for it.
  QString axis = s.span.follows_clock        ? QStringLiteral("time axis: clock, hh:mm")
                 : s.span.length_ms < 3600000 ? QStringLiteral("time axis: elapsed, mm:ss")
                                              : QStringLiteral("time axis: elapsed, h:mm");
  double axis_width = fm.horizontalAdvance(axis) + fm.height() * 1.5;
  if (x + axis_width + legend_width <= l.title_row.right()) {
    p.setPen(QColor(120, 120, 120));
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
    p.fillRect(r, Qt::white);
    double first = std::ceil(l.low[panel] / l.step[panel] - 1e-6) * l.step[panel];
    for (double v = first; v <= l.high[panel] + l.step[panel] * 1e-6;
         v += l.step[panel]) {
      double y = l.y_of(panel, v);
      p.setPen(QPen(grid, 1));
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
      p.setPen(QPen(grid, 1));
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
  p.setPen(QPen(boundary, 1, Qt::DotLine));
  double last_bx = -1e9;
  for (int64_t b : s.boundaries) {
    double bx = l.x_of(b);
    if (bx - last_bx < 4) continue;
    last_bx = bx;
    for (int panel = 0; panel < 3; panel++)
      p.drawLine(QPointF(bx, l.panel[panel].top()), QPointF(bx, l.panel[panel].bottom()));
  }

  // Tone-set names at their time lines, each with a tick down to the panels.
  for (const PlacedName& name : l.names) {
    double row_top = l.names_row.top() + name.row * fm.height();
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawLine(QPointF(name.x, row_top + 2), QPointF(name.x, l.panel[0].top()));
    p.setPen(QColor(90, 90, 90));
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
    QPen pen(sum_colour(), line_width * 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    draw_curve(p, simplified(sum));
    p.restore();
  }
  for (int panel = 0; panel < 3; panel++) draw_curves(p, l, s, panel, line_width);
  {
    double y = l.y_of(PANEL_LEVEL, 100);
    p.setPen(QPen(full_scale_colour(), 1.2, Qt::DashLine));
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
      if (!covers) p.fillRect(box, QColor(255, 255, 255, 200));
      p.setPen(full_scale_colour());
      p.drawText(box, Qt::AlignCenter, text);
    }
  }

  draw_strikes(p, l, s, std::max(3.0, l.font_px * 0.35));

  // Frames and panel titles last, over the curves.
  for (int panel = 0; panel < 3; panel++) {
    const QRectF& r = l.panel[panel];
    p.setPen(QPen(frame, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    QString text = QString::fromLatin1(kPanelTitles[panel]);
    double w = fm.horizontalAdvance(text) + 8;
    QRectF box(r.left() + 1, r.top() + 1, w, fm.height() + 2);
    // The level scale keeps no room for its title: a level that runs under
    // it shows through.
    if (panel != PANEL_LEVEL || !covers_a_level(l, s, box))
      p.fillRect(box, QColor(255, 255, 255, 220));
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);
  }

  if (s.span.present_ms >= 0 && playhead_ms < 0) {
    // "now" on a day that follows the clock: where a run started now joins.
    double vx = l.x_of(s.span.present_ms);
    p.setPen(QPen(playhead_colour(), 1.2, Qt::DashLine));
    for (int panel = 0; panel < 3; panel++)
      p.drawLine(QPointF(vx, l.panel[panel].top()), QPointF(vx, l.panel[panel].bottom()));
    QString text = QStringLiteral("now");
    double w = fm.horizontalAdvance(text);
    double left = std::min(vx + 3, l.panel[0].right() - w - 2);
    QRectF box(left - 1, l.panel[0].bottom() - fm.height() - 1, w + 2, fm.height());
    p.fillRect(box, QColor(255, 255, 255, 220));
    p.setPen(playhead_colour());
    p.drawText(box, Qt::AlignCenter, text);
  }
  p.restore();
  if (playhead_ms >= 0) draw_playhead(p, l, playhead_ms);
}

void draw_playhead(QPainter& p, const PlotLayout& l, int64_t playhead_ms) {
  if (playhead_ms < 0 || playhead_ms > l.length_ms) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  double x = l.x_of(playhead_ms);
  p.setPen(QPen(playhead_colour(), 2.0));
  for (int panel = 0; panel < 3; panel++)
    p.drawLine(QPointF(x, l.panel[panel].top()), QPointF(x, l.panel[panel].bottom()));
  // A small arrow on the top frame, found at a glance.
  double r = std::max(3.5, l.font_px * 0.4);
  double top = l.panel[0].top();
  p.setPen(Qt::NoPen);
  p.setBrush(playhead_colour());
  p.drawPolygon(QPolygonF({QPointF(x - r, top - r * 1.4), QPointF(x + r, top - r * 1.4),
                           QPointF(x, top)}));
  p.restore();
}

QImage render_session_image(QSize size, const SessionSamples& session,
                            const QString& title) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(250, 250, 250));
  QPainter painter(&image);
  draw_session(painter, QRectF(QPointF(0, 0), QSizeF(size)), session, title);
  painter.end();
  return image;
}

bool write_session_plot(const QString& path, QSize size,
                        const SessionSamples& session, const QString& title,
                        QString* error) {
  if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
    QImage image = render_session_image(size, session, title);
    if (!image.save(path, "PNG")) {
      *error = QStringLiteral("Can't write plot file: %1").arg(path);
      return false;
    }
    return true;
  }
  if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    *error = QStringLiteral("Expecting a .svg or .png filename: %1").arg(path);
    return false;
  }
  {
    // QSvgGenerator reports no failure to open: find out first.
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      *error = QStringLiteral("Can't write plot file: %1").arg(path);
      return false;
    }
  }
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(size);
  svg.setViewBox(QRect(QPoint(0, 0), size));
  // At 96 dots an inch a browser shows the file at its pixel size.
  svg.setResolution(96);
  svg.setTitle(title);
  svg.setDescription(QStringLiteral("Beat, carrier and level of the session over time"));
  QPainter painter(&svg);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), QColor(250, 250, 250));
  draw_session(painter, QRectF(QPointF(0, 0), QSizeF(size)), session, title);
  painter.end();
  return true;
}
