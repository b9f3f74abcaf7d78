/*
 * Puts a PlayerControl on the session bus as an MPRIS player. start_mpris builds an MprisObject,
 * whose two adaptors turn bus calls and property reads into player calls and snapshot reads, and
 * then asks for the bus name. News travels the other way through the player's callbacks: on the
 * object's own thread, player_changed signals what differs from last_, and player_seeked emits
 * Seeked. The player counts in milliseconds and the bus in microseconds, so times are multiplied
 * or divided by 1000 at this border. The player is not owned and has to outlive the object.
 */
#include "frontend/mpris/mpris.h"

#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusObjectPath>
#include <algorithm>

#include "frontend/session_bus.h"
#include "plot/session_plot.h"

namespace {

constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// RequestName's flag and answers (the bus daemon's own numbers).
constexpr unsigned DO_NOT_QUEUE = 4;
// The daemon can also answer 2 (queued) or 3 (the name has another owner). ALREADY_OWNER and
// DO_NOT_QUEUE are both 4 but never meet: one is an answer, the other a request flag.
constexpr unsigned PRIMARY_OWNER = 1;
constexpr unsigned ALREADY_OWNER = 4;

// Clients hand this path back in SetPosition, so Metadata and that check must build it the same
// way; track 3 gives /io/github/trelvo/Trelvo/track/3. Object paths allow only letters, digits,
// underscores and slashes, so a file name could not stand in for the number.
QDBusObjectPath track_path(int track_number) {
  return QDBusObjectPath(
      QStringLiteral("/io/github/trelvo/Trelvo/track/%1").arg(track_number));
}

}  // namespace

QString mpris_playback_status(PlayerState state) {
  switch (state) {
    case PlayerState::kPlaying:
      return QStringLiteral("Playing");
    case PlayerState::kPaused:
      return QStringLiteral("Paused");
    // Both states are listed instead of a default label, so a compiler that checks switches can
    // point out a state added later.
    case PlayerState::kIdle:
    case PlayerState::kEnded:
      break;
  }
  return QStringLiteral("Stopped");
}

QVariantMap mpris_metadata(const PlayerSnapshot& snapshot, int track_number,
                           const QString& art_url) {
  QVariantMap metadata;
  // Without a file the map ends at the track id, because a title or URL made from an empty path
  // would describe nothing.
  if (snapshot.path.isEmpty()) {
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(NO_TRACK)));
    return metadata;
  }
  // The path object is wrapped whole so that it travels with the D-Bus type for object paths; a
  // plain string would arrive with a different signature.
  metadata.insert(QStringLiteral("mpris:trackid"),
                  QVariant::fromValue(track_path(track_number)));
  const QString title = snapshot.title.isEmpty()
                            ? QFileInfo(snapshot.path).fileName()
                            : snapshot.title;
  metadata.insert(QStringLiteral("xesam:title"), title);
  metadata.insert(QStringLiteral("xesam:url"),
                  QUrl::fromLocalFile(snapshot.path).toString(QUrl::FullyEncoded));
  // A negative length means that no length is known, and the key is then left out. A one-hour run,
  // 3600000 ms, becomes 3600000000 µs, which is more than 32 bits hold.
  if (snapshot.length_ms >= 0) {
    metadata.insert(QStringLiteral("mpris:length"),
                    static_cast<qlonglong>(snapshot.length_ms * 1000));
  }
  if (!art_url.isEmpty())
    metadata.insert(QStringLiteral("mpris:artUrl"), art_url);
  return metadata;
}

QString sequence_path_of_uri(const QString& uri) {
  const QUrl url(uri);
  if (!url.isValid() || !url.isLocalFile()) return QString();
  const QString path = url.toLocalFile();
  if (!path.endsWith(QStringLiteral(".trv"), Qt::CaseInsensitive))
    return QString();
  return path;
}

/// The object at MPRIS_PATH: holds the player and what the bus last heard
/// of it, and tells the bus of every change.  The two adaptors below give
/// it its interfaces.
class MprisObject : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  explicit MprisObject(PlayerControl* player);
  ~MprisObject() override;

  PlayerControl* player() const { return player_; }
  PlayerSnapshot snapshot() const { return player_->snapshot(); }
  int track_number() const { return track_number_; }
  QString bus_name() const { return bus_name_; }
  QString art_url() const {
    return art_path_.isEmpty() ? QString()
                               : QUrl::fromLocalFile(art_path_).toString(
                                     QUrl::FullyEncoded);
  }
  QString show_art(const SessionSamples& session, const QString& title);

  // Answers the method call being served with an error (OpenUri of a file
  // the player cannot play, SetPosition out of range).
  void refuse(const QString& message) {
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs, message);
  }

  void claim_name(const QString& name, bool fall_back);
  void player_changed();
  void player_seeked(int64_t position_ms);

 private:
  // Borrowed, and used up to the destructor, which still writes to its callbacks.
  PlayerControl* player_;
  // The state that player_changed compares against; it moves forward on every call, even when
  // nothing can be sent.
  PlayerSnapshot last_;
  // Goes up whenever the loaded path changes, so going from file A to B and back to A gives 1, 2,
  // 3. It names both the track id and the picture file, and stays 0 until a file is loaded.
  int track_number_ = 0;
  QString bus_name_;
  QString art_path_;  // the loaded file's picture, empty when it has none
  void drop_art();
  void tell_metadata();
  // Stays false when the object path could not be registered; the PropertiesChanged signals are
  // then held back.
  bool registered_ = false;
};

