// FIXME: placeholder until the tty backend lands.
#include "comm/backends.h"
namespace winplat {
std::unique_ptr<CommBackend> MakeTermiosBackend(const std::string&) { return nullptr; }
}
