// FIXME: placeholder until the RFC 2217 backend lands.
#include "comm/backends.h"
namespace winplat {
std::unique_ptr<CommBackend> MakeRfc2217Backend(const std::string&, std::uint16_t) { return nullptr; }
}
