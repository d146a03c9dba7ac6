// Loading the web desktop host from its own library, chosen by WINPLAT_HOST.
#pragma once

#include <winplat/host.h>

#include <memory>
#include <string>

namespace winplat {

// The host a WINPLAT_HOST of "web" or "web:127.0.0.1:PORT" asks for, or null
// (with a line on standard error when it was asked for but could not start).
std::shared_ptr<Host> HostFromEnvironment();

// WINPLAT_HOST's value: false when it does not ask for the web desktop or
// is malformed (then `error` says why).
bool ParseWebHostVariable(const char* value, WebDesktopAddress& address, std::string& error);

}  // namespace winplat
