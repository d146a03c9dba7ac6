// pktdump: prints a packet log record by record with every field of each packet named.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <winplat/printable.h>

#include "packet_describer.h"
#include "pktlog/pktlog.h"

namespace {

// Words read in batches by pktlog::Reader pass one at a time through a PacketDescriber, and each
// result is printed behind a running index. Open and read failures arrive as pktlog::Error and end
// the program with status 1, as a failed final flush does. Command line mistakes give status 2
// before any log is opened.
constexpr const char* kUsage =
    "usage: pktdump [options] [LOG]\n"
    "\n"
    "Prints a packet log (4-byte big-endian records; standard input when LOG is missing\n"
    "or '-') one record a line: index, the word in hexadecimal, its kind, phase, error\n"
    "flag (E) and the fields of its kind. Word packets are shown as vector, second vector\n"
    "or message word, following the address runs the way the paging stack does.\n"
    "A trailing partial record is reported on standard error and ignored.\n"
    "\n"
    "options:\n"
    "  --no-roles   show word packets without telling vectors from message words\n"
    "  -h, --help   show this help\n";

}  // namespace

int main(int argc, char** argv) {
  std::string path = "-";
  bool have_path = false;
  pktdump::Roles roles = pktdump::Roles::Follow;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-roles") {
      roles = pktdump::Roles::Ignore;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "pktdump: unknown option '%s' (see --help)\n", winplat::Printable(arg).c_str());
      return 2;
    } else if (have_path) {
      std::fprintf(stderr, "pktdump: one log at most\n");
      return 2;
    } else {
      path = arg;
      have_path = true;
    }
  }
  try {
    pktlog::Reader reader(path);
    pktdump::PacketDescriber describer(roles);
    std::vector<std::uint32_t> batch(64 * 1024);
    std::uint64_t index = 0;
    std::printf("index     word      kind                   ph err fields\n");
    while (std::size_t n = reader.Read(batch)) {
      for (std::size_t i = 0; i < n; ++i) {
        std::printf("%-9" PRIu64 " %s\n", index++, describer.Describe(batch[i]).c_str());
      }
    }
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "pktdump: cannot write the output\n");
      return 1;
    }
    if (reader.TrailingBytes() != 0) {
      std::fprintf(stderr, "pktdump: %s: %u trailing bytes after record %" PRIu64 " are not a whole record; ignored\n",
                   reader.Name().c_str(), reader.TrailingBytes(), index);
    } else if (index == 0) {
      std::fprintf(stderr, "pktdump: %s: empty, no packets\n", reader.Name().c_str());
    }
  } catch (const pktlog::Error& e) {
    std::fprintf(stderr, "pktdump: %s\n", winplat::Printable(e.what()).c_str());
    return 1;
  }
  return 0;
}
