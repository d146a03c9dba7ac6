// The rxemu command line: options to receiver and server settings, and the help text.
#include "command_line.h"

#include "packet_feed.h"

#include <winplat/comm.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace rxemu {

namespace {

// Converts argument strings into a CommandLine with small strict parsers that accept a value only
// if the whole string is used and in range. ParseCommandLine walks the arguments from left to
// right, takes values from the following argument and hands each --fault value to ParseFault,
// whose result it appends to the receiver's list. The first failure stops the walk with its reason
// in the error string. A repeated option with a value overwrites the earlier one, except that
// faults accumulate.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value, int base = 0) {
  // strtoul accepts a sign and would turn "-1" into a huge value, so signs are refused beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  // Base 0 lets the prefix choose: "0x07" gives 7 and "010" gives octal 8. The value is written
  // even when the checks below refuse it.
  value = std::strtoul(text.c_str(), &end, base);
  return errno == 0 && end && *end == '\0' && value <= max;
}

bool ParseSeconds(const std::string& text, Duration& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which isfinite refuses. The cap of 1e7 seconds makes at
  // most 1e16 nanoseconds, well within a 64-bit count.
  if (errno != 0 || !end || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 1e7) return false;
  // Rounded to whole nanoseconds: "1.875" becomes 1875000000. A tiny positive value can become 0,
  // so callers that need a positive time test the result and not the text.
  value = Duration(static_cast<Duration::rep>(std::llround(seconds * 1e9)));
  return true;
}

bool ParseMilliseconds(const std::string& text, Duration& value) {
  unsigned long ms = 0;
  // Fixed base 10, so "010" means ten milliseconds and not octal eight.
  if (!ParseUnsigned(text, 600000, ms, 10)) return false;
  value = std::chrono::milliseconds(ms);
  return true;
}

// Keeps empty parts: "4,,1" gives three parts and an empty text gives one empty part. Callers can
// therefore check the number of parts and let the parser of each part refuse the empty ones.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  for (;;) {
    const auto at = text.find(separator, begin);
    parts.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    if (at == std::string::npos) return parts;
    begin = at + 1;
  }
}

}  // namespace