/// org.mpris.MediaPlayer2: who the player is, Raise and Quit.
class MprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ can_quit)
  Q_PROPERTY(bool CanRaise READ can_raise)
  Q_PROPERTY(bool HasTrackList READ has_track_list)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktop_entry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ uri_schemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ mime_types)

 public:
  // The object is also the QObject parent, so it deletes the adaptor, and object_ needs no
  // ownership of its own.
  explicit MprisRoot(MprisObject* object)
      : QDBusAbstractAdaptor(object), object_(object) {}
  bool can_quit() const { return true; }
  bool can_raise() const { return true; }
  bool has_track_list() const { return false; }
  QString identity() const { return QStringLiteral("trelvo"); }
  QString desktop_entry() const {
    return QStringLiteral("io.github.trelvo.Trelvo");
  }
  // The scheme and the MIME type announce the same limits that sequence_path_of_uri puts on
  // OpenUri; change them together.
  QStringList uri_schemes() const { return {QStringLiteral("file")}; }
  QStringList mime_types() const {
    return {QString::fromLatin1(SEQUENCE_MIME_TYPE)};
  }

 public slots:
  void Raise() { object_->player()->raise(); }
  void Quit() { object_->player()->quit(); }

 private:
  MprisObject* object_;
};

/// org.mpris.MediaPlayer2.Player: the transport, the position, the volume
/// and the file being played.  Rate is fixed at 1: a session's speed is set
/// by its sequence, not by the desktop.
class MprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playback_status)
  Q_PROPERTY(double Rate READ rate WRITE set_rate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE set_volume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ can_go_next)
  Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
  Q_PROPERTY(bool CanPlay READ can_play)
  Q_PROPERTY(bool CanPause READ can_pause)
  Q_PROPERTY(bool CanSeek READ can_seek)
  Q_PROPERTY(bool CanControl READ can_control)

 public:
  explicit MprisPlayer(MprisObject* object)
      : QDBusAbstractAdaptor(object), object_(object) {}

  QString playback_status() const {
    return mpris_playback_status(object_->snapshot().state);
  }
  double rate() const { return 1.0; }
  // Rate is declared writable, so a write is accepted and dropped; the minimum and maximum read
  // the same 1.0.
  void set_rate(double) {}
  QVariantMap metadata() const {
    return mpris_metadata(object_->snapshot(), object_->track_number(),
                          object_->art_url());
  }
  double volume() const { return object_->snapshot().volume; }
  void set_volume(double volume) {
    // A client may write any number: 1.4 becomes 1.0 and -0.2 becomes 0.0.
    object_->player()->set_volume(std::clamp(volume, 0.0, 1.0));
  }
  qlonglong position() const {
    return static_cast<qlonglong>(object_->snapshot().position_ms * 1000);
  }
  bool can_go_next() const { return object_->snapshot().can_go_next; }
  bool can_go_previous() const { return object_->snapshot().can_go_previous; }
  bool can_play() const { return !object_->snapshot().path.isEmpty(); }
  // Depends on the state alone, which is why player_changed sends CanPause whenever the state
  // changes. If it came to depend on something else, that change would need its own test there.
  bool can_pause() const {
    const PlayerState state = object_->snapshot().state;
    return state == PlayerState::kPlaying || state == PlayerState::kPaused;
  }
  bool can_seek() const { return object_->snapshot().can_seek; }
  bool can_control() const { return true; }

 signals:
  // Emitting this on the adaptor is enough to reach the bus, because the object is registered with
  // ExportAdaptors.
  void Seeked(qlonglong Position);

 public slots:
  void Play() { object_->player()->play(); }
  void Pause() { object_->player()->pause(); }
  void PlayPause() { object_->player()->toggle_pause(); }
  void Stop() { object_->player()->stop(); }
  void Next() {
    // A client can call Next without looking at CanGoNext, so the flag is tested again here and
    // the call does nothing when it is off.
    if (object_->snapshot().can_go_next) object_->player()->next();
  }
  void Previous() {
    if (object_->snapshot().can_go_previous) object_->player()->previous();
  }
  void Seek(qlonglong Offset) {
    // Offset may be negative to go back. The division rounds toward zero, so -1500 µs moves by -1
    // ms and anything under 1000 µs by nothing.
    if (object_->snapshot().can_seek) object_->player()->seek_by(Offset / 1000);
  }
  // Ignored, as the interface asks, for a stale track or a position past
  // the end.
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    const PlayerSnapshot now = object_->snapshot();
    if (!now.can_seek || now.path.isEmpty()) return;
    // A client may still be showing the previous file when it sends this; without the comparison
    // its position would be applied to the new one.
    if (TrackId != track_path(object_->track_number())) return;
    if (Position < 0) return;
    // Exactly the end is let through: for a 60000 ms run, 60000000 µs passes and 60000001 is
    // ignored. With an unknown length there is no upper limit to test.
    if (now.length_ms >= 0 && Position > now.length_ms * 1000) return;
    object_->player()->seek_to(Position / 1000);
  }
  void OpenUri(const QString& Uri) {
    const QString path = sequence_path_of_uri(Uri);
    if (path.isEmpty()) {
      object_->refuse(
          QStringLiteral("Only file: URIs of sequence files (.trv) play: %1")
              .arg(Uri));
      return;
    }
    object_->player()->open(path);
  }

 private:
  MprisObject* object_;
};

