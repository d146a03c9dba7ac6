// The on-disk spool: every forwarded message is kept here from before it is published until the broker acknowledges it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forward {

// One spooled message: the spool's own sequence number (rising across runs
// while the spool holds anything), the message id, the topic below the
// prefix it goes to, and the payload.
struct SpoolEntry {
  std::uint64_t seq = 0;
  std::string id;
  std::string subtopic;
  std::string payload;
};

// A directory of segment files ("<first seq, 16 hex digits>.spool"), each
// with its acknowledgement file beside it ("<same>.acks"). Records are only
// appended; a segment and its acks are removed once every record in it is
// acknowledged. What a crash leaves half-written at a file's end is found by
// its length and checksum, reported and cut off.
//
// Thread safety: every operation may be called from any thread; one lock
// guards the index, and Sync() does its fsync()s outside it, so an append is
// never held up by a flush.
class Spool {
 public:
  struct Options {
    std::string directory;
    std::uint64_t max_bytes = 64ull << 20;
    // A segment is closed for appends once it reaches this size.
    std::uint64_t segment_bytes = 1ull << 20;
  };
  // Lines for the user (torn records, unreadable files); never secrets.
  using Reporter = std::function<void(const std::string&)>;

  // Creates the directory if needed and reads what it holds. nullptr with
  // `error` set when the directory cannot be used.
  static std::unique_ptr<Spool> Open(const Options& options, const Reporter& report, std::string& error);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  enum class AppendResult { Spooled, Full, Failed };
  // Writes the record at the end of the active segment (not yet fsync'd:
  // see Sync). Full: the spool would pass max_bytes; nothing was written.
  // Failed: the write failed (the reason went to the reporter).
  AppendResult Append(std::string_view id, std::string_view subtopic, std::string_view payload,
                      std::uint64_t* seq = nullptr);

  // The broker has the record: mark it so (idempotent; unknown numbers are
  // ignored) and remove every segment left with nothing pending.
  void Ack(std::uint64_t seq);

  // The first pending record with a sequence number above `after`, read
  // back from its segment; nullopt when there is none.
  std::optional<SpoolEntry> Next(std::uint64_t after);

  // fsync()s every file written since the last call (and the directory when
  // files came or went). The caller runs it at least once a second.
  void Sync();

  std::size_t Pending() const;
  // What the segment files take on disk, the figure max_bytes bounds.
  std::uint64_t Bytes() const;
  const std::string& Directory() const { return m_options.directory; }

 private:
  struct Segment;
  struct Location {
    std::shared_ptr<Segment> segment;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };

  Spool(const Options& options, Reporter report);
  bool Load(std::string& error);
  void LoadSegment(std::uint64_t first, std::map<std::uint64_t, bool>& acked);
  std::shared_ptr<Segment> ActiveSegment(std::uint64_t first_seq, std::string& error);
  void RemoveIfDone(const std::shared_ptr<Segment>& segment);

  const Options m_options;
  const Reporter m_report;
  mutable std::mutex m_mutex;
  std::map<std::uint64_t, Location> m_pending;
  std::vector<std::shared_ptr<Segment>> m_segments;  // oldest first; the last takes appends
  std::uint64_t m_next_seq = 1;
  std::uint64_t m_bytes = 0;
  bool m_directory_dirty = false;
  int m_lock_fd = -1;
};

}  // namespace forward
