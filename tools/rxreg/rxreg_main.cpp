// rxreg's entry point.
#include "rxreg_cli.h"

#include <iostream>
#include <string>
#include <vector>

// Passes the arguments after the program name, with the standard streams, to RunRxreg.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunRxreg(args, std::cin, std::cout, std::cerr);
}
