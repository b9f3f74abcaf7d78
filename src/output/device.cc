#include "output/device.h"

namespace {

const DeviceBackend* installed_backend = nullptr;  // null: PortAudio

}  // namespace

const DeviceBackend& current_device_backend() {
  return installed_backend ? *installed_backend : portaudio_backend();
}

void set_device_backend(const DeviceBackend* backend) {
  installed_backend = backend;
}

void use_portaudio_device() { set_device_backend(nullptr); }
