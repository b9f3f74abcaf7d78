#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/sources.h"
#include "messages/messages.h"

MixRing mix_ring;
int mix_input_active;

int read_mix(int32_t* dest, int count) {
  if (count <= 0) return 0;
  MixRing& ring = mix_ring;
  const int mask = ring.size - 1;
  int delivered = 0;
  int waited = 0;
  while (count > 0) {
    // The producer stores values before it advances write_index, so what
    // lies before the index read here is complete.
    int write = ring.write_index.load(std::memory_order_acquire);
    int read = ring.read_index.load(std::memory_order_relaxed);
    int available = (write - read) & mask;
    available = std::min(available, ring.size - read);
    available = std::min(available, count);
    if (available > 0) {
      std::memcpy(dest, ring.buffer + read, sizeof(int32_t) * available);
      ring.read_index.store((read + available) & mask,
                            std::memory_order_release);
      dest += available;
      count -= available;
      delivered += available;
      waited = 0;
      continue;
    }
    if (ring.end_of_stream.load(std::memory_order_acquire)) break;
    if (waited > 10000)
      fatal_error(
          "Mix stream problem; waited more than 10 seconds for data; "
          "aborting");
    int quarter = ring.poll_ms / 4;
    int nap = quarter > 100 ? 100 : quarter + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(nap));
    waited += nap;
  }
  return delivered;
}
