// Reading the broker settings file and the environment.
#include "mqtt_settings.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace forward {

namespace {

// Builds the broker settings from an optional "key = value" file and then from the environment.
// The file is checked through its open descriptor, read into one string and parsed line by line;
// the environment then fills just the fields still empty, so the file takes precedence. The
// certificate and its key are checked as a pair last, since each may come from either source.
// Wiping uses explicit_bzero because a compiler may drop a plain memset of memory that is not read
// again.
void Wipe(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

std::string Trimmed(const std::string& text, std::size_t from, std::size_t to) {
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r')) --to;
  return text.substr(from, to - from);
}

// Takes one octal digit out of the mode: for 0640 the shifts 6, 3 and 0 give '6', '4' and '0'.
char Octal(mode_t mode, int shift) { return static_cast<char>('0' + ((mode >> shift) & 7)); }

bool ReadSettingsFile(const char* path, MqttSettings& settings, std::string& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open the settings file ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // The descriptor is examined, not the path, so these checks are about the very file that is read
  // below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = std::string("the settings file ") + path + " is not a regular file";
    return false;
  }
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    const std::string mode = {'0', Octal(info.st_mode, 6), Octal(info.st_mode, 3), Octal(info.st_mode, 0)};
    error = std::string("the settings file ") + path + " holds a password but other users may read it (mode " +
            mode + "): chmod 600 " + path;
    return false;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::explicit_bzero(buffer, sizeof buffer);
  ::close(fd);

  bool ok = true;
  std::size_t start = 0;
  for (int line = 1; ok && start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string content = Trimmed(text, start, end);
    // For a last line without a newline, end is text.size(), so start passes the size and the loop
    // ends.
    start = end + 1;
    if (content.empty() || content[0] == '#') continue;
    // The first '=' splits the line, so a value may hold more of them: "password = a=b" gives the
    // value "a=b". A '#' inside a value is kept too.
    const std::size_t equals = content.find('=');
    const std::string where = std::string(path) + ":" + std::to_string(line);
    if (equals == std::string::npos) {
      error = where + ": expected 'key = value'";
      ok = false;
    } else {
      const std::string key = Trimmed(content, 0, equals);
      std::string value = Trimmed(content, equals + 1, content.size());
      if (key == "password") {
        settings.password = value;
      } else if (key == "ca_file") {
        settings.ca_file = value;
      } else if (key == "cert_file") {
        settings.cert_file = value;
      } else if (key == "key_file") {
        settings.key_file = value;
      } else {
        error = where + ": unknown key '" + key + "' (password, ca_file, cert_file, key_file)";
        ok = false;
      }
      Wipe(value);
    }
    Wipe(content);
  }
  Wipe(text);
  return ok;
}

void FromEnvironment(std::string& field, const char* variable) {
  // A key given with an empty value counts as left out, so its variable still applies.
  if (!field.empty()) return;
  const char* value = std::getenv(variable);
  if (value != nullptr) field = value;
}

}  // namespace

MqttSettings::~MqttSettings() { Wipe(password); }

std::optional<MqttSettings> LoadMqttSettings(const char* path, std::string& error) {
  MqttSettings settings;
  if (path != nullptr && !ReadSettingsFile(path, settings, error)) return std::nullopt;
  FromEnvironment(settings.password, kPasswordVariable);
  FromEnvironment(settings.ca_file, kCaFileVariable);
  FromEnvironment(settings.cert_file, kCertFileVariable);
  FromEnvironment(settings.key_file, kKeyFileVariable);
  if (settings.cert_file.empty() != settings.key_file.empty()) {
    error = "a client certificate needs its key and a key its certificate (cert_file and key_file)";
    return std::nullopt;
  }
  // MqttSettings declares a copy constructor and so has no move: the optional gets a copy, and the
  // destructor of the local wipes its own password.
  return settings;
}

}  // namespace forward
