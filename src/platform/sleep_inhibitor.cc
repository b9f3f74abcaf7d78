// Placeholder until the bus is reached: remembers only the choice.
#include "platform/sleep_inhibitor.h"

#include <atomic>

namespace {
std::atomic<bool> allowed{false};
}  // namespace

void hold_sleep_while_playing(const std::string&) {}
void release_sleep() {}
void set_sleep_allowed(bool a) { allowed.store(a); }
bool sleep_allowed() { return allowed.load(); }
