// Constructors of the three serial backends.
#pragma once

#include "comm/backend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace winplat {

// The model registered under `name`; null with ERROR_FILE_NOT_FOUND in
// `error` if none is (or its factory gives none).
std::unique_ptr<CommBackend> MakeLoopbackBackend(const std::string& name, DWORD& error);

// A local tty; opened by Attach.
std::unique_ptr<CommBackend> MakeTermiosBackend(const std::string& path);

// An RFC 2217 server; connected by Attach.
std::unique_ptr<CommBackend> MakeRfc2217Backend(const std::string& host, std::uint16_t port);

}  // namespace winplat