MprisObject::MprisObject(PlayerControl* player)
    : player_(player), last_(player->snapshot()) {
  // A file that is already loaded counts as the first track, because player_changed will see no
  // change of path for it.
  if (!last_.path.isEmpty()) track_number_ = 1;
  // Both adaptors exist before registerObject runs, so the object appears on the bus with its two
  // interfaces complete. Their parent deletes them, and player_changed finds the second one again
  // with findChild.
  new MprisRoot(this);
  new MprisPlayer(this);
  // The player may change on the worker's thread as well as on ours; the
  // bus hears of it from ours, in order.
  player_->on_changed = [this] {
    if (QThread::currentThread() == thread()) {
      player_changed();
    } else {
      // With this as the context, Qt runs the lambda on the object's thread and discards it if the
      // object is destroyed first.
      QMetaObject::invokeMethod(this, [this] { player_changed(); },
                                Qt::QueuedConnection);
    }
  };
  player_->on_seeked = [this](int64_t position_ms) {
    if (QThread::currentThread() == thread()) {
      player_seeked(position_ms);
    } else {
      // The position is captured by value, so each queued seek reports its own target even if the
      // player has moved on by then.
      QMetaObject::invokeMethod(
          this, [this, position_ms] { player_seeked(position_ms); },
          Qt::QueuedConnection);
    }
  };
  registered_ = session_bus().registerObject(
      MPRIS_PATH, this, QDBusConnection::ExportAdaptors);
}

MprisObject::~MprisObject() {
  // The callbacks capture this, so they are cleared before anything else is taken down; a later
  // change in the player would otherwise call into a destroyed object.
  player_->on_changed = nullptr;
  player_->on_seeked = nullptr;
  drop_art();
  if (!registered_) return;
  QDBusConnection bus = session_bus();
  bus.unregisterObject(MPRIS_PATH);
  // The name goes with the process anyway; giving it back at once lets a
  // player that waits for it take it while we shut down.
  if (!bus_name_.isEmpty()) {
    QDBusMessage release = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << bus_name_;
    bus.send(release);
  }
}

// RequestName without queueing, so that a second player falls back to an
// instance name at once instead of waiting behind the first.  Asked without
// waiting: the window comes up whatever the bus does.
void MprisObject::claim_name(const QString& name, bool fall_back) {
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"),
      QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << name << DO_NOT_QUEUE;
  session_bus_call(request, this, [this, name,
                                   fall_back](const QDBusMessage& reply) {
    // An error or an empty reply becomes 0, which matches none of the daemon's answers.
    const unsigned answer =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? reply.arguments().first().toUInt()
            : 0;
    // The fallback needs a real reply that did not grant the name; an error ends the attempt. It
    // passes false for fall_back, so at most two names are tried. For process 4321 the second is
    // org.mpris.MediaPlayer2.trelvo.instance4321.
    if (answer == PRIMARY_OWNER || answer == ALREADY_OWNER) {
      bus_name_ = name;
    } else if (fall_back && reply.type() == QDBusMessage::ReplyMessage) {
      claim_name(QStringLiteral("%1.instance%2")
                     .arg(QString::fromLatin1(MPRIS_NAME))
                     .arg(::getpid()),
                 false);
    }
  });
}

