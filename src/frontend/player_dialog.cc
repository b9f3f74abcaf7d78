#include "frontend/player_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStyle>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "engine/playback_gain.h"
#include "engine/session_title.h"
#include "frontend/engine_clock_probe.h"
#include "frontend/log_hand_over.h"
#include "frontend/mpris/mpris.h"
#include "frontend/notify.h"
#include "frontend/sessions.h"
#include "frontend/text_editor.h"
#include "frontend/worker.h"
#include "platform/sleep_inhibitor.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "plot/session_plot.h"
#include "plot/session_plot_widget.h"

namespace {

// The dialog shows a fatal message in a box; there is no key to wait for.
void no_wait_for_key() {}

/// Dialog units, as the window layout was first drawn in: a quarter of the
// average character width across, an eighth of the line height down.  Sizing
// by them keeps the proportions whatever the desktop font.
struct DialogUnits {
  int base_x;
  int base_y;
  int x(int units) const { return (units * base_x + 2) / 4; }
  int y(int units) const { return (units * base_y + 4) / 8; }
};

DialogUnits dialog_units(const QFont& font) {
  QFontMetrics metrics(font);
  const QString letters = QStringLiteral(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {(metrics.horizontalAdvance(letters) / 26 + 1) / 2, metrics.height()};
}

// The dialog's side of the log hand-over, which knows it only as a receiver.
void take_log_line(QObject* receiver, const char* line) {
  static_cast<PlayerDialog*>(receiver)->on_engine_line(QString::fromLocal8Bit(line));
}

void hear_worker_ended(QObject* receiver, uint64_t run_id) {
  static_cast<PlayerDialog*>(receiver)->on_worker_ended(run_id);
}

// On the worker, once the file is read: the plot of the run, sent without
// waiting (the worker's lines, handed over after it, arrive after it).
void send_picture(uint64_t run_id) {
  auto picture = std::make_shared<const RunPicture>(picture_of_run(clock_ms_of_day()));
  post_from_worker([run_id, picture](QObject* receiver) {
    static_cast<PlayerDialog*>(receiver)->on_sequence_read(run_id, *picture);
  });
}

QString without_line_end(const QString& line) {
  QString shown = line;
  while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
    shown.chop(1);
  return shown;
}

// A line as the log keeps it: cut at LOG_LINE_SHOWN_MAX characters, since
// an unwrapped line costs the view its whole width to lay out and a copy in
// log_text; the log is for reading, and nobody reads a megabyte across.
QString kept_line(const QString& line) {
  const QString text = without_line_end(line);
  if (text.size() <= LOG_LINE_SHOWN_MAX) return line;
  return text.left(LOG_LINE_SHOWN_MAX) + QChar(0x2026) + QStringLiteral("\r\n");
}

int64_t steady_now_ms() {
  static QElapsedTimer since_start;
  if (!since_start.isValid()) since_start.start();
  return since_start.elapsed();
}

// "23:10", or "1:02:03" from an hour up: the sleep timer's time left.
QString countdown_text(int64_t ms) {
  const int64_t seconds = (ms + 999) / 1000;
  if (seconds >= 3600)
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The desktop mixer's volume reaches the dialog from the sound server's
// thread; this is who to tell, on the dialog's own thread.
QPointer<PlayerDialog> volume_listener_dialog;

void hear_mixer_volume(double volume) {
  QPointer<PlayerDialog> dialog = volume_listener_dialog;
  if (!dialog) return;
  QMetaObject::invokeMethod(
      dialog.data(),
      [dialog, volume] {
        if (dialog && dialog->volume_slider)
          dialog->volume_slider->setValue(static_cast<int>(std::lround(volume * 100)));
      },
      Qt::QueuedConnection);
}

// The first local .trv file among the dragged items, or "".
QString dropped_sequence(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return QString();
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.endsWith(QStringLiteral(".trv"), Qt::CaseInsensitive)) return path;
  }
  return QString();
}

QString clock_text(int32_t clock_ms) {
  const int seconds = clock_ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

const char* const kFromStartKey = "play_from_start";
const char* const kSizeKey = "window_size";
const char* const kVolumeKey = "volume";
const char* const kAllowSleepKey = "allow_sleep";
const char* const kSleepFadeKey = "sleep_fade_s";
const char* const kRecentKey = "recent_files";

QVariant remembered(const char* key, const QVariant& otherwise) {
  return player_settings()->value(QString::fromLatin1(key), otherwise);
}

void remember(const char* key, const QVariant& value) {
  player_settings()->setValue(QString::fromLatin1(key), value);
}

}  // namespace

// The icons are compiled into the static frontend library, where nothing
// refers to the resource's own initialiser; register it by hand, once.
static void register_icon_resources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(frontend);
    return true;
  }();
  (void)registered;
}

QIcon load_app_icon() {
  register_icon_resources();
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/trelvo/trelvo-%1.png").arg(size),
                 QSize(size, size));
  return icon;
}

QFont log_font() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(font).fixedPitch()) {
    // The desktop's "fixed" font came out proportional (the offscreen
    // platform does this where the Noto fonts are installed): name fixed
    // families outright, then the generic one.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"),
                      QStringLiteral("Noto Sans Mono"),
                      QStringLiteral("monospace")});
  }
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

std::unique_ptr<QSettings> player_settings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat,
                                     QSettings::UserScope,
                                     QStringLiteral("trelvo"),
                                     QStringLiteral("trelvo-gui"));
}

