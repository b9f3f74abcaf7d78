// The inhibitor is one of two things: the file descriptor logind hands out
// (sleep is held back until it is closed, which the kernel does for us when
// the process dies, SIGKILL included), or, where there is no logind, a
// connection to the session bus on which the desktop portal granted an
// inhibition (held until that connection closes).
#include "platform/sleep_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "messages/messages.h"
#include "platform/dbus.h"

namespace {

// The portal's flags: suspend and idle.
constexpr uint32_t PORTAL_INHIBIT_SUSPEND = 4;
constexpr uint32_t PORTAL_INHIBIT_IDLE = 8;

/// What is held, and whether the log has been told that nothing could be.
struct SleepInhibitor {
  std::mutex lock;
  bool allowed = false;
  int logind_fd = -1;
  sd_bus* portal_bus = nullptr;
  std::string title;
  bool told = false;
  // A bus that let a call run out of time is not asked again by this
  // process: each new session would otherwise wait on it once more.  The
  // cost: a bus that was only slow that once stays unused until restart.
  bool logind_silent = false;
  bool portal_silent = false;
};

SleepInhibitor& inhibitor() {
  // Never destroyed: a release at process exit may come after static
  // destructors have run.
  static SleepInhibitor* the_inhibitor = new SleepInhibitor;
  return *the_inhibitor;
}

// logind's Inhibit: returns the descriptor, or -1 with *why.
int take_from_logind(const std::string& why_text, std::string* why) {
  sd_bus* bus = bus_connect(BusKind::kSystem, why);
  if (!bus) return -1;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(
      bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit");
  if (r >= 0)
    r = sd_bus_message_append(call, "ssss", "sleep:idle", "trelvo",
                              why_text.c_str(), "block");
  int fd = -1;
  if (r >= 0) {
    sd_bus_message* reply = bus_call(bus, call, why);
    int held = -1;
    if (reply && sd_bus_message_read(reply, "h", &held) >= 0) {
      // The descriptor belongs to the reply; ours outlives it.
      fd = fcntl(held, F_DUPFD_CLOEXEC, 3);
    } else if (reply) {
      *why = "an unexpected answer";
    }
    sd_bus_message_unref(reply);
  } else {
    *why = "a call that could not be built";
  }
  sd_bus_message_unref(call);
  bus_close(bus);
  return fd;
}

// The portal's Inhibit: returns the connection that holds it, or null.
sd_bus* take_from_portal(const std::string& why_text, std::string* why) {
  sd_bus* bus = bus_connect(BusKind::kSession, why);
  if (!bus) return nullptr;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(
      bus, &call, "org.freedesktop.portal.Desktop",
      "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit",
      "Inhibit");
  if (r >= 0)
    r = sd_bus_message_append(call, "sua{sv}", "",
                              PORTAL_INHIBIT_SUSPEND | PORTAL_INHIBIT_IDLE, 1,
                              "reason", "s", why_text.c_str());
  sd_bus_message* reply = r >= 0 ? bus_call(bus, call, why) : nullptr;
  sd_bus_message_unref(call);
  if (!reply) {
    bus_close(bus);
    return nullptr;
  }
  sd_bus_message_unref(reply);
  return bus;
}

void release_locked(SleepInhibitor& held) {
  if (held.logind_fd >= 0) close(held.logind_fd);
  held.logind_fd = -1;
  if (held.portal_bus) bus_close(held.portal_bus);
  held.portal_bus = nullptr;
  held.title.clear();
}

}  // namespace

void hold_sleep_while_playing(const std::string& title) {
  SleepInhibitor& held = inhibitor();
  std::lock_guard<std::mutex> guard(held.lock);
  if (held.allowed) return;
  const bool holding = held.logind_fd >= 0 || held.portal_bus != nullptr;
  if (holding && held.title == title) return;
  // The new one is taken before the old one goes, so that sleep is never
  // let through between two sessions.
  const std::string why_text = "Playing " + title;
  std::string logind_why = DBUS_NO_ANSWER, portal_why = DBUS_NO_ANSWER;
  int fd = -1;
  if (!held.logind_silent) {
    fd = take_from_logind(why_text, &logind_why);
    held.logind_silent = fd < 0 && logind_why == DBUS_NO_ANSWER;
  }
  sd_bus* portal = nullptr;
  if (fd < 0 && !held.portal_silent) {
    portal = take_from_portal(why_text, &portal_why);
    held.portal_silent = !portal && portal_why == DBUS_NO_ANSWER;
  }
  if (fd < 0 && !portal) {
    if (!holding && !held.told) {
      held.told = true;
      report("Can't hold back sleep while playing (logind: %s; desktop "
             "portal: %s); the machine may go to sleep",
             logind_why.c_str(), portal_why.c_str());
    }
    return;  // an old inhibitor, if any, keeps the machine awake
  }
  release_locked(held);
  held.logind_fd = fd;
  held.portal_bus = portal;
  held.title = title;
}

void release_sleep() {
  SleepInhibitor& held = inhibitor();
  std::lock_guard<std::mutex> guard(held.lock);
  release_locked(held);
}

void set_sleep_allowed(bool allowed) {
  SleepInhibitor& held = inhibitor();
  std::lock_guard<std::mutex> guard(held.lock);
  held.allowed = allowed;
  if (allowed) release_locked(held);
}

bool sleep_allowed() {
  SleepInhibitor& held = inhibitor();
  std::lock_guard<std::mutex> guard(held.lock);
  return held.allowed;
}