// Tells the bus what changed since it last heard, as PropertiesChanged
// with the new values.  Position is left out: it changes all the time, and
// clients extrapolate it from PlaybackStatus and Seeked.
void MprisObject::player_changed() {
  // The snapshot is taken now, not when the callback fired. If three changes were queued, the
  // first call may report them all, and the later ones then find no difference and send nothing.
  const PlayerSnapshot now = player_->snapshot();
  // This has to come before the metadata is built below, since that reads track_number_ and the
  // art path; otherwise the new file would go out with the old id and picture.
  if (now.path != last_.path) {
    ++track_number_;
    drop_art();  // the picture was the old file's
  }
  QVariantMap changed;
  auto* player = findChild<MprisPlayer*>();
  if (now.state != last_.state) {
    changed.insert(QStringLiteral("PlaybackStatus"), player->playback_status());
    changed.insert(QStringLiteral("CanPause"), player->can_pause());
  }
  if (now.path != last_.path || now.title != last_.title ||
      now.length_ms != last_.length_ms) {
    changed.insert(QStringLiteral("Metadata"), player->metadata());
    changed.insert(QStringLiteral("CanPlay"), player->can_play());
  }
  if (now.volume != last_.volume)
    changed.insert(QStringLiteral("Volume"), now.volume);
  if (now.can_seek != last_.can_seek)
    changed.insert(QStringLiteral("CanSeek"), now.can_seek);
  if (now.can_go_next != last_.can_go_next)
    changed.insert(QStringLiteral("CanGoNext"), now.can_go_next);
  if (now.can_go_previous != last_.can_go_previous)
    changed.insert(QStringLiteral("CanGoPrevious"), now.can_go_previous);
  // Updated before the early return, so a change is never held over and reported with a later one.
  last_ = now;
  if (changed.isEmpty() || !registered_) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      MPRIS_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(PLAYER_INTERFACE) << changed << QStringList();
  session_bus().send(signal);
}

// Sends nothing to the bus itself. After a change of path, player_changed sends the Metadata
// without the picture.
void MprisObject::drop_art() {
  if (!art_path_.isEmpty()) QFile::remove(art_path_);
  art_path_.clear();
}

// The picture is not part of PlayerSnapshot, so player_changed cannot notice a new one; this sends
// the Metadata without comparing anything.
void MprisObject::tell_metadata() {
  if (!registered_) return;
  QVariantMap changed;
  changed.insert(QStringLiteral("Metadata"),
                 mpris_metadata(player_->snapshot(), track_number_, art_url()));
  QDBusMessage signal = QDBusMessage::createSignal(
      MPRIS_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(PLAYER_INTERFACE) << changed << QStringList();
  session_bus().send(signal);
}

// One file per track and process: clients cache art by its URL, so a new
// picture needs a new name; the old one is removed as it is replaced.
QString MprisObject::show_art(const SessionSamples& session,
                              const QString& title) {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) return QString();
  const QString path = QDir(folder).filePath(
      QStringLiteral("session-art-%1-%2.png").arg(::getpid()).arg(track_number_));
  const QImage image = render_session_image(
      QSize(MPRIS_ART_WIDTH, MPRIS_ART_HEIGHT), session, title);
  // Drawing the same track again keeps the name and writes over the file. Only a picture under
  // another name is removed, for example session-art-4321-2.png once track 3 has its own.
  if (path != art_path_) drop_art();
  if (image.isNull() || !image.save(path, "PNG")) {
    QFile::remove(path);
    return QString();
  }
  // Set only once the file is written, and before tell_metadata, which reads it to build the URL.
  art_path_ = path;
  tell_metadata();
  return path;
}

// Position is not among the properties player_changed sends, so this signal is how clients learn
// of a jump. A seek to 90000 ms goes out as 90000000.
void MprisObject::player_seeked(int64_t position_ms) {
  last_.position_ms = position_ms;
  if (auto* player = findChild<MprisPlayer*>())
    emit player->Seeked(static_cast<qlonglong>(position_ms * 1000));
}

// Defined here because the header only declares MprisObject, and unique_ptr needs the complete
// type to delete it.
MprisService::~MprisService() = default;

QString MprisService::bus_name() const { return object->bus_name(); }

QString mpris_show_session_art(MprisService* service,
                               const SessionSamples& session,
                               const QString& title) {
  // start_mpris may have returned null, so callers can pass its result on without testing it.
  if (service == nullptr || !service->object) return QString();
  return service->object->show_art(session, title);
}

std::unique_ptr<MprisService> start_mpris(PlayerControl* player) {
  if (player == nullptr || !session_bus().isConnected()) return nullptr;
  auto service = std::make_unique<MprisService>();
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object behind it.
  service->object = std::make_unique<MprisObject>(player);
  service->object->claim_name(QString::fromLatin1(MPRIS_NAME), true);
  return service;
}

#include "mpris.moc"