PlayerDialog::PlayerDialog(QWidget* parent)
    : QDialog(parent), player(make_port()) {
  setWindowTitle(QStringLiteral("zevovidu"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  setAcceptDrops(true);
  icon = load_app_icon();
  setWindowIcon(icon);
  now_ms = steady_now_ms;
  ask_minutes = [](QWidget* parent) {
    bool ok = false;
    const int minutes = QInputDialog::getInt(
        parent, QStringLiteral("Stop after"), QStringLiteral("Stop after (minutes):"),
        120, 1, 24 * 60, 5, &ok);
    return ok ? minutes : 0;
  };
  open_in_editor = open_in_text_editor;
  build_layout();
  add_shortcuts();

  connect(open_button, &QPushButton::clicked, this, &PlayerDialog::on_open);
  connect(play_button, &QPushButton::clicked, this, [this] {
    // Play again after the end or a stop: the same file, no chooser.
    if (player.path().isEmpty())
      on_open();
    else if (!exiting_)
      player.play();
  });
  connect(pause_button, &QPushButton::clicked, this,
          [this] { if (!exiting_) player.toggle_pause(); });
  connect(stop_button, &QPushButton::clicked, this, &PlayerDialog::on_stop);
  connect(reload_button, &QPushButton::clicked, this,
          [this] { if (!exiting_) player.reload(); });
  connect(edit_button, &QPushButton::clicked, this, &PlayerDialog::on_edit);
  connect(exit_button, &QPushButton::clicked, this, &PlayerDialog::on_exit);
  connect(from_start_box, &QCheckBox::toggled, this, [this](bool on) {
    remember(kFromStartKey, on);
    player.set_from_start(on);
  });
  connect(allow_sleep_box, &QCheckBox::toggled, this, [](bool on) {
    remember(kAllowSleepKey, on);
    set_sleep_allowed(on);
  });
  connect(volume_slider, &QSlider::valueChanged, this, [this](int percent) {
    remember(kVolumeKey, percent);
    player.set_volume(percent / 100.0);
  });
  connect(sleep_box, qOverload<int>(&QComboBox::activated), this,
          &PlayerDialog::on_sleep_choice);
  connect(sleep_fade_box, qOverload<int>(&QSpinBox::valueChanged), this,
          [](int seconds) { remember(kSleepFadeKey, seconds); });

  clock_timer_ = new QTimer(this);
  clock_timer_->setInterval(CLOCK_TICK_MS);
  connect(clock_timer_, &QTimer::timeout, this, [this] {
    player.tick();
    follow_engine_clock();
  });
  file_watcher = new QFileSystemWatcher(this);
  reload_timer_ = new QTimer(this);
  reload_timer_->setSingleShot(true);
  reload_timer_->setInterval(300);
  connect(file_watcher, &QFileSystemWatcher::fileChanged, this,
          [this] { reload_timer_->start(); });
  connect(reload_timer_, &QTimer::timeout, this, &PlayerDialog::on_file_changed);

  // The session's first "##" comment, or its file name: what the desktop's
  // media controls, the sleep inhibitor and the notice show.
  // Read once per file: remote controls ask for it with every snapshot.
  player.title = [this, path = std::string(), title = QString()]() mutable {
    if (path != sequence_path || title.isEmpty()) {
      path = sequence_path;
      title = QString::fromLocal8Bit(session_title(path.c_str()).c_str());
    }
    return title;
  };
  player.view_changed = [this] { player_changed(); };
  player.view_seeked = [this](int64_t to) {
    // The playhead and the line go there at once, before the new run has
    // played its first block.
    if (!has_picture) return;
    last_clock = clock_of_elapsed(picture.session.span, to);
    plot->set_playhead(to);
    show_state(state_);
  };
  // A session that ended by itself says so on the desktop, unless this
  // window has the focus (notify_session_ended looks).
  player.on_session_ended = [](const QString& title) { notify_session_ended(title); };

  volume_listener_dialog = this;
  set_playback_volume_listener(hear_mixer_volume);
  set_sleep_allowed(allow_sleep_box->isChecked());
  player.set_from_start(from_start_box->isChecked());
  player.set_volume(volume_slider->value() / 100.0);

  set_dialog_instance({this, take_log_line, hear_worker_ended});
  // A worker abandoned by an earlier dialog may still wake up and run on: it
  // must go on seeing the stop request, and the sink and key function it
  // reads must not be written under it.  Both are already ours then.
  if (!worker_running()) {
    stop_event_reset();
    set_text_sink(dialog_text_sink);
    set_fatal_wait_for_key(no_wait_for_key);
  }
  update_buttons();
}

PlayerDialog::~PlayerDialog() {
  set_playback_volume_listener(nullptr);
  release_sleep();
  // An abandoned worker keeps the dialog's sink, which drops its lines now
  // that nobody takes them, and the key function that does not wait: were it
  // to wait for a key on standard input, it could hold the engine forever.
  if (stop_worker_for_exit(STOP_WAIT_MS)) {
    set_text_sink(nullptr);
    set_fatal_wait_for_key(nullptr);
  }
}

PlayerPort PlayerDialog::make_port() {
  PlayerPort port;
  port.start = [this](const RunPlan& plan) { return start_run(plan); };
  port.stop = [this](int fade_ms, HaltReason why) {
    last_stop_ = stop_run(fade_ms, why);
    return last_stop_ != Stopped::kStuck;
  };
  port.engine_clock = [] { return probed_engine_clock(); };
  port.log = [this](const QString& line) { on_log_text(line + QStringLiteral("\r\n")); };
  port.now_ms = [this] { return now_ms ? now_ms() : steady_now_ms(); };
  port.raise = [this] {
    showNormal();
    raise();
    activateWindow();
  };
  port.quit = [this] { on_exit(); };
  return port;
}

namespace {

// Open TRV and Exit keep the width they were first drawn with; the player's
// own buttons take what their text needs, so that the window stays as narrow
// as its log (LOG_COLUMNS) makes it.
QPushButton* make_button(QWidget* parent, const QString& text, const QString& tip,
                         const DialogUnits& du, int width_units = 0) {
  auto* button = new QPushButton(text, parent);
  button->setToolTip(tip);
  // The style's own minimum (80 px in most) would make a row of nine wider
  // than the log; the text and a margin are what a button needs.
  const int text_width = button->fontMetrics().horizontalAdvance(
                             QString(text).remove(QLatin1Char('&'))) +
                         du.x(10);
  button->setMinimumSize(std::max(du.x(width_units), text_width), du.y(14));
  return button;
}

}  // namespace

void PlayerDialog::build_layout() {
  const DialogUnits du = dialog_units(font());

  open_button = make_button(this, QStringLiteral("&Open TRV"),
                            QStringLiteral("Choose a sequence file and play it (Ctrl+O)"), du, 50);
  play_button = make_button(this, QStringLiteral("&Play"),
                            QStringLiteral("Play the file again from its start (Return)"), du);
  pause_button = make_button(this, QStringLiteral("P&ause"),
                             QStringLiteral("Pause, or resume where it was paused (Space)"), du);
  stop_button = make_button(this, QStringLiteral("S&top"),
                            QStringLiteral("Fade out and stop the sound"), du);
  reload_button = make_button(this, QStringLiteral("&Reload"),
                              QStringLiteral("Read the file again and play on (F5)"), du);
  edit_button = make_button(this, QStringLiteral("&Edit"),
                            QStringLiteral("Open the file in the desktop's text editor"), du);
  sessions_button = make_button(this, QStringLiteral("Sess&ions"),
                                QStringLiteral("Play one of the ready sessions"), du);
  recent_button = make_button(this, QStringLiteral("Re&cent"),
                              QStringLiteral("Play one of the last files played"), du);
  exit_button = make_button(this, QStringLiteral("E&xit"),
                            QStringLiteral("Stop the sound and close trelvo (Ctrl+Q)"), du, 50);
  sessions_menu = new QMenu(this);
  recent_menu = new QMenu(this);
  sessions_button->setMenu(sessions_menu);
  recent_button->setMenu(recent_menu);
  // Room for the menu's arrow.
  for (QPushButton* button : {sessions_button, recent_button})
    button->setMinimumWidth(button->minimumWidth() + du.x(10));
  connect(sessions_menu, &QMenu::aboutToShow, this, &PlayerDialog::fill_sessions_menu);
  connect(recent_menu, &QMenu::aboutToShow, this, &PlayerDialog::fill_recent_menu);
  // Return plays when the focus is on no other button.
  for (QPushButton* button : {open_button, play_button, pause_button, stop_button,
                              reload_button, edit_button, exit_button})
    button->setAutoDefault(true);
  play_button->setDefault(true);

  from_start_box = new QCheckBox(QStringLiteral("Play from the &start"), this);
  from_start_box->setToolTip(QStringLiteral(
      "Play the file from its first tone-set to its end instead of "
      "following the time of day"));
  from_start_box->setChecked(remembered(kFromStartKey, false).toBool());
  allow_sleep_box = new QCheckBox(QStringLiteral("Allow s&leep"), this);
  allow_sleep_box->setToolTip(QStringLiteral(
      "Let the computer sleep while a session plays (it is kept awake otherwise)"));
  allow_sleep_box->setChecked(remembered(kAllowSleepKey, false).toBool());

  auto* volume_label = new QLabel(QStringLiteral("&Volume"), this);
  volume_slider = new QSlider(Qt::Horizontal, this);
  volume_slider->setRange(0, 100);
  volume_slider->setPageStep(10);
  volume_slider->setValue(std::clamp(remembered(kVolumeKey, 100).toInt(), 0, 100));
  volume_slider->setMinimumWidth(du.x(30));
  volume_slider->setToolTip(QStringLiteral("Playback volume, 0 to 100 % (the mute key mutes)"));
  volume_label->setBuddy(volume_slider);

  auto* sleep_label = new QLabel(QStringLiteral("Stop a&fter"), this);
  sleep_box = new QComboBox(this);
  sleep_box->addItem(QStringLiteral("none"), 0);
  for (int minutes : SLEEP_TIMER_CHOICES)
    if (minutes > 0) sleep_box->addItem(QStringLiteral("%1 min").arg(minutes), minutes);
  sleep_box->addItem(QStringLiteral("custom…"), -1);
  sleep_box->setToolTip(QStringLiteral(
      "Fade out and stop the sound this long from now (a sleep timer)"));
  sleep_label->setBuddy(sleep_box);
  auto* fade_label = new QLabel(QStringLiteral("fa&de"), this);
  sleep_fade_box = new QSpinBox(this);
  sleep_fade_box->setRange(0, 600);
  sleep_fade_box->setSuffix(QStringLiteral(" s"));
  sleep_fade_box->setValue(
      std::clamp(remembered(kSleepFadeKey, SLEEP_FADE_DEFAULT_MS / 1000).toInt(), 0, 600));
  sleep_fade_box->setToolTip(QStringLiteral("How long the sound fades out when the timer ends"));
  fade_label->setBuddy(sleep_fade_box);

  plot = new SessionPlotWidget(this);
  plot->setToolTip(QStringLiteral(
      "The session; click or drag to go there (Left/Right: 10 s, PgUp/PgDn: a minute)"));
  plot->installEventFilter(this);
  status_label = new QLabel(this);
  status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long line is cut, not a reason to widen the window.
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_label->setMinimumWidth(0);

  log_view = new QPlainTextEdit(this);
  log_view->setReadOnly(true);
  log_view->setUndoRedoEnabled(false);
  log_view->setToolTip(QStringLiteral("What the engine says about the run"));
  // A caret in the log shows where the focus is; the keys move it and select.
  log_view->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                    Qt::TextSelectableByKeyboard);
  log_view->setFocusPolicy(Qt::StrongFocus);
  // Most styles draw a text view's frame the same with and without focus;
  // a Tab that lands in the log must show that it did.  The frame keeps its
  // width either way, so nothing moves.
  log_view->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { border: 2px solid palette(mid); }"
      "QPlainTextEdit:focus { border: 2px solid palette(highlight); }"));
  // Files dropped anywhere on the window are the dialog's to play.
  log_view->setAcceptDrops(false);
  log_view->viewport()->setAcceptDrops(false);
  // Unwrapped monospace lines, so the period columns and the status line
  // stay aligned; the horizontal scroll bar reaches the rest.
  log_view->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view->setFont(log_font());
  log_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(du.x(4));
  for (QPushButton* button : {open_button, play_button, pause_button, stop_button,
                              reload_button, edit_button, sessions_button, recent_button})
    buttons->addWidget(button);
  buttons->addStretch(1);
  buttons->addWidget(exit_button);

  auto* options = new QHBoxLayout;
  options->setContentsMargins(0, 0, 0, 0);
  options->setSpacing(du.x(4));
  options->addWidget(from_start_box);
  options->addWidget(allow_sleep_box);
  options->addSpacing(du.x(8));
  options->addStretch(1);
  options->addWidget(volume_label);
  options->addWidget(volume_slider, 1);
  options->addSpacing(du.x(4));
  options->addWidget(sleep_label);
  options->addWidget(sleep_box);
  options->addWidget(fade_label);
  options->addWidget(sleep_fade_box);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.x(7), du.y(7), du.x(7), du.y(7));
  layout->setSpacing(du.y(2));
  layout->addLayout(buttons);
  layout->addLayout(options);
  // Extra height goes to the plot and the log alike.
  layout->addWidget(plot, 1);
  layout->addWidget(status_label);
  layout->addWidget(log_view, 1);

  // Tab goes through the controls as they stand: the buttons left to right,
  // the second row, then the log.
  QWidget* order[] = {open_button,   play_button,    pause_button, stop_button,
                      reload_button, edit_button,    sessions_button, recent_button,
                      exit_button,   from_start_box, allow_sleep_box, volume_slider,
                      sleep_box,     sleep_fade_box, log_view};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  plot->setFocusPolicy(Qt::NoFocus);
  status_label->setFocusPolicy(Qt::NoFocus);

  resize(first_size());
}

