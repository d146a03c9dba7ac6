// The device module's named shared block: which COM port a running worker of any process holds.
#pragma once

#include <cstddef>
#include <string>

namespace recvdev {

// 4096 bytes of named shared memory, "<text 0>filemap" (recvdevfilemap),
// mapped writable for the life of the process by the module's load
// notification. Bytes 0 onward hold, NUL-terminated, the name of the port
// that a worker thread holds now; all zero when created.
//
// Only the worker writes it and only detection reads it, without a lock;
// the writer clears the first byte, writes the rest and puts the first byte
// down last, so a reader sees either no name or one whose writing had ended
// when the reader began (a read that overlaps a second write may still see a
// mix of the two, as with the original). A block left
// behind by processes that died is zero again for the next process that
// maps it (the platform resets a block nobody alive uses), so a crashed
// worker cannot make detection think its port is held for ever.
class SharedBlock {
 public:
  static constexpr std::size_t kSize = 4096;
  static constexpr const char* kNameSuffix = "filemap";

  SharedBlock() = default;
  ~SharedBlock() { Unmap(); }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Maps the block named base_name + "filemap" (base_name is string-table
  // text 0, at most 251 characters with the suffix, as its 252-byte buffer
  // allows). Zero-fills it when this process created it. False when the
  // name is too long, or the mapping or its view cannot be made: the
  // module's load fails then. A mapped block is unmapped first.
  bool Map(const char* base_name);

  // Unmaps the view; nothing when not mapped.
  void Unmap();

  bool IsMapped() const { return m_view != nullptr; }

  // True when this process created the block (no live process had it).
  bool Created() const { return m_created; }

  // Worker: names the port it holds (cut to 4095 characters) / lets go.
  void SetPortName(const char* port_name);
  void ClearPortName();

  // Detection: the name held now, or empty (also when not mapped).
  std::string PortName() const;

  // True when `port_name` equals the held name, ignoring case.
  bool HoldsPort(const char* port_name) const;

 private:
  char* m_view = nullptr;
  bool m_created = false;
};

}  // namespace recvdev
