// Fuzz target: bytes from the host through the receiver model's command reader, on a simulated line.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/receiver_protocol.h"
#include "receiver_model.h"
#include "sim_line.h"

using namespace recvdev;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rxemu::ReceiverModel model{rxemu::ReceiverOptions{}};
  rxemu_test::SimLine line(model);
  line.Open();
  line.HostSend(std::vector<BYTE>(data, data + size));
  line.RunFor(std::chrono::seconds(1) + size * std::chrono::microseconds(600));
  // Everything the receiver answers is a whole, valid frame.
  const std::vector<BYTE> bytes = line.TakeReceived();
  if (bytes.size() % receiver_protocol::kFrameSize != 0) std::abort();
  for (std::size_t i = 0; i < bytes.size(); i += receiver_protocol::kFrameSize) {
    if (!receiver_protocol::IsValidFrame(std::span<const BYTE, 6>(bytes.data() + i, 6))) std::abort();
  }
  const auto counters = model.Counters();
  if (counters.versions_sent + counters.statuses_sent + counters.echoes_sent != bytes.size() / 6) std::abort();
  return 0;
}
