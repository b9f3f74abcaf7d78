// The picture of a session, for people: three panels over one time axis
// (beat in Hz, carrier in Hz, level in %), a colour per voice kind (shades
// of it for several voices of one kind), bells as markers, the summed level against the 100 % line with clipping shaded, and
// the period boundaries with the tone-set names of the time lines.  One
// QPainter renderer serves every surface alike: an SVG file, a PNG file and
// the dialog's widget.
#ifndef TRELVO_PLOT_SESSION_PLOT_H_
#define TRELVO_PLOT_SESSION_PLOT_H_

#include <QtCore/QByteArray>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <vector>

#include "plot/session_samples.h"

class QPainter;

/// The three panels, top to bottom.
enum PlotPanel { PANEL_BEAT = 0, PANEL_CARRIER = 1, PANEL_LEVEL = 2 };

/// A tone-set name placed above the panels: its time line's x, and the row
/// (0 or 1), left edge and width of its text.  Where the whole name has no
/// room, text is its abbreviation ("long-na…") and full the name.
struct PlacedName {
  double x;
  int row;
  double left;
  double width;
  QString text;
  QString full;
  size_t label;  // its index in SessionSamples::labels
};

/// The ground, ink and line colours of a surface.  The voices keep their
/// kinds' colours on every style, so a kind looks the same everywhere.
struct PlotStyle {
  QColor background;   // around the panels
  QColor panel;        // inside them
  QColor grid, frame, boundary;
  QColor ink;          // values, title, legend
  QColor muted;        // the time-axis note, tone-set names
  QColor sum, full_scale, playhead;
  int max_font_px = 0;  // 0: the text grows with the picture (files)
};

/// The style of trelvo-plot's files: light, text growing with the size.
PlotStyle light_plot_style();

/// The style of a surface in this palette: the light style under a light
/// palette, the palette's own ground and text under a dark one; text
/// capped at 13 pixels, as a dialog's plot is read beside its controls.
PlotStyle plot_style_for(const QPalette& palette);

/// Where everything goes in a given area, and the scales of the panels.
struct PlotLayout {
  QRectF area;
  QRectF title_row;  // the title and the legend
  QRectF names_row;  // the tone-set names above the first panel, 1 or 2 rows
  QRectF panel[3];
  std::vector<PlacedName> names;  // whole or abbreviated; a name without
                                  // room for two letters is left out
  int names_left_out = 0;         // and counted, for the note that says so
  int font_px = 12;
  int64_t length_ms = 1;  // the time axis runs from 0 to this
  double low[3] = {};     // value at the bottom of each panel
  double high[3] = {};    // and at its top
  double step[3] = {};    // between the value ticks

  /// The x of an elapsed time; the y of a value in a panel.
  double x_of(int64_t elapsed_ms) const;
  double y_of(int panel, double value) const;
};

/// Lays out the plot of the session in the area (scales fitted to its
/// values; the level panel always reaches 100 %), text sized for the area
/// up to the style's cap.
PlotLayout plot_layout(const QRectF& area, const SessionSamples& session,
                       const PlotStyle& style = light_plot_style());

/// The elapsed time under x, held inside the span (0 to length_ms - 1):
/// what a click on the plot points at.
int64_t elapsed_at_x(const PlotLayout& layout, double x);

/// "demo.trv   00:00:00 to 00:01:40 (1:40)": what (a file's name) and the
/// stretch of the day drawn, the title of trelvo-plot's pictures.
QString session_title(const QString& what, const PlotSpan& span);

/// The colour of a voice of a type: its kind's colour for shade 0, lighter
/// and darker ones for the shades after it.  No kind is red: red is kept
/// for the 100 % line and the clipping shade.
QColor voice_colour(int32_t type, int shade);

/// The shade of a slot's voice in a sample: how many lower slots play its
/// kind at that moment.  A voice alone of its kind is shade 0 whichever slot
/// it is in, so pink noise keeps one colour across periods.
int voice_shade(const SessionSample& sample, int slot);

/// The light style's colours of the summed level, the 100 % line and the
/// playhead.
QColor sum_colour();
QColor full_scale_colour();
QColor playhead_colour();

/// Draws the whole plot into the area.  A playhead_ms of 0 or more draws
/// the playhead at that elapsed time (and leaves out the "now" mark).
void draw_session(QPainter& painter, const QRectF& area,
                  const SessionSamples& session, const QString& title,
                  int64_t playhead_ms = -1,
                  const PlotStyle& style = light_plot_style());

/// Draws only the playhead, over a plot that draw_session drew with the
/// same layout: a widget repaints this alone while the plot stays cached.
void draw_playhead(QPainter& painter, const PlotLayout& layout,
                   int64_t playhead_ms,
                   const PlotStyle& style = light_plot_style());

/// The plot as an image of the given size, on white.
QImage render_session_image(QSize size, const SessionSamples& session,
                            const QString& title);

/// The file formats of a plot, told by the name's ending (any case).
enum class PlotFormat { kNone, kSvg, kPng };
PlotFormat plot_format_of(const QString& path);

/// The whole file of the plot in the format (kSvg or kPng; empty for kNone).
/// Encoded in memory, so that the caller decides where and how it is written.
/// An abbreviated tone-set name carries its full name as the SVG <title> of
/// its text, and the description lists the names not shown whole.
QByteArray encode_session_plot(PlotFormat format, QSize size,
                               const SessionSamples& session,
                               const QString& title);

/// Writes the plot to path, as SVG or PNG by its ending, beside it first and
/// renamed into place once whole.  Returns false with *error set (the name
/// and the reason) when the file cannot be written or the name has another
/// ending; an existing file then stays as it was.
bool write_session_plot(const QString& path, QSize size,
                        const SessionSamples& session, const QString& title,
                        QString* error);

#endif  // TRELVO_PLOT_SESSION_PLOT_H_
