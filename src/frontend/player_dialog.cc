#include "frontend/player_dialog.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <chrono>
#include <cmath>
#include <optional>

#include "frontend/engine_clock_probe.h"
#include "frontend/log_hand_over.h"
#include "frontend/worker.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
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
  static_cast<PlayerDialog*>(receiver)->on_log_text(QString::fromLocal8Bit(line));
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

PlayerDialog::PlayerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("zevovidu"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  setAcceptDrops(true);
  icon = load_app_icon();
  setWindowIcon(icon);
  build_layout();
  connect(open_button, &QPushButton::clicked, this, &PlayerDialog::on_open);
  connect(stop_button, &QPushButton::clicked, this, &PlayerDialog::on_stop);
  connect(exit_button, &QPushButton::clicked, this, &PlayerDialog::on_exit);
  connect(from_start_box, &QCheckBox::toggled, this, [](bool on) {
    player_settings()->setValue(QString::fromLatin1(kFromStartKey), on);
  });
  clock_timer_ = new QTimer(this);
  clock_timer_->setInterval(CLOCK_TICK_MS);
  connect(clock_timer_, &QTimer::timeout, this, &PlayerDialog::follow_engine_clock);

  set_dialog_instance({this, take_log_line, hear_worker_ended});
  // A worker abandoned by an earlier dialog may still wake up and run on: it
  // must go on seeing the stop request, and the sink and key function it
  // reads must not be written under it.  Both are already ours then.
  if (!worker_running()) {
    stop_event_reset();
    set_text_sink(dialog_text_sink);
    set_fatal_wait_for_key(no_wait_for_key);
  }
}

PlayerDialog::~PlayerDialog() {
  // An abandoned worker keeps the dialog's sink, which drops its lines now
  // that nobody takes them, and the key function that does not wait: were it
  // to wait for a key on standard input, it could hold the engine forever.
  if (stop_worker_for_exit(STOP_WAIT_MS)) {
    set_text_sink(nullptr);
    set_fatal_wait_for_key(nullptr);
  }
}

void PlayerDialog::build_layout() {
  const DialogUnits du = dialog_units(font());

  open_button = new QPushButton(QStringLiteral("Open TRV"), this);
  stop_button = new QPushButton(QStringLiteral("Stop"), this);
  exit_button = new QPushButton(QStringLiteral("Exit"), this);
  for (QPushButton* button : {open_button, stop_button, exit_button})
    button->setMinimumSize(du.x(50), du.y(14));
  stop_button->setEnabled(false);
  from_start_box = new QCheckBox(QStringLiteral("Play from the start"), this);
  from_start_box->setChecked(
      player_settings()->value(QString::fromLatin1(kFromStartKey), false).toBool());

  plot = new SessionPlotWidget(this);
  status_label = new QLabel(this);
  status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

  log_view = new QPlainTextEdit(this);
  log_view->setReadOnly(true);
  log_view->setUndoRedoEnabled(false);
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
  buttons->addWidget(open_button);
  buttons->addWidget(stop_button);
  buttons->addWidget(from_start_box);
  buttons->addStretch(1);
  buttons->addWidget(exit_button);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.x(7), du.y(7), du.x(7), du.y(7));
  layout->setSpacing(du.y(2));
  layout->addLayout(buttons);
  // Extra height goes to the plot and the log alike.
  layout->addWidget(plot, 1);
  layout->addWidget(status_label);
  layout->addWidget(log_view, 1);

  resize(first_size());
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
                       status_label->sizeHint().height() + log_height +
                       3 * layout()->spacing();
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
  if (!serve_until_workers_end(deadline) && abandon_worker()) {
    // From here the worker reaches nothing of ours: its lines are dropped
    // and its end goes untold.  Detached, so neither a later Open nor the
    // dialog's end waits on it; ending the process ends it.
    if (worker_thread.joinable()) worker_thread.detach();
    return false;
  }
  // The worker is at its last step; the join is immediate.
  if (worker_thread.joinable()) worker_thread.join();
  return true;
}

PlayerDialog::Stopped PlayerDialog::stop_run() {
  if (!worker_thread.joinable() && !worker_running()) return Stopped::kNothingRan;
  stop_event_set();
  const bool ended_in_time = wait_for_worker(STOP_WAIT_MS);
  follow_engine_clock();  // where it stopped
  const bool was_playing = playing_;
  playing_ = false;
  clock_timer_->stop();
  update_buttons();
  if (!ended_in_time) {
    // Starting another run now would share the engine with the abandoned
    // one, which may wake up at any moment.  It stays asked to stop (only
    // a started run resets the request); once it has ended, Open works
    // again.
    on_log_text(QString::fromLatin1(STUCK_WORKER_LINE));
    return Stopped::kStuck;
  }
  std::optional<ProgramExit> ended;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    ended.swap(log_hand_over.run_exit);
  }
  if (ended) {  // it ended by itself just before the stop request
    end_run(*ended);
    return Stopped::kEndedByItself;
  }
  if (was_playing) {
    on_log_text(last_clock >= 0
                    ? QStringLiteral("Stopped at %1.\r\n").arg(clock_text(last_clock))
                    : QStringLiteral("Stopped.\r\n"));
    show_state(QStringLiteral("Stopped"));
  }
  return Stopped::kStopped;
}