void PlayerDialog::add_shortcuts() {
  auto key = [this](const QKeySequence& sequence, auto&& action) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { on_open(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { on_exit(); });
  key(QKeySequence(Qt::Key_Space), [this] { if (!exiting_) player.toggle_pause(); });
  key(QKeySequence(Qt::Key_MediaTogglePlayPause),
      [this] { if (!exiting_) player.toggle_pause(); });
  key(QKeySequence(Qt::Key_MediaPlay), [this] { if (!exiting_) player.play(); });
  key(QKeySequence(Qt::Key_MediaPause), [this] { if (!exiting_) player.pause(); });
  key(QKeySequence(Qt::Key_MediaStop), [this] { on_stop(); });
  key(QKeySequence(Qt::Key_F5), [this] { if (!exiting_) player.reload(); });
  key(QKeySequence(Qt::Key_Left), [this] { player.seek_by(-SEEK_STEP_MS); });
  key(QKeySequence(Qt::Key_Right), [this] { player.seek_by(SEEK_STEP_MS); });
  key(QKeySequence(Qt::Key_PageUp), [this] { player.seek_by(-SEEK_PAGE_MS); });
  key(QKeySequence(Qt::Key_PageDown), [this] { player.seek_by(SEEK_PAGE_MS); });
  key(QKeySequence(Qt::Key_VolumeMute), [this] {
    if (volume_slider->value() > 0) {
      volume_before_mute_ = volume_slider->value();
      volume_slider->setValue(0);
    } else {
      volume_slider->setValue(volume_before_mute_ > 0 ? volume_before_mute_ : 100);
    }
  });
  key(QKeySequence(Qt::Key_VolumeUp),
      [this] { volume_slider->setValue(volume_slider->value() + 5); });
  key(QKeySequence(Qt::Key_VolumeDown),
      [this] { volume_slider->setValue(volume_slider->value() - 5); });
}

QSize PlayerDialog::first_size() const {
  QSize size;
  const QVariant remembered = player_settings()->value(QString::fromLatin1(kSizeKey));
  if (remembered.canConvert<QSize>()) size = remembered.toSize();
  if (!size.isValid() || size.isEmpty()) {
    // Wide enough for LOG_COLUMNS of the log beside its scroll bar; the
    // plot half as high as it is wide, and a dozen log lines below it.
    const QFontMetrics log_metrics(log_view->font());
    const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frame =
        2 * log_view->frameWidth() +
        2 * static_cast<int>(std::ceil(log_view->document()->documentMargin()));
    const QMargins margins = layout()->contentsMargins();
    const int log_width =
        log_metrics.horizontalAdvance(QString(LOG_COLUMNS, QLatin1Char('0'))) +
        scroll_bar + frame;
    const int width = log_width + margins.left() + margins.right();
    const int log_height = 12 * log_metrics.lineSpacing() + scroll_bar + frame;
    const int height = margins.top() + margins.bottom() +
                       open_button->sizeHint().height() + log_width / 2 +
                       status_label->sizeHint().height() +
                       std::max(from_start_box->sizeHint().height(),
                                sleep_box->sizeHint().height()) +
                       log_height +
                       4 * layout()->spacing();
    size = QSize(width, height);
  }
  if (const QScreen* shown_on = screen())
    size = size.boundedTo(shown_on->availableGeometry().size());
  return size.expandedTo(minimumSizeHint());
}

void PlayerDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* shown_on = screen())
    move(shown_on->availableGeometry().center() - rect().center());
}

