/*
 * Opens sd-bus connections and drives them by hand on the caller's thread. bus_connect picks an
 * address, starts the connection and passes it to the caller, who ends it with bus_close. bus_call
 * pumps that connection until on_reply has filled the PendingCall on its stack or the deadline
 * passes. Failures come back as null, with the reason in *why.
 */
#include "platform/dbus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/stop_event.h"

namespace {

// sd-bus counts its timeouts in microseconds of CLOCK_MONOTONIC.
uint64_t now_us() { return static_cast<uint64_t>(monotonic_ns()) / 1000u; }

// An empty variable counts as unset; an empty result makes bus_connect give up before it creates
// anything.
std::string bus_address(BusKind kind) {
  if (kind == BusKind::kSystem) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address
                               : "unix:path=/run/dbus/system_bus_socket";
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string("unix:path=") + runtime + "/bus";
  return std::string();
}

/// Where one call stands: its reply once it came.
struct PendingCall {
  bool done = false;
  sd_bus_message* reply = nullptr;
};

int on_reply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(data);
  pending->done = true;
  // sd-bus drops its own reference after the callback; this one keeps the reply alive for
  // bus_call, which passes it on or, for an error reply, releases it.
  pending->reply = sd_bus_message_ref(reply);
  return 1;
}

}  // namespace

void bus_close(sd_bus* bus) {
  if (!bus) return;
  sd_bus_close(bus);
  sd_bus_unref(bus);
}

sd_bus* bus_connect(BusKind kind, std::string* why) {
  const std::string address = bus_address(kind);
  if (address.empty()) {
    *why = "no session bus";
    return nullptr;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Makes sd_bus_start treat the peer as a bus daemon and send Hello, not as a direct peer.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  // The Hello that sd_bus_start sends waits this long at most.
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, DBUS_CALL_MS * 1000ull);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    *why = std::strerror(-r);
    // bus is still null here if sd_bus_new failed.
    bus_close(bus);
    return nullptr;
  }
  return bus;
}

// The call is sent asynchronously and the bus driven by hand, so that the
// handshake (authentication, Hello) that sd-bus would otherwise finish
// without a bound counts against the same deadline as the reply.
sd_bus_message* bus_call(sd_bus* bus, sd_bus_message* call, std::string* why) {
  const uint64_t deadline = now_us() + DBUS_CALL_MS * 1000ull;
  PendingCall pending;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, call, on_reply, &pending,
                            DBUS_CALL_MS * 1000ull);
  while (r >= 0 && !pending.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0 || pending.done) break;
    // Something was handled and more may be queued, so process again before sleeping; only 0 leads
    // to the wait.
    if (r > 0) continue;
    const uint64_t now = now_us();
    if (now >= deadline) {
      r = -ETIMEDOUT;
      break;
    }
    r = sd_bus_wait(bus, deadline - now);
    // A signal cut the wait short: go round again with what is left of the deadline.
    if (r == -EINTR) r = 0;
  }
  // Dropping the slot cancels a call still open, so on_reply can't write to pending after this
  // frame is gone.
  sd_bus_slot_unref(slot);
  if (!pending.done) {
    *why = r == -ETIMEDOUT ? DBUS_NO_ANSWER : std::strerror(r < 0 ? -r : EIO);
    return nullptr;
  }
  if (sd_bus_message_is_method_error(pending.reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(pending.reply);
    *why = error && error->message ? error->message
           : error && error->name  ? error->name
                                   : "an error";
    sd_bus_message_unref(pending.reply);
    return nullptr;
  }
  return pending.reply;
}

bool bus_answers(BusKind kind) {
  std::string why;
  sd_bus* bus = bus_connect(kind, &why);
  if (!bus) return false;
  sd_bus_message* ping = nullptr;
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_call(bus, &ping, "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.Peer", "Ping") >= 0)
    reply = bus_call(bus, ping, &why);
  // An error reply also comes back from bus_call as null, so it counts as no answer.
  const bool answered = reply != nullptr;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(ping);
  bus_close(bus);
  return answered;
}
