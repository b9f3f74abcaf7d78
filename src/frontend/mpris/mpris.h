// The media service of the desktop (MPRIS 2): while trelvo-gui runs, the
// player shows up on the session bus as org.mpris.MediaPlayer2.trelvo, so
// media keys, the desktop's sound menu and playerctl can see and drive it.
// This room only translates: every request goes to a PlayerControl, every
// answer comes from its snapshot; no widget is ever touched from here.
#ifndef TRELVO_FRONTEND_MPRIS_MPRIS_H_
#define TRELVO_FRONTEND_MPRIS_MPRIS_H_

#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <memory>

#include "frontend/player_control.h"
#include "plot/session_samples.h"

/// The bus names and the one object path of the service.
constexpr const char* MPRIS_NAME = "org.mpris.MediaPlayer2.trelvo";
constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
/// The MIME type of a sequence file, the one kind OpenUri plays.
constexpr const char* SEQUENCE_MIME_TYPE = "application/x-trelvo-sequence";

class MprisObject;

/// The service while it runs: owns the object on the bus and the name; the
/// name is given back when it is destroyed.
struct MprisService {
  std::unique_ptr<MprisObject> object;
  ~MprisService();
  /// The name the bus granted: MPRIS_NAME, or MPRIS_NAME.instance<pid> when
  /// another player holds it; empty until the bus has answered, and for good
  /// when it refused both.
  QString bus_name() const;
};

/// Serves player on the session bus until the result is destroyed; call it
/// on the thread of the Qt event loop.  Returns null for a null player or
/// when there is no session bus (the player plays on without it).
std::unique_ptr<MprisService> start_mpris(PlayerControl* player);

/// The size of the session's picture that the desktop shows as cover art.
constexpr int MPRIS_ART_WIDTH = 640;
constexpr int MPRIS_ART_HEIGHT = 360;

/// Draws the session (the plot's own renderer) into a PNG in the cache
/// folder and makes it the loaded file's mpris:artUrl, telling the bus.  The
/// dialog calls it on the Qt thread once it has the samples of the file it
/// loaded; a new file drops the art until it is called again.  Returns the
/// PNG's path, or empty when there is no service or it cannot be written.
QString mpris_show_session_art(MprisService* service,
                               const SessionSamples& session,
                               const QString& title);

/// The Metadata of a snapshot, as the bus carries it: mpris:trackid (the
/// "no track" path when no file is loaded), xesam:title, xesam:url, when
/// the run's length is known mpris:length in µs, and mpris:artUrl when
/// art_url is not empty.  track_number tells apart the files the player has
/// had loaded.
QVariantMap mpris_metadata(const PlayerSnapshot& snapshot, int track_number,
                           const QString& art_url = QString());

/// "Playing", "Paused" or "Stopped" (idle and ended alike).
QString mpris_playback_status(PlayerState state);

/// The local path of a file: URI that names a sequence file (.trv), or an
/// empty string for anything else (another scheme, another kind of file).
QString sequence_path_of_uri(const QString& uri);

#endif  // TRELVO_FRONTEND_MPRIS_MPRIS_H_