bool PlayerDialog::worker_running() const {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  return log_hand_over.workers_alive > 0;
}

bool PlayerDialog::wait_for_worker(int timeout_ms) {
  // Given up on before: the dialog's thread never waits on it again.
  if (abandoned_worker_alive()) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!serve_until_workers_end(deadline)) {
    // A fade that never got to run (the worker is stuck outside the run
    // loop) never ends the run either: ask plainly, for when it wakes.
    stop_event_set();
    if (abandon_worker()) {
      // From here the worker reaches nothing of ours: its lines are dropped
      // and its end goes untold.  Detached, so neither a later Open nor the
      // dialog's end waits on it; ending the process ends it.
      if (worker_thread.joinable()) worker_thread.detach();
      return false;
    }
  }
  // The worker is at its last step; the join is immediate.
  if (worker_thread.joinable()) worker_thread.join();
  return true;
}

PlayerDialog::Stopped PlayerDialog::stop_run(int fade_ms, HaltReason why) {
  if (!worker_thread.joinable() && !worker_running()) return Stopped::kNothingRan;
  fade_out_and_stop(fade_ms);
  const bool ended_in_time = wait_for_worker(STOP_WAIT_MS + fade_ms);
  follow_engine_clock();  // where it stopped
  const bool was_playing = playing_;
  playing_ = false;
  clock_timer_->stop();
  if (!file_watcher->files().isEmpty()) file_watcher->removePaths(file_watcher->files());
  if (!ended_in_time) {
    // Starting another run now would share the engine with the abandoned
    // one, which may wake up at any moment.  It stays asked to stop (only
    // a started run resets the request); once it has ended, Open works
    // again.
    update_buttons();
    on_log_text(QString::fromLatin1(STUCK_WORKER_LINE));
    return Stopped::kStuck;
  }
  stop_event_reset();
  std::optional<ProgramExit> ended;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    ended.swap(log_hand_over.run_exit);
  }
  if (ended) {  // it ended by itself just before the stop request
    end_run(*ended);
    return Stopped::kEndedByItself;
  }
  if (was_playing && why != HaltReason::kRestart) {
    const bool pause = why == HaltReason::kPause;
    const QString word = pause ? QStringLiteral("Paused") : QStringLiteral("Stopped");
    on_log_text(last_clock >= 0
                    ? QStringLiteral("%1 at %2.\r\n").arg(word, clock_text(last_clock))
                    : word + QStringLiteral(".\r\n"));
    show_state(word);
  }
  update_buttons();
  return Stopped::kStopped;
}

