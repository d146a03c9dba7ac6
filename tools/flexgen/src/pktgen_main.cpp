// pktgen: builds a packet log from a packet description, or a long realistic stream of traffic.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <winplat/printable.h>

#include "flexgen/description.h"
#include "flexgen/traffic.h"
#include "pktlog/pktlog.h"

namespace {

// Turns a command line into one packet log, written as binary records or as hexadecimal lines.
// ParseCommandLine fills an Options, and main then takes one of two paths: traffic goes from the
// generator to Output in chunks as it is made, while a description is read whole, parsed into a
// Stream and turned into words before Output is created. Output has to be closed by hand, because
// Close is where late write errors show. Command-line mistakes end the process in Fail with status
// 2, exceptions end main with status 1.
constexpr const char* kUsage =
    "usage: pktgen [options] [DESCRIPTION]\n"
    "       pktgen --traffic HOURS [--sources N] [--seed S] [--damage PERMILLE] [options]\n"
    "\n"
    "Builds a packet log (4-byte big-endian records) from a packet description file\n"
    "(standard input when DESCRIPTION is missing or '-'); see docs/packet-descriptions.md.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   write the log to FILE (default: standard output)\n"
    "  --hex               write one word per line in hexadecimal instead of records\n"
    "  --traffic HOURS     generate HOURS of mixed traffic (1920 frames an hour) instead\n"
    "  --frames N          generate N frames of traffic\n"
    "  --sources N         address list entries that receive traffic, 1..64 (default 8)\n"
    "  --seed S            seed of the traffic (default 1); equal seeds give equal logs\n"
    "  --damage PERMILLE   message words sent damaged, per thousand (default 5)\n"
    "  -q, --quiet         no summary on standard error\n"
    "  -h, --help          show this help\n";

struct Options {
  std::string input = "-";
  std::string output = "-";
  bool hex = false;
  bool quiet = false;
  // Set by --traffic and by --frames alike; main picks its path from it.
  bool traffic = false;
  flexgen::TrafficOptions traffic_options;
};

// Exits instead of throwing, so main's handlers do not see it and status 2 stays apart from the
// status 1 of a description that cannot be built.
[[noreturn]] void Fail(const std::string& reason) {
  std::fprintf(stderr, "pktgen: %s\n", reason.c_str());
  std::exit(2);
}

// Base 0 lets strtoull read 0x10 as 16 and 010 as 8. errno is cleared first because strtoull sets
// it on overflow but does not reset it on success. A leading '-' is refused by hand: strtoull
// would wrap -1 to 2^64-1, which the limit of --seed would let through.
std::uint64_t Number(const std::string& option, const char* text, std::uint64_t max) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > max) {
    Fail(option + " takes a number up to " + std::to_string(max) + ", not '" + text + "'");
  }
  return v;
}

Options ParseCommandLine(int argc, char** argv) {
  Options o;
  bool have_input = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value it returns, so that the loop does not read the value again as an
    // argument. Call it once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "--hex") {
      o.hex = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--traffic") {
      const char* text = value();
      char* end = nullptr;
      double hours = std::strtod(text, &end);
      // Written as !(hours > 0), the test also refuses NaN, which compares false with everything.
      // The bound of 1e6 hours gives 1920000000 frames, which --frames would accept too, and keeps
      // llround in range.
      if (end == text || *end != '\0' || !(hours > 0) || hours > 1e6) Fail("--traffic takes a number of hours, not '" + std::string(text) + "'");
      o.traffic = true;
      o.traffic_options.frames = static_cast<std::uint64_t>(std::llround(hours * 1920.0));
      // 0.0001 hours is 0.192 frames and rounds to 0, so very short times are raised to one frame.
      if (o.traffic_options.frames == 0) o.traffic_options.frames = 1;
    } else if (arg == "--frames") {
      o.traffic = true;
      o.traffic_options.frames = Number(arg, value(), 2000000000ull);
    } else if (arg == "--sources") {
      o.traffic_options.sources = static_cast<unsigned>(Number(arg, value(), 64));
      if (o.traffic_options.sources == 0) Fail("--sources takes 1..64");
    } else if (arg == "--seed") {
      o.traffic_options.seed = Number(arg, value(), UINT64_MAX);
    } else if (arg == "--damage") {
      o.traffic_options.damage_per_mille = static_cast<unsigned>(Number(arg, value(), 1000));
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      Fail("unknown option '" + arg + "' (see --help)");
    } else {
      if (have_input) Fail("one description file at most");
      // A lone '-' also ends up here and names standard input.
      o.input = arg;
      have_input = true;
    }
  }
  if (o.traffic && have_input) Fail("--traffic makes its own stream and reads no description");
  return o;
}

