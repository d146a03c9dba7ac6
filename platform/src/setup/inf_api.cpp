// SetupOpenInf, SetupReadInfKey, SetupCloseInf: INF handles over parsed files.
#include "setup/inf_loader.h"

#include <winplat/setup.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace winplat::setup {

namespace {

// INF files are small; a larger file is refused rather than read whole.
constexpr std::uintmax_t kMaxInfSize = 16u << 20;

thread_local std::string t_last_inf_error;

// Open INF handles. A handle is a number never reused, so a closed one stays
// invalid.
class InfHandles {
 public:
  static InfHandles& Instance() {
    static InfHandles handles;
    return handles;
  }
  HINF Insert(std::shared_ptr<const InfFile> inf) {
    std::lock_guard lock(m_mutex);
    std::uintptr_t id = ++m_next;
    m_open.emplace(id, std::move(inf));
    return reinterpret_cast<HINF>(id);
  }
  std::shared_ptr<const InfFile> Find(HINF inf) const {
    std::lock_guard lock(m_mutex);
    auto found = m_open.find(reinterpret_cast<std::uintptr_t>(inf));
    return found == m_open.end() ? nullptr : found->second;
  }
  bool Erase(HINF inf) {
    std::lock_guard lock(m_mutex);
    return m_open.erase(reinterpret_cast<std::uintptr_t>(inf)) == 1;
  }

 private:
  mutable std::mutex m_mutex;
  std::uintptr_t m_next = 0;
  std::unordered_map<std::uintptr_t, std::shared_ptr<const InfFile>> m_open;
};

}  // namespace

void SetLastInfError(std::string text) { t_last_inf_error = std::move(text); }

bool CopyText(const std::string& text, char* buffer, std::size_t size) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

RETERR LoadInf(const std::string& path, std::shared_ptr<const InfFile>& inf, std::string& full_path) {
  namespace fs = std::filesystem;
  fs::path file(path);
  if (file.is_relative()) {
    std::string disk = SetupLogicalDiskPath(0);
    file = disk.empty() ? fs::absolute(file) : fs::path(disk) / file;
  }
  full_path = file.lexically_normal().string();
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    SetLastInfError(full_path + ": no such file");
    return SETUP_ERR_INF_NOT_FOUND;
  }
  if (fs::file_size(file, error) > kMaxInfSize || error) {
    SetLastInfError(full_path + ": too large for an INF file");
    return SETUP_ERR_INF_NOT_FOUND;
  }
  std::ifstream stream(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.good() && !stream.eof()) {
    SetLastInfError(full_path + ": cannot be read");
    return SETUP_ERR_INF_NOT_FOUND;
  }
  auto parsed = std::make_shared<InfFile>();
  InfError parse_error;
  if (!InfFile::Parse(text, *parsed, parse_error)) {
    SetLastInfError(full_path + ":" + std::to_string(parse_error.line) + ": " + parse_error.message);
    return SETUP_ERR_INF_MALFORMED;
  }
  SetLastInfError({});
  inf = std::move(parsed);
  return SETUP_OK;
}

}  // namespace winplat::setup

namespace winplat {
std::string SetupLastInfError() { return setup::t_last_inf_error; }
}  // namespace winplat

using namespace winplat::setup;

extern "C" {

RETERR SetupOpenInf(LPCSTR path, HINF* inf) {
  if (inf == nullptr) return SETUP_ERR_INVALID_PARAMETER;
  *inf = nullptr;
  if (path == nullptr || path[0] == '\0') return SETUP_ERR_INVALID_PARAMETER;
  std::shared_ptr<const InfFile> parsed;
  std::string full_path;
  if (RETERR result = LoadInf(path, parsed, full_path); result != SETUP_OK) return result;
  *inf = InfHandles::Instance().Insert(std::move(parsed));
  return SETUP_OK;
}

RETERR SetupReadInfKey(HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer, int size) {
  std::shared_ptr<const InfFile> file = InfHandles::Instance().Find(inf);
  if (file == nullptr) return SETUP_ERR_INVALID_HANDLE;
  if (section == nullptr || key == nullptr || buffer == nullptr || size < 1) return SETUP_ERR_INVALID_PARAMETER;
  buffer[0] = '\0';
  if (file->Section(section) == nullptr) return SETUP_ERR_INF_NO_SECTION;
  const InfLine* line = file->Key(section, key);
  if (line == nullptr) return SETUP_ERR_INF_NO_KEY;
  return CopyText(line->Value(), buffer, static_cast<std::size_t>(size)) ? SETUP_OK : SETUP_ERR_BUFFER_TOO_SMALL;
}

RETERR SetupCloseInf(HINF inf) { return InfHandles::Instance().Erase(inf) ? SETUP_OK : SETUP_ERR_INVALID_HANDLE; }

}  // extern "C"