PlayerDialog::Stopped PlayerDialog::stop_for_next() {
  last_stop_ = Stopped::kNothingRan;
  if (player.state() == PlayerState::kPlaying)
    player.stop();  // through the port: sets last_stop_
  else
    last_stop_ = stop_run(CLICK_FREE_RAMP_MS, HaltReason::kStop);
  return last_stop_;
}

void PlayerDialog::on_open() {
  if (exiting_) return;
  const Stopped stopped = stop_for_next();
  if (stopped == Stopped::kStuck || stopped == Stopped::kEndedByItself) return;
  if (abandoned_worker_alive()) {
    on_log_text(QString::fromLatin1(STUCK_WORKER_LINE));
    return;
  }
  stop_event_reset();

  const QString path = file_chooser(this);
  // The chooser runs an event loop of its own; the dialog may be ending, or
  // a dropped file may be playing by now.
  if (path.isEmpty() || exiting_ || worker_running()) return;
  player.open(path);
}

void PlayerDialog::play_file(const QString& path) {
  if (exiting_ || path.isEmpty()) return;
  const Stopped stopped = stop_for_next();
  if (stopped == Stopped::kStuck || stopped == Stopped::kEndedByItself) return;
  player.open(path);
}

void PlayerDialog::play_listed(const QString& path) { play_file(path); }

void PlayerDialog::on_stop() {
  if (exiting_) return;
  if (player.state() == PlayerState::kPlaying || player.state() == PlayerState::kPaused) {
    player.stop();
  } else {
    stop_run(CLICK_FREE_RAMP_MS, HaltReason::kStop);
  }
  // Stop and Pause are off now; the focus goes where the next step is, not
  // to Exit (next in the Tab order).
  play_button->setFocus(Qt::OtherFocusReason);
}