// Cuts at the first '@' and then cuts the head at its first ':'. For "status:4,0x07,once@30+5" the
// name is "status", the arguments are "4,0x07,once" and the window is "30+5". On failure the fault
// may be partly filled and must not be used.
bool ParseFault(const std::string& text, Fault& fault, std::string& error) {
  std::string head = text;
  std::string window;
  const auto at = text.find('@');
  if (at != std::string::npos) {
    head = text.substr(0, at);
    window = text.substr(at + 1);
  }
  std::string name = head;
  std::string args;
  if (const auto colon = head.find(':'); colon != std::string::npos) {
    name = head.substr(0, colon);
    args = head.substr(colon + 1);
  }
  // Starts from the defaults, because line-errors ORs its bits into param and would otherwise keep
  // those of an earlier use.
  fault = Fault{};
  if (!ParseFaultName(name, fault.kind)) {
    error = "unknown fault '" + name + "' (see --help)";
    return false;
  }
  // Tests for the '@' and not for window text, so that "silence@" is refused for its empty start
  // instead of passing as a fault without a window.
  if (at != std::string::npos) {
    std::string start = window;
    std::string length;
    if (const auto plus = window.find('+'); plus != std::string::npos) {
      start = window.substr(0, plus);
      length = window.substr(plus + 1);
    }
    // For "30+5" this stores a start of 30 s and a length of 5 s. Without a length, fault.length
    // keeps its default, so an explicit zero is refused to keep the two cases apart.
    if (!ParseSeconds(start, fault.start) || (!length.empty() && !ParseSeconds(length, fault.length)) ||
        (!length.empty() && fault.length.count() == 0)) {
      error = "bad fault window '@" + window + "' (START[+LENGTH] in seconds, LENGTH above 0)";
      return false;
    }
  }
  switch (fault.kind) {
    case FaultKind::StatusFault: {
      const auto parts = Split(args, ',');
      unsigned long s1 = 0, s2 = 0;
      // The count is checked first, which makes the indexing that follows valid. Bytes may be
      // decimal or prefixed: "4,0x07" gives 4 and 7.
      if (parts.size() < 2 || parts.size() > 3 || !ParseUnsigned(parts[0], 255, s1) ||
          !ParseUnsigned(parts[1], 255, s2) || (parts.size() == 3 && parts[2] != "once")) {
        error = "fault status needs S1,S2 (bytes) and perhaps ',once', e.g. status:4,0x07";
        return false;
      }
      fault.status1 = static_cast<std::uint8_t>(s1);
      fault.status2 = static_cast<std::uint8_t>(s2);
      // A third part can only be "once" by now, so the count alone decides.
      fault.once = parts.size() == 3;
      return true;
    }
    case FaultKind::LineErrors: {
      if (args.empty()) args = "frame";
      // Kinds combine: "frame,parity" sets CE_FRAME and CE_RXPARITY together. An empty part, as in
      // "frame,,break", is refused as an unknown kind.
      for (const std::string& part : Split(args, ',')) {
        if (part == "frame") {
          fault.param |= CE_FRAME;
        } else if (part == "parity") {
          fault.param |= CE_RXPARITY;
        } else if (part == "overrun") {
          fault.param |= CE_OVERRUN;
        } else if (part == "break") {
          fault.param |= CE_BREAK;
        } else {
          error = "fault line-errors takes frame, parity, overrun, break; not '" + part + "'";
          return false;
        }
      }
      return true;
    }
    case FaultKind::JunkBytes: {
      unsigned long count = 7;
      // Without arguments the preset 7 stands. A given count replaces it, and zero needs its own
      // test because ParseUnsigned checks only the upper bound.
      if (!args.empty() && (!ParseUnsigned(args, 4096, count, 10) || count == 0)) {
        error = "fault junk takes a byte count 1 to 4096, not '" + args + "'";
        return false;
      }
      fault.param = static_cast<std::uint32_t>(count);
      return true;
    }
    default:
      if (!args.empty()) {
        error = "fault " + name + " takes no arguments";
        return false;
      }
      return true;
  }
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    unsigned long number = 0;
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--listen") {
      if (!value(v)) return false;
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || !ParseUnsigned(v.substr(colon + 1), 65535, number, 10)) {
        error = "--listen takes HOST:PORT, not '" + v + "'";
        return false;
      }
      out.server.host = v.substr(0, colon);
      out.server.port = static_cast<std::uint16_t>(number);
    } else if (arg == "--allow-remote") {
      out.server.allow_remote = true;
    } else if (arg == "--feed") {
      if (!value(out.feed_path)) return false;
    } else if (arg == "--rate") {
      if (!value(v)) return false;
      if (v == "flex") {
        out.receiver.pacing = Pacing::FlexFrames;
      } else {
        char* end = nullptr;
        const double pps = std::strtod(v.c_str(), &end);
        if (!end || *end != '\0' || !(pps > 0 && pps <= 10000)) {
          error = "--rate takes 'flex' or packets per second (above 0, at most 10000), not '" + v + "'";
          return false;
        }
        out.receiver.pacing = Pacing::PacketsPerSecond;
        out.receiver.packets_per_second = pps;
      }
    } else if (arg == "--frame-period") {
      if (!value(v)) return false;
      if (!ParseSeconds(v, out.receiver.frame_period) || out.receiver.frame_period.count() == 0) {
        error = "--frame-period takes seconds above 0, not '" + v + "'";
        return false;
      }
    } else if (arg == "--loop") {
      out.receiver.feed_end = FeedEnd::Loop;
    } else if (arg == "--zero-bytes") {
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 64, number, 10)) {
        error = "--zero-bytes takes 0 to 64, not '" + v + "'";
        return false;
      }
      out.receiver.zero_bytes_between = static_cast<unsigned>(number);
    } else if (arg == "--idle-status") {
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 0xFFFF, number, 16)) {
        error = "--idle-status takes a 16-bit status word in hexadecimal, not '" + v + "'";
        return false;
      }
      out.receiver.idle_status = true;
      out.receiver.idle_status_word = static_cast<std::uint16_t>(number);
    } else if (arg == "--network-time") {
      if (!value(v)) return false;
      out.receiver.network_time_s = ParseNetworkTime(v);
      if (!out.receiver.network_time_s) {
        error = "--network-time takes YYYY-MM-DDTHH:MM:SS (seconds a multiple of 7.5, .5 allowed; year 1994 or "
                "later), not '" + v + "'";
        return false;
      }
    } else if (arg == "--feed-start") {
      if (!value(v)) return false;
      if (!ParseSeconds(v, out.receiver.feed_start)) {
        error = "--feed-start takes seconds, not '" + v + "'";
        return false;
      }
    } else if (arg == "--serial") {
      if (!value(v)) return false;
      if (v.size() > 8 || !ParseUnsigned(v, 0xFFFFFFFFul, number, 16) || v.find_first_of("xX") != std::string::npos) {
        error = "--serial takes up to 8 hexadecimal digits, not '" + v + "'";
        return false;
      }
      out.receiver.serial_number = static_cast<std::uint32_t>(number);
    } else if (arg == "--firmware") {
      if (!value(v)) return false;
      const auto dot = v.find('.');
      unsigned long major = 0, minor = 0;
      if (dot == std::string::npos || v.size() - dot - 1 != 2 || !ParseUnsigned(v.substr(0, dot), 255, major, 10) ||
          !ParseUnsigned(v.substr(dot + 1), 99, minor, 10)) {
        error = "--firmware takes X.YY (e.g. 1.02), not '" + v + "'";
        return false;
      }
      out.receiver.firmware_major = static_cast<std::uint8_t>(major);
      out.receiver.firmware_minor = static_cast<std::uint8_t>(minor);
    } else if (arg == "--status") {
      if (!value(v)) return false;
      const auto parts = Split(v, ',');
      bool ok = parts.size() == 4;
      for (std::size_t k = 0; ok && k < 4; ++k) {
        ok = ParseUnsigned(parts[k], 255, number);
        if (ok) out.receiver.status[k] = static_cast<std::uint8_t>(number);
      }
      if (!ok) {
        error = "--status takes four bytes S1,S2,S3,S4, not '" + v + "'";
        return false;
      }
    } else if (arg == "--answer-delay" || arg == "--ident-delay" || arg == "--dsr-delay" || arg == "--reset-time") {
      if (!value(v)) return false;
      Duration& target = arg == "--answer-delay" ? out.receiver.answer_delay
                         : arg == "--ident-delay" ? out.receiver.ident_delay
                         : arg == "--dsr-delay"   ? out.receiver.dsr_delay
                                                  : out.receiver.reset_time;
      if (!ParseMilliseconds(v, target)) {
        error = arg + " takes milliseconds (0 to 600000), not '" + v + "'";
        return false;
      }
    } else if (arg == "--fault") {
      if (!value(v)) return false;
      Fault fault;
      if (!ParseFault(v, fault, error)) return false;
      out.receiver.faults.push_back(fault);
    } else if (arg == "--duration") {
      if (!value(v)) return false;
      if (!ParseSeconds(v, out.server.duration) || out.server.duration.count() == 0) {
        error = "--duration takes seconds above 0, not '" + v + "'";
        return false;
      }
    } else {
      error = "unknown argument '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

std::string UsageText() {
  return R"(Usage: rxemu [options]
Emulates the serial paging receiver and serves it as an RFC 2217 (Telnet COM
Port Control) port, one client at a time, in real time.

Server:
  --listen HOST:PORT     address to listen on (default 127.0.0.1:7000; port 0 picks one)
  --allow-remote         allow a HOST outside 127.0.0.0/8
  --duration SECONDS     stop by itself after this long
Receiver:
  --serial HEX           serial number, up to 8 hex digits (default 0012AB34)
  --firmware X.YY        firmware version in FrameVersion (default 1.02)
  --status S1,S2,S3,S4   status bytes in FrameStatus (default 0,0,0,0)
  --answer-delay MS      delay of every answer (default 20)
  --ident-delay MS       RTS on to identification string (default 50)
  --dsr-delay MS         DTR on to DSR on (default 10)
  --reset-time MS        end of the RTS pulse train to ready (default 100)
Packet feed (starts at the first CmdResetLink):
  --feed FILE.pkt        packet log to send as data frames
  --rate flex|N          a FLEX frame every frame period (default), or N packets a second
  --frame-period SECONDS FLEX frame period (default 1.875)
  --loop                 start the feed again at its end
  --zero-bytes N         zero bytes after every data frame (default 0)
  --feed-start SECONDS   wait this long after the first CmdResetLink
  --idle-status HEX      without a feed, an end-of-frame status packet with this
                         status word every frame (e.g. 8014: carrier, responding)
  --network-time T       send the network's date and time (block information
                         functions 1 and 2) before each cycle's first packet: T
                         (YYYY-MM-DDTHH:MM:SS, seconds a multiple of 7.5) for the
                         first cycle, 240 s more for each one after it
Faults (repeatable): --fault NAME[:ARGS][@START[+LENGTH]]
  times in seconds from the first client's connection; no window: always.
  cable-pulled           no RLSD, CTS or DSR; nothing received or sent
  cts-held               CTS off
  silence                no answers to commands (data still flows)
  status:S1,S2[,once]    status reports carry S1, S2 (e.g. status:4,0x07); with
                         once, only the window's first one does
  wrong-echo             EEPROM echoes carry the value inverted
  missing-echo           EEPROM writes are not echoed
  line-errors[:KINDS]    frame,parity,overrun,break reported once a second
  junk[:N]               N bytes that make no frame, once a second (default 7)
  no-dsr, no-ident, other-maker, bad-serial, bad-checksum
                         identification faults
  --help                 this text
Example:
  rxemu --feed samples/sample-hour.pkt --loop --fault cts-held@30+5 --duration 120
Exit codes: 0 stopped by SIGINT, SIGTERM or --duration; 1 cannot listen on the
address; 2 bad arguments or a feed file that cannot be read.
)";
}

}  // namespace rxemu
