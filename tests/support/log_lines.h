// The texts of a diagnostic log file: each line without its date stamp and padding, in order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace recvdev_test {

// `file` is the log file's contents; every line starts with a stamp of
// `stamp_length` characters. Lines end in CR LF (a bare LF is taken too);
// blank lines and the padding of fixed-length lines are dropped. A line too
// short for its stamp is kept whole, so a damaged line shows in a comparison.
inline std::vector<std::string> LogTexts(const std::string& file, std::size_t stamp_length) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (line.size() > stamp_length) line = line.substr(stamp_length);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) texts.push_back(line);
  }
  return texts;
}

}  // namespace recvdev_test
