// Draws the application icon at every size the window system asks for and
// writes icons/trelvo-<size>.png, and the same drawing as icons/trelvo.svg for
// the desktop's scalable icon.  The files are committed; run this by hand
// (build target trelvo-draw-icon) only after changing the drawing.
//
// The picture: two sine waves of slightly different frequency, one per ear,
// drifting in and out of phase over a dark rounded square.
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

QPainterPath wave_path(double size, double cycles, double phase, double amp) {
  QPainterPath path;
  const double left = size * 0.16, right = size * 0.84;
  const int steps = 96;
  for (int i = 0; i <= steps; ++i) {
    double t = static_cast<double>(i) / steps;
    double x = left + (right - left) * t;
    double y = size * 0.5 - amp * size * std::sin(2 * M_PI * cycles * t + phase);
    if (i == 0) path.moveTo(x, y); else path.lineTo(x, y);
  }
  return path;
}

QImage draw_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QRectF body(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
  QLinearGradient shade(body.topLeft(), body.bottomRight());
  shade.setColorAt(0, QColor(0x1d, 0x2b, 0x53));
  shade.setColorAt(1, QColor(0x0b, 0x10, 0x24));
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRoundedRect(body, s * 0.2, s * 0.2);

  // Thicker strokes at small sizes so the waves survive 16 x 16.
  const double stroke = size <= 16 ? 1.6 : s * 0.065;
  QPen left_ear(QColor(0x4d, 0xd0, 0xe1), stroke, Qt::SolidLine, Qt::RoundCap);
  QPen right_ear(QColor(0xf0, 0x62, 0x92), stroke, Qt::SolidLine, Qt::RoundCap);
  p.setBrush(Qt::NoBrush);
  p.setPen(right_ear);
  p.drawPath(wave_path(s, 2.5, 0.0, 0.2));
  p.setPen(left_ear);
  p.drawPath(wave_path(s, 2.0, 0.0, 0.2));
  return image;
}

// The drawing of draw_icon at its large-size stroke, as SVG: the waves are
// the same polylines, so the scalable icon matches the PNGs.
bool write_svg(const QString& path) {
  const double s = 256;
  std::FILE* out = std::fopen(path.toLocal8Bit().constData(), "w");
  if (out == nullptr) return false;
  auto polyline = [&](const QPainterPath& wave, const char* colour) {
    std::fprintf(out, "  <polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\" "
                      "stroke-linecap=\"round\" stroke-linejoin=\"round\"\n    points=\"",
                 colour, s * 0.065);
    for (int i = 0; i < wave.elementCount(); ++i) {
      QPointF point = wave.elementAt(i);
      std::fprintf(out, "%s%.2f,%.2f", i == 0 ? "" : (i % 6 == 0 ? "\n      " : " "),
                   point.x(), point.y());
    }
    std::fprintf(out, "\"/>\n");
  };
  std::fprintf(out,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
               "viewBox=\"0 0 256 256\">\n"
               "  <defs>\n"
               "    <linearGradient id=\"shade\" gradientUnits=\"userSpaceOnUse\" "
               "x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\">\n"
               "      <stop offset=\"0\" stop-color=\"#1d2b53\"/>\n"
               "      <stop offset=\"1\" stop-color=\"#0b1024\"/>\n"
               "    </linearGradient>\n"
               "  </defs>\n"
               "  <rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
               "rx=\"%.2f\" fill=\"url(#shade)\"/>\n",
               s * 0.03, s * 0.03, s * 0.97, s * 0.97,
               s * 0.03, s * 0.03, s * 0.94, s * 0.94, s * 0.2);
  polyline(wave_path(s, 2.5, 0.0, 0.2), "#f06292");
  polyline(wave_path(s, 2.0, 0.0, 0.2), "#4dd0e1");
  std::fprintf(out, "</svg>\n");
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const char* dir = argc > 1 ? argv[1] : ".";
  for (int size : {16, 32, 48, 64, 128, 256}) {
    QString path = QString("%1/trelvo-%2.png").arg(dir).arg(size);
    if (!draw_icon(size).save(path)) {
      std::fprintf(stderr, "Can't write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  QString svg = QString("%1/trelvo.svg").arg(dir);
  if (!write_svg(svg)) {
    std::fprintf(stderr, "Can't write %s\n", svg.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