std::string ReadInput(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) Fail("cannot read standard input");
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot open '" + path + "': " + std::strerror(errno));
  // An empty file sets failbit on text, not on file, so it gives an empty string and no error.
  text << file.rdbuf();
  if (file.bad()) Fail("cannot read '" + path + "'");
  return text.str();
}

// Output either as records or as hexadecimal lines.
class Output {
 public:
  // Sets up one of two sinks: m_file for hexadecimal, m_writer for records. Write and Close choose
  // by m_hex, so the other one is not touched; m_writer stays null in hexadecimal mode.
  explicit Output(const Options& o) : m_hex(o.hex) {
    if (m_hex) {
      if (o.output != "-") {
        m_file = std::fopen(o.output.c_str(), "w");
        if (!m_file) Fail("cannot create '" + o.output + "': " + std::strerror(errno));
      }
    } else {
      if (o.output == "-" && isatty(STDOUT_FILENO)) Fail("will not write binary records to a terminal; use -o FILE or --hex");
      m_writer = std::make_unique<pktlog::Writer>(o.output);
    }
  }
  void Write(std::span<const std::uint32_t> words) {
    if (!m_hex) {
      m_writer->Write(words);
      return;
    }
    // The result of fprintf is not looked at here: the stream's error flag stays set, and Close
    // reports it.
    for (std::uint32_t w : words) std::fprintf(m_file, "%08" PRIX32 "\n", w);
  }
  void Close() {
    if (!m_hex) {
      m_writer->Close();
      return;
    }
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) Fail("cannot write the output");
    // Standard output is flushed above but left open, as it belongs to the process.
    if (m_file != stdout && std::fclose(m_file) != 0) Fail("cannot close the output");
  }

 private:
  bool m_hex;
  std::FILE* m_file = stdout;
  std::unique_ptr<pktlog::Writer> m_writer;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseCommandLine(argc, argv);
  try {
    if (options.traffic) {
      Output out(options);
      flexgen::TrafficSummary s =
          flexgen::GenerateTraffic(options.traffic_options, [&](std::span<const std::uint32_t> words) { out.Write(words); });
      out.Close();
      if (!options.quiet) {
        std::fprintf(stderr,
                     "pktgen: %" PRIu64 " frames, %" PRIu64 " words: %" PRIu64 " alphanumeric (%" PRIu64
                     " in fragments, %" PRIu64 " group calls), %" PRIu64 " numeric, %" PRIu64 " short, %" PRIu64
                     " address only, %" PRIu64 " binary, %" PRIu64 " damaged words\n",
                     s.frames, s.words, s.alpha, s.fragmented, s.group_calls, s.numeric, s.short_messages,
                     s.address_only, s.binary, s.damaged_words);
      }
      return 0;
    }
    const std::string text = ReadInput(options.input);
    flexgen::Stream stream;
    std::vector<std::string> warnings;
    flexgen::ReadDescription(text, options.input == "-" ? "<stdin>" : options.input, stream, &warnings);

    const std::vector<std::uint32_t> words = stream.Words();
    for (const std::string& warning : warnings) std::fprintf(stderr, "pktgen: warning: %s\n", warning.c_str());
    if (words.empty()) {
      std::fprintf(stderr, "pktgen: %s: the description holds no packets\n",
                   winplat::Printable(options.input == "-" ? "<stdin>" : options.input).c_str());
    }
    Output out(options);
    out.Write(words);
    out.Close();
    if (!options.quiet && options.output != "-") {
      std::fprintf(stderr, "pktgen: %zu words written to %s\n", words.size(), options.output.c_str());
    }
  } catch (const std::exception& e) {
    // The reason may quote the description: nothing of it reaches the terminal raw.
    std::fprintf(stderr, "pktgen: %s\n", winplat::Printable(e.what()).c_str());
    return 1;
  }
  return 0;
}
