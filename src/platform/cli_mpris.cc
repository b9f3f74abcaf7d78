/*
 * Shows the running playback on the session bus as an MPRIS media player, so that desktop controls
 * can see it and stop it. start_cli_mpris fills the shared service structure and starts a thread,
 * which connects, exports two interfaces on one object and claims a bus name. The method and
 * property handlers then run on that thread, from inside sd_bus_process. stop_cli_mpris raises the
 * ending flag, wakes the thread through an eventfd and joins it. Title, URL and start time need no
 * lock, because they are written only while no service thread exists.
 */
#include "platform/cli_mpris.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/dbus.h"
#include "platform/stop_event.h"

namespace {

constexpr const char* NAME = "org.mpris.MediaPlayer2.trelvo";
constexpr const char* PATH = "/org/mpris/MediaPlayer2";
constexpr const char* TRACK = "/io/github/trelvo/Trelvo/track/1";

/// The one service of the process: its thread, and what it tells the bus.
struct CliMpris {
  std::thread thread;
  int wake = -1;  // an eventfd that ends the thread's wait
  // Atomic because stop_cli_mpris sets it while the thread reads it.
  std::atomic<bool> ending{false};
  std::string title;
  std::string url;
  std::chrono::steady_clock::time_point started;
};

CliMpris service;

// file:// and the path with everything but the unreserved characters and
// "/" percent-encoded.
std::string file_url(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Only sets the stop event and replies at once, so the caller gets its answer before the run has
// ended. The service itself goes on until stop_cli_mpris.
int stop_run(sd_bus_message* call, void*, sd_bus_error*) {
  stop_event_set();
  return sd_bus_reply_method_return(call, "");
}

// Answers with success, for calls that have no effect on a single track that already plays.
int nothing_to_do(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "");
}

// sd_bus_error_set returns a negative errno, and sd-bus then sends the filled-in error to the
// caller as the reply.
int not_available(sd_bus_message*, void*, sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED,
                          "The command line cannot do that while it plays");
}

int yes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
        void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int no(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
       void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}
// Serves Volume, Rate and both rate limits, so clients see a rate range with just one value. The
// literal must be a double: the arguments are variadic, and an integer 1 would be misread for "d".
int one(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
        void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}
int identity(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "trelvo");
}
int desktop_entry(sd_bus*, const char*, const char*, const char*,
                  sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "io.github.trelvo.Trelvo");
}
// The 0 is the element count of the string array, so no strings follow it.
int none(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
         void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}
// Constant, because the name is on the bus only while the run plays.
int playing(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "Playing");
}
// The time played since the run began, which is the session time too: the
// command line neither pauses nor seeks.
int position(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*) {
  auto played = std::chrono::steady_clock::now() - service.started;
  // The cast matters: "x" reads exactly 64 bits from the variadic arguments.
  return sd_bus_message_append(
      reply, "x",
      static_cast<int64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(played)
              .count()));
}
// Builds an array of key and variant pairs. After the first failing step the others are skipped
// and its negative result is returned, which makes sd-bus answer the read with an error.
int metadata(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0)
    r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", TRACK);
  if (r >= 0)
    r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s",
                              service.title.c_str());
  // Without a path the entry is left out rather than sent empty.
  if (r >= 0 && !service.url.empty())
    r = sd_bus_message_append(reply, "{sv}", "xesam:url", "s",
                              service.url.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}
// Writes of Volume and Rate are taken and change nothing.
int ignore_write(sd_bus*, const char*, const char*, const char*,
                 sd_bus_message* value, void*, sd_bus_error*) {
  double ignored = 0;
  // A successful read is reported as a successful write, so the client gets no error, yet the next
  // read of the property still gives 1.0.
  return sd_bus_message_read(value, "d", &ignored);
}

