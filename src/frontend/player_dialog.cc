#include "frontend/player_dialog.h"

#include <QtCore/QFile>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <optional>

#include "frontend/log_hand_over.h"
#include "frontend/worker.h"
#include "platform/stop_event.h"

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

QString without_line_end(const QString& line) {
  QString shown = line;
  while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
    shown.chop(1);
  return shown;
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

PlayerDialog::PlayerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("zevovidu"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  icon = load_app_icon();
  setWindowIcon(icon);
  build_layout();
  connect(open_button, &QPushButton::clicked, this, &PlayerDialog::on_open);
  connect(exit_button, &QPushButton::clicked, this, &PlayerDialog::on_exit);

  stop_event_reset();
  set_dialog_instance(this);
  set_text_sink(dialog_text_sink);
  set_fatal_wait_for_key(no_wait_for_key);
}

PlayerDialog::~PlayerDialog() {
  stop_worker_for_exit(STOP_WAIT_MS);
  set_text_sink(nullptr);
  set_fatal_wait_for_key(nullptr);
}

void PlayerDialog::build_layout() {
  const DialogUnits du = dialog_units(font());

  open_button = new QPushButton(QStringLiteral("Open TRV"), this);
  exit_button = new QPushButton(QStringLiteral("Exit"), this);
  for (QPushButton* button : {open_button, exit_button})
    button->setMinimumSize(du.x(50), du.y(14));

  log_view = new QPlainTextEdit(this);
  log_view->setReadOnly(true);
  log_view->setUndoRedoEnabled(false);
  // Unwrapped monospace lines, so the period columns and the status line
  // stay aligned; the horizontal scroll bar reaches the rest.
  log_view->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  log_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(open_button);
  buttons->addStretch(1);
  buttons->addWidget(exit_button);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.x(7), du.y(7), du.x(7), du.y(7));
  layout->setSpacing(du.y(2));
  layout->addLayout(buttons);
  layout->addWidget(log_view, 1);  // the log takes every extra pixel

  resize(du.x(163), du.y(170));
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
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!serve_until_workers_end(deadline)) return false;
  // The worker is at its last step; the join is immediate.
  if (worker_thread.joinable()) worker_thread.join();
  return true;
}

void PlayerDialog::on_open() {
  if (run_ended || exiting_) return;
  if (worker_thread.joinable() || worker_running()) {
    stop_event_set();
    if (!wait_for_worker(STOP_WAIT_MS)) {
      // Starting another run now would share the engine with this one.  It
      // stays asked to stop; the next Open waits for it again.
      on_log_text(QStringLiteral(
          "The previous sequence has not stopped yet; try Open TRV again.\r\n"));
      return;
    }
    std::optional<ProgramExit> ended;
    {
      std::lock_guard<std::mutex> hold(log_hand_over.lock);
      ended.swap(log_hand_over.run_exit);
    }
    if (ended) {  // it ended by itself just before the stop request
      end_run(*ended);
      return;
    }
  }
  stop_event_reset();

  const QString path = file_chooser(this);
  // The chooser runs an event loop of its own; the dialog may be ending.
  if (path.isEmpty() || run_ended || exiting_) return;

  log_count = 0;
  log_text = path + QStringLiteral("\r\n");
  log_view->setPlainText(path);
  sequence_path = QFile::encodeName(path).toStdString();
  worker_thread = start_worker(sequence_path);
}

void PlayerDialog::on_exit() {
  if (exiting_) return;
  exiting_ = true;
  stop_event_set();  // the sound stops now, not when the process ends
  if (end_box) end_box->close();
  done(run_ended ? run_status : 0);
}

void PlayerDialog::reject() { on_exit(); }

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
  if (run_ended || exiting_) return;
  std::optional<ProgramExit> ended;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    // A later worker has started since (on_open dealt with this one).
    if (run_id != log_hand_over.run_id || log_hand_over.workers_alive > 0)
      return;
    ended.swap(log_hand_over.run_exit);
  }
  if (worker_thread.joinable()) worker_thread.join();
  if (ended) end_run(*ended);
}

void PlayerDialog::end_run(const ProgramExit& end) {
  if (run_ended) return;
  run_ended = true;
  run_status = end.status;
  open_button->setEnabled(false);

  // Not modal: the log (a -D listing, the last status lines) stays
  // scrollable until the user dismisses the box, which ends the application.
  end_box = new QMessageBox(
      end.status != 0 ? QMessageBox::Critical : QMessageBox::Information,
      windowTitle(),
      end.message.empty() ? QStringLiteral("The run has ended.")
                          : QString::fromLocal8Bit(end.message),
      QMessageBox::Ok, this);
  end_box->setInformativeText(QStringLiteral("Press OK to quit."));
  end_box->setWindowModality(Qt::NonModal);
  connect(end_box, &QDialog::finished, this, &PlayerDialog::on_exit);
  end_box->show();
}

bool PlayerDialog::stop_worker_for_exit(int timeout_ms) {
  stop_event_set();
  set_dialog_instance(nullptr);  // a worker waiting on a log line goes on
  const bool ended = serve_until_workers_end(
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  if (worker_thread.joinable()) {
    if (ended)
      worker_thread.join();
    else
      worker_thread.detach();
  }
  return ended;
}
