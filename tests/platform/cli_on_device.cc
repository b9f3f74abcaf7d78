// The command line with the simulated sound device in place of the real
// one, playing in real time: a run "plays to the device" as long as the test
// needs, on a machine with no sound at all.
#include "cli/cli.h"
#include "output/simulated_device.h"

int main(int argc, char** argv) {
  SimulatedDeviceConfig config;
  config.speed = 1;
  config.record_bytes = false;
  use_simulated_device(config);
  return cli_main(argc, argv);
}
