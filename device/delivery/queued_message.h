// QueuedMessage: a finished message waiting for the client, its text block and record.
#pragma once

#include "delivery/network_clock.h"

#include <recvdev/recvdev.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace recvdev {

// Both blocks come from the C allocator (malloc) and are freed with the
// object. The message manager makes it on the packet thread; the notify
// window deletes it on the client's thread after the callback.
class QueuedMessage {
 public:
  // Takes ownership of both blocks (either may be null only if the object
  // is never delivered).
  QueuedMessage(BYTE* text, tagWIRELESS_MESSINFO* info) : m_text(text), m_info(info) {}
  ~QueuedMessage() {
    std::free(m_text);
    std::free(m_info);
  }
  QueuedMessage(const QueuedMessage&) = delete;
  QueuedMessage& operator=(const QueuedMessage&) = delete;

  const BYTE* Text() const { return m_text; }
  const tagWIRELESS_MESSINFO* Info() const { return m_info; }
  // The network's time of the frame the message was finished in, if known.
  const std::optional<NetworkDateTime>& NetworkTime() const { return m_network_time; }
  void SetNetworkTime(const std::optional<NetworkDateTime>& time) { m_network_time = time; }

 private:
  BYTE* m_text;
  tagWIRELESS_MESSINFO* m_info;
  std::optional<NetworkDateTime> m_network_time;
};

// Where the notify window takes finished messages from (the message
// manager). Context's thread.
class MessageSource {
 public:
  // The oldest queued message, or null.
  virtual std::unique_ptr<QueuedMessage> TakeMessage() = 0;

 protected:
  MessageSource() = default;
  ~MessageSource() = default;
  MessageSource(const MessageSource&) = default;
  MessageSource& operator=(const MessageSource&) = default;
};

}  // namespace recvdev
