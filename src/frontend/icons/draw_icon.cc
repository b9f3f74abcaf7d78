// Draws the application icon at every size the window system asks for and
// writes icons/trelvo-<size>.png.  The PNGs are committed; run this by hand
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
  return 0;
}
