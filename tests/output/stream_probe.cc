// A driver for the stream test (pulse_stream_test.sh): plays a tone through
// the PulseAudio backend and checks, with pactl against the private server,
// what the desktop sees of the stream: its volume as the player sets it,
// its title as the player changes it, and a volume the desktop's mixer sets
// reaching the player's listener (and only that one, not the player's own
// changes echoed back).  Prints one line per check; status 0 when all pass.
//   output_stream_probe
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/playback_gain.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "output/device.h"
#include "output/output.h"

namespace {

std::atomic<bool> keep_playing{true};
std::atomic<int> heard_changes{0};
std::atomic<double> heard_volume{-1};
int failures = 0;

void no_wait() {}

void on_volume(double v) {
  heard_volume.store(v);
  heard_changes.fetch_add(1);
}

void play() {
  reset_settings();
  open_output();
  const int frames = output_state.block_samples / 2;
  long long frame = 0;
  while (keep_playing.load()) {
    for (int i = 0; i < frames; ++i, ++frame) {
      auto v = static_cast<int16_t>(
          8000 * std::sin(2 * M_PI * 300 * static_cast<double>(frame) / 44100));
      output_state.sample_buf[2 * i] = output_state.sample_buf[2 * i + 1] = v;
    }
    write_block(output_state.sample_buf, frames * output_state.frame_bytes);
  }
  close_output(false);
}

// The block of `pactl list sink-inputs` that describes our stream.
std::string our_sink_input() {
  FILE* p = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!p) return "";
  std::string all;
  char piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, p)) > 0) all.append(piece, n);
  pclose(p);
  size_t at = all.find("application.id = \"io.github.trelvo.Trelvo\"");
  if (at == std::string::npos) return "";
  size_t begin = all.rfind("Sink Input #", at);
  size_t end = all.find("Sink Input #", at);
  return all.substr(begin, end == std::string::npos ? end : end - begin);
}

// Waits (at most 3 s) for our stream's block to hold `text`.
bool shows(const std::string& text) {
  for (int i = 0; i < 60; ++i) {
    if (our_sink_input().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) {
    ++failures;
    std::printf("%s\n", our_sink_input().c_str());
  }
}

}  // namespace

int main() {
  set_fatal_wait_for_key(no_wait);
  set_playback_volume_listener(on_volume);
  set_playback_volume(0.5);
  set_stream_title("First title");
  std::thread player([] {
    try {
      play();
    } catch (const ProgramExit&) {
      close_output(false);
      ++failures;
    }
  });

  check(shows("media.name = \"First title\""), "the title set before the run");
  check(shows("media.role = \"music\""), "the role");
  check(shows("application.name = \"trelvo\""), "the application's name");
  check(shows("application.icon_name = \"io.github.trelvo.Trelvo\""),
        "the application's icon");
  check(shows("application.process.id = "), "the process, as libpulse fills it");
  check(shows("/  50% /"), "the volume set before the run");
  check(system_device_choice() == &pulse_backend(), "played through pulse");

  set_playback_volume(0.8);
  check(shows("/  80% /"), "the volume set while playing");
  set_stream_title("Second title");
  check(shows("media.name = \"Second title\""), "the title changed while playing");

  // The desktop's mixer moves the stream: the listener hears it.
  std::string block = our_sink_input();
  std::string index = block.substr(12, block.find('\n') - 12);
  std::string command = "pactl set-sink-input-volume " + index + " 30%";
  check(std::system(command.c_str()) == 0, "pactl sets the volume");
  for (int i = 0; i < 60 && heard_changes.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  check(heard_changes.load() == 1,
        "one change heard (the player's own were not echoed): " +
            std::to_string(heard_changes.load()));
  check(std::fabs(heard_volume.load() - 0.30) < 0.005,
        "the listener was given 30 %: " + std::to_string(heard_volume.load()));
  check(std::fabs(playback_volume() - 0.30) < 0.005,
        "playback_volume follows the mixer: " +
            std::to_string(playback_volume()));

  keep_playing.store(false);
  player.join();
  set_playback_volume_listener(nullptr);
  return failures == 0 ? 0 : 1;
}