void PlayerDialog::on_open() {
  if (exiting_) return;
  const Stopped stopped = stop_run();
  if (stopped == Stopped::kStuck || stopped == Stopped::kEndedByItself) return;
  stop_event_reset();

  const QString path = file_chooser(this);
  // The chooser runs an event loop of its own; the dialog may be ending, or
  // a dropped file may be playing by now.
  if (path.isEmpty() || exiting_ || worker_running()) return;
  start_run(path);
}

void PlayerDialog::play_file(const QString& path) {
  if (exiting_ || path.isEmpty()) return;
  const Stopped stopped = stop_run();
  if (stopped == Stopped::kStuck || stopped == Stopped::kEndedByItself) return;
  stop_event_reset();
  start_run(path);
}

void PlayerDialog::on_stop() {
  if (exiting_) return;
  if (stop_run() != Stopped::kStuck) stop_event_reset();
}

void PlayerDialog::start_run(const QString& path) {
  close_end_box();
  run_ended = false;
  run_status = 0;

  log_count = 0;
  log_text = path + QStringLiteral("\r\n");
  log_view->setPlainText(path);
  sequence_path = QFile::encodeName(path).toStdString();

  picture = RunPicture();
  has_picture = false;
  last_clock = -1;
  plot->clear_session();
  show_state(QString());

  RunRequest request;
  request.sequence_path = sequence_path;
  request.from_start = from_start_box->isChecked();
  request.on_read = send_picture;
  worker_thread = start_worker(std::move(request));
  playing_ = worker_thread.joinable();
  if (playing_) clock_timer_->start();
  update_buttons();
}

void PlayerDialog::on_exit() {
  if (exiting_) return;
  exiting_ = true;
  stop_event_set();  // the sound stops now, not when the process ends
  clock_timer_->stop();
  player_settings()->setValue(QString::fromLatin1(kSizeKey),
                              isMaximized() ? normalGeometry().size() : size());
  close_end_box();
  done(run_status);
}

void PlayerDialog::reject() { on_exit(); }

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

void PlayerDialog::on_log_text(const QString& line) {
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
  if (ended) end_run(*ended);
}

void PlayerDialog::on_sequence_read(uint64_t run_id, const RunPicture& read) {
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    if (run_id != log_hand_over.run_id) return;  // an earlier run's
  }
  if (exiting_) return;
  picture = read;
  has_picture = true;
  const QString name = QFileInfo(QFile::decodeName(sequence_path.c_str())).fileName();
  plot->set_session(picture.session, session_title(name, picture.session.span));
  follow_engine_clock();
}

void PlayerDialog::follow_engine_clock() {
  if (!has_picture) return;
  const int32_t clock = probed_engine_clock();
  if (clock < 0 || clock == last_clock) return;
  last_clock = clock;
  plot->set_playhead_clock(clock);
  show_state(state_);
}

void PlayerDialog::show_state(const QString& state) {
  state_ = state;
  QString line;
  if (has_picture && last_clock >= 0) line = run_status_text(picture, last_clock);
  if (!state.isEmpty()) line = line.isEmpty() ? state : state + QStringLiteral(": ") + line;
  status_label->setText(line);
}

void PlayerDialog::update_buttons() { stop_button->setEnabled(playing_); }

void PlayerDialog::end_run(const ProgramExit& end) {
  playing_ = false;
  clock_timer_->stop();
  update_buttons();
  run_ended = true;
  run_status = end.status;
  show_state(QStringLiteral("Ended"));

  // Not modal: the log (a -D listing, the last status lines) stays
  // scrollable while the box is up, and Open or a drop may go on from it.
  close_end_box();
  end_box = new QMessageBox(
      end.status != 0 ? QMessageBox::Critical : QMessageBox::Information,
      windowTitle(),
      end.message.empty() ? QStringLiteral("The run has ended.")
                          : QString::fromLocal8Bit(end.message),
      QMessageBox::Ok, this);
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
  stop_event_set();
  set_dialog_instance({});  // a worker waiting on a log line goes on
  return wait_for_worker(timeout_ms);
}
