// The rxemu command line: options to receiver and server settings, and the help text.
#pragma once

#include <string>
#include <vector>

#include "receiver_options.h"
#include "rfc2217_server.h"

namespace rxemu {

struct CommandLine {
  ReceiverOptions receiver;
  ServerOptions server;
  std::string feed_path;
  bool help = false;
};

// False with a one-line reason for the first bad argument.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);
// A fault as --fault writes it: NAME[:ARGS][@START[+LENGTH]], times in seconds.
bool ParseFault(const std::string& text, Fault& fault, std::string& error);
std::string UsageText();

}  // namespace rxemu
