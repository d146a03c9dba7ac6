// Test harness: one stack session whose callback records every event and fetches each message.
#pragma once

#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stacktest {

// What the callback saw of one MessageReady.
struct Delivered {
  std::array<BYTE, 14> attr{};
  std::string text;         // CVFSGetMsg into a buffer of exactly the character total
  DWORD get_msg_error = 0;  // 0 or the last error of that call
  BYTE id = 0;

  unsigned Words() const { return attr[0] | (attr[1] << 8); }
  unsigned Chars() const { return attr[2] | (attr[3] << 8); }
  unsigned Number() const { return attr[4] | (attr[5] << 8); }
  unsigned VectorType() const { return attr[8] >> 5; }
  unsigned BitsPerChar() const { return attr[8] & 0x1F; }
  BYTE Status() const { return attr[10]; }
};

struct Event {
  DWORD kind;
  DWORD_PTR value;
};

// How the callback treats a finished message.
enum class OnReady { ReadAndDelete, ReadAndKeep, Ignore };

class StackSessionHarness {
 public:
  explicit StackSessionHarness(OnReady on_ready = OnReady::ReadAndDelete) : m_on_ready(on_ready) {
    m_started = CVFSStartup(&m_session, &Callback, reinterpret_cast<DWORD_PTR>(this)) == TRUE;
  }
  ~StackSessionHarness() {
    if (m_started) CVFSShutdown(m_session);
  }
  StackSessionHarness(const StackSessionHarness&) = delete;
  StackSessionHarness& operator=(const StackSessionHarness&) = delete;

  bool Started() const { return m_started; }
  DWORD Session() const { return m_session; }

  // Feeds one packet; returns 0 or the last error of the call.
  DWORD Feed(std::uint32_t word) {
    BYTE bytes[4] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                     static_cast<BYTE>(word >> 24)};
    const BOOL ok = CVFSProcessPacket(m_session, bytes);
    const DWORD error = GetLastError();
    return ok ? (error == 0 ? 0 : 0xDEADBEEF) : (error == 0 ? 0xBADC0DE : error);
  }
  // Feeds every packet; returns the failures as (index, code) in order.
  std::vector<std::pair<std::size_t, DWORD>> FeedAll(const std::vector<std::uint32_t>& words) {
    std::vector<std::pair<std::size_t, DWORD>> failures;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (const DWORD e = Feed(words[i]); e != 0) failures.emplace_back(i, e);
    }
    return failures;
  }

  std::vector<Delivered> messages;
  std::vector<Event> events;
  std::vector<DWORD> EventsOf(StackEventKind kind) const {
    std::vector<DWORD> out;
    for (const Event& e : events) {
      if (e.kind == static_cast<DWORD>(kind)) out.push_back(static_cast<DWORD>(e.value));
    }
    return out;
  }
  // Runtime event codes (value - 0x20000300) in order.
  std::vector<DWORD> RuntimeCodes() const {
    std::vector<DWORD> out;
    for (DWORD v : EventsOf(StackEventKind::RuntimeEvent)) out.push_back(v - CVFS_ERR_RUNTIME_BASE);
    return out;
  }
  std::vector<BYTE> kept_ids;  // identifiers of messages left stored (OnReady::ReadAndKeep)
  bool throw_on_ready = false;

 private:
  static DWORD Callback(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD reserved) {
    auto* self = reinterpret_cast<StackSessionHarness*>(user);
    self->events.push_back({kind, value});
    if (reserved != 0) self->events.push_back({0xFFFF, reserved});  // shows up as an unexpected kind
    if (static_cast<StackEventKind>(kind) == StackEventKind::MessageReady) {
      if (self->throw_on_ready) throw 42;
      if (self->m_on_ready != OnReady::Ignore) self->Fetch(reinterpret_cast<const BYTE*>(value));
    }
    return 0;
  }

  void Fetch(const BYTE* handle) {
    Delivered d;
    d.id = *handle;
    if (!CVFSGetMsgAttrib(m_session, handle, d.attr.data(), 0)) {
      d.get_msg_error = 0xA77;  // attribute failure: never expected in these tests
      messages.push_back(d);
      return;
    }
    std::vector<BYTE> buffer(d.Chars() + 1, 0xEE);
    if (!CVFSGetMsg(m_session, handle, buffer.data(), d.Chars(), nullptr)) d.get_msg_error = GetLastError();
    d.text.assign(reinterpret_cast<const char*>(buffer.data()), d.Chars());
    if (buffer[d.Chars()] != 0xEE) d.get_msg_error = 0x0E1;  // wrote past the buffer
    if (m_on_ready == OnReady::ReadAndDelete) {
      CVFSDeleteMsg(m_session, handle);
    } else {
      kept_ids.push_back(d.id);
    }
    messages.push_back(d);
  }

  OnReady m_on_ready;
  DWORD m_session = CVFS_INVALID_SESSION;
  bool m_started = false;
};

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace stacktest