bool PlayerDialog::start_run(const RunPlan& plan) {
  if (worker_running()) {
    // An abandoned worker still holds the engine.
    on_log_text(QString::fromLatin1(STUCK_WORKER_LINE));
    return false;
  }
  stop_event_reset();
  close_end_box();
  run_ended = false;
  run_status = 0;

  const QString& path = plan.path;
  if (!plan.restart) {
    log_count = 0;
    log_text = path + QStringLiteral("\r\n");
    log_view->setPlainText(path);
    picture = RunPicture();
    has_picture = false;
    last_clock = -1;
    plot->clear_session();
  } else if (plan.resume_clock_ms >= 0) {
    on_log_text(QStringLiteral("Playing on from %1.\r\n").arg(clock_text(plan.resume_clock_ms)));
  } else if (player.resumed_on_the_clock()) {
    on_log_text(QStringLiteral("Playing on at the time of day.\r\n"));
  }
  // A reload shows what the new file says; a resume or seek does not.
  repeat_setup_ = plan.restart && player.keeps_shape();
  sequence_path = QFile::encodeName(path).toStdString();
  show_state(QString());
  setWindowTitle(QStringLiteral("zevovidu \u2014 ") + QFileInfo(path).fileName());

  RunRequest request;
  request.sequence_path = sequence_path;
  request.from_start = plan.from_start;
  request.resume_clock_ms = plan.resume_clock_ms;
  request.played_output_ms = plan.played_output_ms;
  request.fade_in_ms = plan.fade_in_ms;
  request.on_read = send_picture;
  worker_thread = start_worker(std::move(request));
  playing_ = worker_thread.joinable();
  if (playing_) {
    clock_timer_->start();
    if (!file_watcher->files().isEmpty()) file_watcher->removePaths(file_watcher->files());
    file_watcher->addPath(path);
    if (!plan.restart) remember_recent(path);
  }
  update_buttons();
  return playing_;
}

void PlayerDialog::on_exit() {
  if (exiting_) return;
  exiting_ = true;
  fade_out_and_stop(CLICK_FREE_RAMP_MS);  // the sound ends now, not with the process
  release_sleep();
  clock_timer_->stop();
  remember(kSizeKey, isMaximized() ? normalGeometry().size() : size());
  close_end_box();
  done(run_status);
}

void PlayerDialog::reject() { on_exit(); }

void PlayerDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // A key pressed in the dark must not end a session: Escape closes the
    // dialog only when nothing plays or waits to resume.
    if (player.state() == PlayerState::kPlaying || player.state() == PlayerState::kPaused ||
        worker_running()) {
      event->accept();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void PlayerDialog::closeEvent(QCloseEvent* event) {
  // The caption's close button: as Exit, whatever plays, asking nothing.
  on_exit();
  event->accept();
}

bool PlayerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != plot) return QDialog::eventFilter(watched, event);
  // A press or a drag moves the playhead only; the release seeks, once:
  // every seek restarts the run, and a drag passes hundreds of points.
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
      type == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A release ends a drag whatever follows, or the playhead would stay
    // deaf to the engine clock after a drag that could no longer seek.
    if (type == QEvent::MouseButtonRelease) dragging_ = false;
    const bool left = type == QEvent::MouseButtonRelease
                          ? mouse->button() == Qt::LeftButton
                          : (mouse->buttons() & Qt::LeftButton) != 0;
    if (!left || !player.can_seek()) return false;
    const int64_t to = plot_time_at(static_cast<int>(mouse->position().x()));
    if (to < 0) return false;
    // While dragging, the engine clock leaves the playhead where the pointer is.
    dragging_ = type != QEvent::MouseButtonRelease;
    if (type == QEvent::MouseButtonRelease)
      player.seek_to(to);
    else
      plot->set_playhead(to);
    return true;
  }
  return false;
}

int64_t PlayerDialog::plot_time_at(int x) const {
  if (!plot->has_session()) return -1;
  // The layout the widget draws with (its style caps the fonts, which
  // moves the axis on a large plot), kept for its present size.
  const PlotLayout& layout = plot->layout();
  const QRectF& axis = layout.panel[0];
  if (axis.width() <= 0) return -1;
  const double f = std::clamp((x - axis.left()) / axis.width(), 0.0, 1.0);
  return static_cast<int64_t>(std::llround(f * static_cast<double>(layout.length_ms)));
}

void PlayerDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (dropped_sequence(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void PlayerDialog::dropEvent(QDropEvent* event) {
  const QString path = dropped_sequence(event->mimeData());
  if (path.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Played once the drop is over: stopping the run before may take a while,
  // and the program the file came from waits for the drop to end.
  QTimer::singleShot(0, this, [this, path] { play_file(path); });
}

void PlayerDialog::on_log_text(const QString& full_line) {
  const QString line = kept_line(full_line);
  ++log_count;
  if (log_count == LOG_RESTART_COUNT) {
    log_count = 1;
    log_text = line;
    log_view->setPlainText(without_line_end(line));
  } else {
    log_text += line;
    log_view->appendPlainText(without_line_end(line));
  }
  QScrollBar* bar = log_view->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void PlayerDialog::on_engine_line(const QString& line) {
  if (repeat_setup_) {
    // A resume, seek or reload reads the same file again: its comments and
    // the output set-up are in the log already, once is enough.  The first
    // period display ends the set-up; anything else (an error) is shown.
    if (line.startsWith(QStringLiteral("##")) ||
        line.startsWith(QStringLiteral("Outputting ")))
      return;
    if (line.startsWith(QLatin1Char('*'))) repeat_setup_ = false;
  }
  on_log_text(line);
}

void PlayerDialog::on_worker_ended(uint64_t run_id) {
  if (exiting_) return;
  std::optional<ProgramExit> ended;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    // A later worker has started since (stop_run dealt with this one).
    if (run_id != log_hand_over.run_id || log_hand_over.workers_alive > 0)
      return;
    ended.swap(log_hand_over.run_exit);
  }
  if (worker_thread.joinable()) worker_thread.join();
  follow_engine_clock();
  if (ended) {
    end_run(*ended);
  } else if (playing_) {
    // Nobody here asked it to stop: the sleep timer's fade has ended it.
    playing_ = false;
    clock_timer_->stop();
    stop_event_reset();
    on_log_text(last_clock >= 0
                    ? QStringLiteral("Stopped at %1.\r\n").arg(clock_text(last_clock))
                    : QStringLiteral("Stopped.\r\n"));
    show_state(QStringLiteral("Stopped"));
    player.run_ended(false);
    update_buttons();
  }
}

void PlayerDialog::on_sequence_read(uint64_t run_id, const RunPicture& read) {
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    if (run_id != log_hand_over.run_id) return;  // an earlier run's
  }
  if (exiting_) return;
  // A resume or a seek plays the same session: its plot stays as it is.
  if (!(has_picture && player.keeps_shape())) {
    picture = read;
    has_picture = true;
    const QString name = QFileInfo(QFile::decodeName(sequence_path.c_str())).fileName();
    QString title = session_title(name, picture.session.span);
    if (picture.session.span.follows_clock) title += QStringLiteral("   (follows the clock)");
    plot->set_session(picture.session, title);
    mpris_show_session_art(mpris.get(), picture.session,
                           player.title ? player.title() : name);
  }
  const PlotSpan& span = read.session.span;
  RunShape shape;
  shape.follows_clock = span.follows_clock;
  shape.start_clock_ms =
      span.present_ms >= 0 ? static_cast<int32_t>(span.present_ms) : span.start_ms;
  shape.length_ms = span.length_ms;
  shape.limited = span.limited;
  shape.speed = std::max(read.clock_speed, 1);
  shape.to_file = read.to_file;
  player.run_read(shape);
  follow_engine_clock();
}

void PlayerDialog::follow_engine_clock() {
  if (!has_picture) return;
  const int32_t clock = probed_engine_clock();
  if (clock >= 0 && clock != last_clock) {
    last_clock = clock;
    if (!dragging_) plot->set_playhead_clock(clock);
  }
  show_state(state_);
}

QString PlayerDialog::silent_now_notice() const {
  if (!has_picture || !picture.session.span.follows_clock || last_clock < 0) return QString();
  const SessionSamples& session = picture.session;
  const int64_t at = elapsed_of_clock(session.span, last_clock);
  const SessionSample* now = sample_at(session, at);
  if (now && now->sum > 0) return QString();
  // The next moment with sound, going round the day once.
  int64_t next = -1;
  for (const SessionSample& s : session.samples)
    if (s.elapsed_ms > at && s.sum > 0) {
      next = s.elapsed_ms;
      break;
    }
  if (next < 0)
    for (const SessionSample& s : session.samples)
      if (s.sum > 0) {
        next = s.elapsed_ms;
        break;
      }
  if (next < 0) return QString();
  const int32_t clock = clock_of_elapsed(session.span, next);
  return QStringLiteral(
             "follows the clock: silent until %1 \u2014 tick Play from the start to hear it now")
      .arg(clock_text(clock).left(5));
}

void PlayerDialog::show_state(const QString& state) {
  state_ = state;
  QString line;
  if (has_picture && last_clock >= 0) {
    // At the end nothing is left: no "remaining" that the last block left.
    line = run_status_text(picture, last_clock, state == QStringLiteral("Ended"));
  }
  if (!state.isEmpty()) line = line.isEmpty() ? state : state + QStringLiteral(": ") + line;
  if (state.isEmpty() && player.state() == PlayerState::kPlaying) {
    const QString silent = silent_now_notice();
    if (!silent.isEmpty()) {
      line = silent;
    } else if (player.resumed_on_the_clock()) {
      line = QStringLiteral("Resumed at the time of day: ") + line;
    }
  }
  const int64_t left = player.sleep_timer_left();
  if (left >= 0 && player.state() == PlayerState::kPlaying)
    line += QStringLiteral("   stops in ") + countdown_text(left);
  status_label->setText(line);
}

void PlayerDialog::update_buttons() {
  const PlayerState state = player.state();
  const bool has_file = !player.path().isEmpty();
  stop_button->setEnabled(playing_ || state == PlayerState::kPaused);
  pause_button->setEnabled((playing_ && player.can_pause()) ||
                           state == PlayerState::kPaused);
  pause_button->setText(state == PlayerState::kPaused ? QStringLiteral("Res&ume")
                                                      : QStringLiteral("P&ause"));
  play_button->setEnabled(!playing_ || state == PlayerState::kPaused);
  reload_button->setEnabled(has_file);
  edit_button->setEnabled(has_file);
}

void PlayerDialog::player_changed() {
  update_buttons();
  if (player.sleep_timer_left() < 0 && sleep_box->currentIndex() != 0) {
    // The timer has run out: the box says so, ready to be set again.
    sleep_box->setCurrentIndex(0);
    sleep_box->setItemText(sleep_box->count() - 1, QStringLiteral("custom…"));
  }
  if (player.state() == PlayerState::kEnded && state_ == QStringLiteral("Paused")) {
    // Stopped while paused (Stop, or the sleep timer's end): no run to stop,
    // but the log and the line say so all the same.
    on_log_text(last_clock >= 0
                    ? QStringLiteral("Stopped at %1.\r\n").arg(clock_text(last_clock))
                    : QStringLiteral("Stopped.\r\n"));
    state_ = QStringLiteral("Stopped");
  }
  if (player.state() == PlayerState::kPaused) {
    // Nothing advances while paused: the playhead stands at the pause.
    if (has_picture) plot->set_playhead(player.position_ms());
  }
  show_state(state_);
}

void PlayerDialog::end_run(const ProgramExit& end) {
  playing_ = false;
  clock_timer_->stop();
  run_ended = true;
  run_status = end.status;
  player.run_ended(true);
  update_buttons();
  show_state(QStringLiteral("Ended"));

  const QString message = end.message.empty() ? QStringLiteral("The run has ended.")
                                               : QString::fromLocal8Bit(end.message);
  if (end.status != 0) {
    // The box goes with OK; the log keeps what it said, the offending line
    // of the file with it.
    for (const QString& line : message.split(QLatin1Char('\n')))
      if (!line.trimmed().isEmpty()) on_log_text(line + QStringLiteral("\r\n"));
  }
  // Not modal: the log (a -D listing, the last status lines) stays
  // scrollable while the box is up, and Open or a drop may go on from it.
  close_end_box();
  end_box = new QMessageBox(
      end.status != 0 ? QMessageBox::Critical : QMessageBox::Information,
      windowTitle(), message, QMessageBox::Ok, this);
  end_box->setInformativeText(QStringLiteral("Press OK to go back to the player."));
  end_box->setWindowModality(Qt::NonModal);
  connect(end_box, &QDialog::finished, this, &PlayerDialog::close_end_box);
  end_box->show();
}

void PlayerDialog::close_end_box() {
  if (!end_box) return;
  QMessageBox* box = end_box;
  end_box = nullptr;
  box->disconnect(this);
  box->hide();
  box->deleteLater();
}

bool PlayerDialog::stop_worker_for_exit(int timeout_ms) {
  fade_out_and_stop(CLICK_FREE_RAMP_MS);
  set_dialog_instance({});  // a worker waiting on a log line goes on
  return wait_for_worker(timeout_ms);
}

void PlayerDialog::on_file_changed() {
  const QString path = player.path();
  if (path.isEmpty() || !playing_) return;
  // An editor that saves by renaming leaves the watcher with no file.
  if (QFileInfo::exists(path) && !file_watcher->files().contains(path))
    file_watcher->addPath(path);
  if (!QFileInfo::exists(path)) return;
  // A save with a mistake in it (or one caught half written) must not end
  // the session that plays, perhaps to someone asleep: the file is read
  // apart from it first, and only a file that reads replaces it.  Reload
  // (F5) reads it straight away, and shows what is wrong in the box.  The
  // window is not held up meanwhile (the engine waits on it for its log
  // lines); a later change outdates an earlier check.
  const uint64_t check = ++file_checks_;
  check_sequence_file(this, trelvo_program, path,
                      [this, path, check](bool reads, const QString& why) {
    if (check != file_checks_ || !playing_ || player.path() != path) return;
    const QString name = QFileInfo(path).fileName();
    if (!reads) {
      on_log_text(QStringLiteral("%1 has changed on disk, but can't be read; playing on as before:\r\n%2\r\n")
                      .arg(name, why));
      return;
    }
    on_log_text(QStringLiteral("%1 has changed on disk: reading it again.\r\n").arg(name));
    player.reload();
  });
}

void PlayerDialog::on_edit() {
  const QString path = player.path();
  if (path.isEmpty()) return;
  if (!open_in_editor || !open_in_editor(path))
    on_log_text(QStringLiteral("No editor opens %1 on this desktop.\r\n").arg(path));
}

void PlayerDialog::remember_recent(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList recent = remembered(kRecentKey, QStringList()).toStringList();
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > RECENT_FILES_MAX) recent.removeLast();
  remember(kRecentKey, recent);
}

void PlayerDialog::fill_recent_menu() {
  recent_menu->clear();
  const QStringList recent = remembered(kRecentKey, QStringList()).toStringList();
  for (const QString& path : recent) {
    QAction* action = recent_menu->addAction(QFileInfo(path).fileName());
    action->setToolTip(path);
    action->setEnabled(QFileInfo::exists(path));
    connect(action, &QAction::triggered, this, [this, path] { play_listed(path); });
  }
  if (recent.isEmpty()) recent_menu->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
}

void PlayerDialog::fill_sessions_menu() {
  sessions_menu->clear();
  sessions_menu->setToolTipsVisible(true);
  const std::vector<ReadySession> sessions =
      ready_sessions(session_folders(build_tree_source_dir()));
  for (const ReadySession& session : sessions) {
    const QString text = session.description.isEmpty()
                             ? session.name
                             : session.name + QStringLiteral(" \u2014 ") + session.description;
    QAction* action = sessions_menu->addAction(text);
    action->setToolTip(session.path);
    const QString path = session.path;
    connect(action, &QAction::triggered, this, [this, path] { play_listed(path); });
  }
  if (sessions.empty())
    sessions_menu->addAction(QStringLiteral("(no sessions found)"))->setEnabled(false);
}

void PlayerDialog::on_sleep_choice(int index) {
  int minutes = sleep_box->itemData(index).toInt();
  if (minutes < 0) {
    minutes = ask_minutes ? ask_minutes(this) : 0;
    if (minutes > 0) {
      sleep_box->setItemText(index, QStringLiteral("%1 min").arg(minutes));
    } else {
      sleep_box->setCurrentIndex(0);
    }
  } else if (sleep_box->count() > 0) {
    sleep_box->setItemText(sleep_box->count() - 1, QStringLiteral("custom…"));
  }
  player.set_sleep_timer(minutes, sleep_fade_box->value() * 1000);
  if (minutes > 0)
    on_log_text(QStringLiteral("Stop after %1 min, fading out over %2 s.\r\n")
                    .arg(minutes)
                    .arg(sleep_fade_box->value()));
}