// The handlers use the global service, so no user data is registered and the property offsets are
// 0. The constant flag tells clients that they may cache a value. sd-bus keeps pointing at the
// table while its slot lives, so it must have static storage.
const sd_bus_vtable ROOT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", not_available, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", stop_run, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", yes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", identity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("DesktopEntry", "s", desktop_entry, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", none, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", none, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Pausing and opening another file fail with an error, while skipping and seeking succeed without
// effect, in line with the Can properties that report them as unavailable. The empty macro
// argument stands for the names of output parameters, of which there are none. Position is not
// marked constant, since its value differs from one read to the next.
const sd_bus_vtable PLAYER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Stop", "", "", stop_run, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", nothing_to_do, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", not_available, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", not_available,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Next", "", "", nothing_to_do, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", nothing_to_do,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Seek", "x", SD_BUS_PARAM(Offset), "", ,
                             nothing_to_do, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetPosition", "ox",
                             SD_BUS_PARAM(TrackId) SD_BUS_PARAM(Position), "",
                             , nothing_to_do, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("OpenUri", "s", SD_BUS_PARAM(Uri), "", ,
                             not_available, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("Seeked", "x", SD_BUS_PARAM(Position), 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", playing, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", one, ignore_write, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", metadata, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", one, ignore_write, 0, 0),
    SD_BUS_PROPERTY("Position", "x", position, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("CanGoNext", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // Play succeeds (the run plays already), and clients such as playerctl
    // take a player that cannot play for one with nothing loaded.
    SD_BUS_PROPERTY("CanPlay", "b", yes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", no, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", yes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// RequestName without queueing: the plain name, or an instance name when
// another player holds it.
bool claim_name(sd_bus* bus) {
  // With flags 0 a name that is already owned makes the request fail at once instead of waiting in
  // the queue.
  if (sd_bus_request_name(bus, NAME, 0) >= 0) return true;
  // Process 4711 would ask for "org.mpris.MediaPlayer2.trelvo.instance4711". The word before the
  // number is needed because a part of a bus name may not begin with a digit.
  const std::string instance =
      std::string(NAME) + ".instance" + std::to_string(getpid());
  return sd_bus_request_name(bus, instance.c_str(), 0) >= 0;
}

// The thread: connect, export, claim, then serve until told to end.  Every
// call to the bus daemon is bounded by the door's timeout.
void serve() {
  std::string why;
  sd_bus* bus = bus_connect(BusKind::kSession, &why);
  // Without a session bus the run simply goes on without the service. The finished thread stays
  // joinable until stop_cli_mpris.
  if (!bus) return;
  sd_bus_slot* root = nullptr;
  sd_bus_slot* player = nullptr;
  // The name is claimed last, so a client that sees it appear already finds both interfaces. The
  // ending flag is tested just before, to spare a stopped run the calls to the bus.
  bool ready =
      sd_bus_add_object_vtable(bus, &root, PATH, "org.mpris.MediaPlayer2",
                               ROOT_VTABLE, nullptr) >= 0 &&
      sd_bus_add_object_vtable(bus, &player, PATH,
                               "org.mpris.MediaPlayer2.Player", PLAYER_VTABLE,
                               nullptr) >= 0 &&
      !service.ending.load() && claim_name(bus);
  while (ready && !service.ending.load()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    // Processes until nothing is left before polling, because sd-bus may hold messages it has
    // already read, which the socket would no longer signal.
    if (r > 0) continue;
    // The results of the poll are not examined: any wake-up leads back to the ending test and
    // sd_bus_process. The eventfd is never read, so it stays readable and a stop that arrives
    // between the test and the poll still ends the wait.
    pollfd fds[2] = {{sd_bus_get_fd(bus),
                      static_cast<short>(sd_bus_get_events(bus)), 0},
                     {service.wake, POLLIN, 0}};
    uint64_t until = 0;
    // Waits without limit unless sd-bus has a deadline of its own.
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
      // sd-bus's deadline is in microseconds of CLOCK_MONOTONIC.
      const uint64_t now_us = static_cast<uint64_t>(monotonic_ns()) / 1000u;
      // Rounds up, so 1500 microseconds become 2 ms; rounding down would wake the loop before the
      // deadline and make it poll again for nothing. A deadline already past gives 0.
      timeout_ms = until > now_us ? static_cast<int>(std::min<uint64_t>(
                                        (until - now_us + 999) / 1000, INT_MAX))
                                  : 0;
    }
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
  }
  // The slots go before the connection they belong to; unref accepts the null left by a failed
  // export.
  sd_bus_slot_unref(player);
  sd_bus_slot_unref(root);
  // Closing the connection gives the name back.
  bus_close(bus);
}

}  // namespace

void start_cli_mpris(const std::string& title, const std::string& path) {
  // A second start without a stop is ignored, even if the thread has already ended by itself.
  if (service.thread.joinable()) return;
  // Non-blocking, so the write in stop_cli_mpris cannot stall. If it cannot be created, there is
  // no service and nothing is reported.
  service.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (service.wake < 0) return;
  service.ending = false;
  service.title = title;
  service.url = path.empty() ? std::string() : file_url(path);
  service.started = std::chrono::steady_clock::now();
  // Starts last, since the thread reads the fields set above without a lock.
  service.thread = std::thread(serve);
}

void stop_cli_mpris() {
  if (!service.thread.joinable()) return;
  // Set before the wake-up, so that the woken thread finds it true and leaves its loop.
  service.ending = true;
  uint64_t one_event = 1;
  (void)!write(service.wake, &one_event, sizeof one_event);
  service.thread.join();
  // Closed only after the join, as the thread polls this descriptor until it ends.
  close(service.wake);
  service.wake = -1;
}
