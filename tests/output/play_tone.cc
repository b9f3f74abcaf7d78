// A small driver of the device path for the real-device test: plays a
// stereo tone (one frequency per ear) through open_output and write_block
// on the default sound device, then drains and closes, and prints which
// backend played ("played through pulse").
//   output_play_tone [--portaudio] SECONDS LEFT_HZ RIGHT_HZ [REFERENCE]
// With REFERENCE, the bytes played are also written to that file, for a
// sample-exact comparison with what the sound server heard.  --portaudio
// plays through PortAudio even where a PulseAudio server answers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/messages.h"
#include "options/settings.h"
#include "output/device.h"
#include "output/output.h"

namespace {

void no_wait() {}

int play(double seconds, double left_hz, double right_hz, FILE* reference) {
  reset_settings();
  open_output();
  const DeviceBackend* choice = system_device_choice();
  if (&current_device_backend() != &system_device_backend())
    choice = &current_device_backend();
  std::printf("played through %s\n", choice ? choice->name : "none");
  std::fflush(stdout);
  const int frames_per_block = output_state.block_samples / 2;
  long long frames_left = std::llround(seconds * settings.rate);
  long long frame = 0;
  while (frames_left > 0) {
    int frames = frames_left < frames_per_block
                     ? static_cast<int>(frames_left)
                     : frames_per_block;
    for (int i = 0; i < frames; ++i, ++frame) {
      double t = static_cast<double>(frame) / settings.rate;
      output_state.sample_buf[2 * i] =
          static_cast<int16_t>(16384 * std::sin(2 * M_PI * left_hz * t));
      output_state.sample_buf[2 * i + 1] =
          static_cast<int16_t>(16384 * std::sin(2 * M_PI * right_hz * t));
    }
    int bytes = frames * output_state.frame_bytes;
    if (reference) std::fwrite(output_state.sample_buf, 1, bytes, reference);
    write_block(output_state.sample_buf, bytes);
    frames_left -= frames;
  }
  close_output(true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--portaudio") == 0) {
    use_portaudio_device();
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: %s [--portaudio] SECONDS LEFT_HZ RIGHT_HZ "
                 "[REFERENCE]\n",
                 argv[0]);
    return 2;
  }
  set_fatal_wait_for_key(no_wait);
  FILE* reference = argc == 5 ? std::fopen(argv[4], "wb") : nullptr;
  int status;
  try {
    status = play(std::atof(argv[1]), std::atof(argv[2]), std::atof(argv[3]),
                  reference);
  } catch (const ProgramExit& end) {
    close_output(false);
    status = end.status;
  }
  if (reference) std::fclose(reference);
  return status;
}
