// The process's global atom table: names with 16-bit numbers and reference counts.
#include <winplat/atom.h>
#include <winplat/base.h>
#include <winplat/errors.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr ATOM kFirstStringAtom = 0xC000;
constexpr std::size_t kStringAtoms = 0x10000 - kFirstStringAtom;
constexpr std::size_t kMaxName = 255;

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// "#N": the integer atom N, when N is a decimal from 1 to 0xBFFF. Anything
// else starting with "#" is refused rather than taken as a name, so that a
// mistyped number never becomes a string atom by accident.
enum class IntegerForm { kNone, kValid, kInvalid };
IntegerForm ParseInteger(std::string_view name, ATOM& atom) {
  if (name.empty() || name.front() != '#') return IntegerForm::kNone;
  name.remove_prefix(1);
  if (name.empty() || name.size() > 5) return IntegerForm::kInvalid;
  unsigned value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return IntegerForm::kInvalid;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value >= kFirstStringAtom) return IntegerForm::kInvalid;
  atom = static_cast<ATOM>(value);
  return IntegerForm::kValid;
}

class AtomTable {
 public:
  static AtomTable& Instance() {
    static AtomTable table;
    return table;
  }

  ATOM Add(std::string_view name) {
    std::lock_guard lock(m_mutex);
    std::string key = Folded(name);
    if (auto found = m_by_name.find(key); found != m_by_name.end()) {
      ++m_slots[found->second - kFirstStringAtom]->references;
      return found->second;
    }
    for (std::size_t i = 0; i < kStringAtoms; ++i) {
      std::size_t index = (m_next + i) % kStringAtoms;
      if (m_slots[index]) continue;
      m_slots[index] = Slot{std::string(name), 1};
      auto atom = static_cast<ATOM>(kFirstStringAtom + index);
      m_by_name.emplace(std::move(key), atom);
      // Freed numbers are handed out again only after the others, so that a
      // stale atom rarely names a new string.
      m_next = (index + 1) % kStringAtoms;
      return atom;
    }
    return 0;
  }

  ATOM Find(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    auto found = m_by_name.find(Folded(name));
    return found == m_by_name.end() ? 0 : found->second;
  }

  std::optional<std::string> Name(ATOM atom) const {
    std::lock_guard lock(m_mutex);
    if (atom < kFirstStringAtom || !m_slots[atom - kFirstStringAtom]) return std::nullopt;
    return m_slots[atom - kFirstStringAtom]->name;
  }

  bool Delete(ATOM atom) {
    std::lock_guard lock(m_mutex);
    if (atom < kFirstStringAtom) return false;
    auto& slot = m_slots[atom - kFirstStringAtom];
    if (!slot) return false;
    if (--slot->references == 0) {
      m_by_name.erase(Folded(slot->name));
      slot.reset();
    }
    return true;
  }

 private:
  struct Slot {
    std::string name;
    std::size_t references;
  };
  mutable std::mutex m_mutex;
  std::array<std::optional<Slot>, kStringAtoms> m_slots{};
  std::unordered_map<std::string, ATOM> m_by_name;
  std::size_t m_next = 0;
};

// True when `name` is answered without the table: an integer atom, or 0
// with ERROR_INVALID_PARAMETER for a name that can be no atom.
bool AnsweredWithoutTable(LPCSTR name, ATOM& atom) {
  atom = 0;
  if (name == nullptr || name[0] == '\0' || strnlen(name, kMaxName + 1) > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
  }
  switch (ParseInteger(name, atom)) {
    case IntegerForm::kValid: return true;
    case IntegerForm::kInvalid: SetLastError(ERROR_INVALID_PARAMETER); return true;
    case IntegerForm::kNone: return false;
  }
  return false;
}

}  // namespace

extern "C" {

ATOM GlobalAddAtomA(LPCSTR name) {
  ATOM atom = 0;
  if (AnsweredWithoutTable(name, atom)) return atom;
  atom = AtomTable::Instance().Add(name);
  if (atom == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return atom;
}

ATOM GlobalFindAtomA(LPCSTR name) {
  ATOM atom = 0;
  if (AnsweredWithoutTable(name, atom)) return atom;
  atom = AtomTable::Instance().Find(name);
  if (atom == 0) SetLastError(ERROR_FILE_NOT_FOUND);
  return atom;
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
  if (buffer == nullptr || size < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::string> name;
  if (atom >= 1 && atom < kFirstStringAtom) {
    name = "#" + std::to_string(atom);
  } else {
    name = AtomTable::Instance().Name(atom);
  }
  if (!name) {
    buffer[0] = '\0';
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::size_t copied = std::min(name->size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, name->data(), copied);
  buffer[copied] = '\0';
  return static_cast<UINT>(copied);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  if (atom >= 1 && atom < kFirstStringAtom) return 0;
  if (AtomTable::Instance().Delete(atom)) return 0;
  SetLastError(ERROR_INVALID_HANDLE);
  return atom;
}

}  // extern "C"
