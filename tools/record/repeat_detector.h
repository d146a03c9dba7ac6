// RepeatDetector: tells a page sent again (same text, same source, within a window) from a new one, in bounded memory.
#pragma once

#include <recvdev/recvdev.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace msgrecord {

inline constexpr DWORD kDefaultRepeatWindowS = 60;
inline constexpr DWORD kMaxRepeatWindowS = 86400;

// A message is a repeat when the same text went to the same source (primary
// and secondary address) at most `window_ms` before it; every sighting
// starts the window again, so a page sent every 50 s stays a repeat. The
// text is remembered by its 64-bit hash. At most `capacity` sightings are
// kept: past that the oldest is forgotten first (its page, if sent again,
// counts as new). A window of 0 makes nothing a repeat. Times are tick
// counts (GetTickCount), compared by unsigned difference; one thread.
class RepeatDetector {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  explicit RepeatDetector(DWORD window_ms, std::size_t capacity = kDefaultCapacity);

  // Whether this message repeats one seen within the window; remembers it.
  bool Check(const tagWIRELESS_MESSINFO& info, std::string_view text, DWORD now_ms);
  std::size_t Remembered() const { return m_last.size(); }

 private:
  struct Key {
    DWORD primary;
    DWORD secondary;
    std::uint64_t text_hash;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Sighting {
    Key key;
    DWORD at;
  };
  void Forget(const Sighting& oldest);

  DWORD m_window_ms;
  std::size_t m_capacity;
  std::deque<Sighting> m_order;                   // oldest first
  std::unordered_map<Key, DWORD, KeyHash> m_last;  // newest sighting of each page
};

}  // namespace msgrecord
