// The retained status record on PREFIX/status: the receiver's link, its tray tip and the quality of what it delivered.
#pragma once

#include <string>
#include <string_view>

namespace forward {

struct ReceiverQuality {
  unsigned long messages = 0;
  unsigned long ok = 0;
  unsigned long errors = 0;
  unsigned long incomplete = 0;
};

// "up" while the hardware answers (the tips "Receiver: OK", "Receiver: No
// Carrier Signal", "Receiver: Not Activated"), "down" for a pulled cable, a
// silent receiver or a fatal error, "unknown" before the first tip.
const char* LinkState(std::string_view receiver_tip, bool fatal);

// {"state":"online","time":...,"link":...,"carrier":...,"receiver":TIP,
//  "quality":{"messages","ok","errors","incomplete"}}; "fatal" carries the
// text of the box the worker showed as it ended, when there was one.
std::string StatusPayload(std::string_view time, std::string_view receiver_tip, std::string_view fatal_text,
                          const ReceiverQuality& quality);

}  // namespace forward
