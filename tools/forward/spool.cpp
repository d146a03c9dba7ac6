// The spool's files: segments of checksummed records, acknowledgement files beside them, and the lock that keeps one rxmon per spool.
#include "spool.h"

#include "checksum.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace forward {

namespace {

namespace fs = std::filesystem;

// A data record: magic, body size, sequence number, CRC-32 of the sequence
// number and the body, then the body: id and subtopic each with a 16-bit
// length, and the payload to the end. Little-endian throughout.
constexpr std::uint32_t kRecordMagic = 0x50535852;  // "RXSP"
constexpr std::size_t kRecordHeader = 4 + 4 + 8 + 4;
// An acknowledgement: the sequence number and the CRC-32 of it.
constexpr std::size_t kAckSize = 8 + 4;
constexpr std::uint32_t kMaxBody = 16u << 20;
constexpr char kDataSuffix[] = ".spool";
constexpr char kAcksSuffix[] = ".acks";

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint64_t Get(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string AckRecord(std::uint64_t seq) {
  std::string out;
  Put64(out, seq);
  Put32(out, Crc32(out.data(), 8));
  return out;
}

std::string Stem(std::uint64_t first) {
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64, first);
  return name;
}

std::string Reason(int error) { return std::strerror(error); }

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

struct Spool::Segment {
  std::uint64_t first = 0;
  std::string data_path;
  std::string acks_path;
  int data_fd = -1;
  int acks_fd = -1;
  std::uint64_t size = 0;
  std::size_t pending = 0;
  bool data_dirty = false;
  bool acks_dirty = false;
  // Closed only when the last user (a Sync in progress) lets go.
  ~Segment() {
    if (data_fd >= 0) ::close(data_fd);
    if (acks_fd >= 0) ::close(acks_fd);
  }
};

Spool::Spool(const Options& options, Reporter report) : m_options(options), m_report(std::move(report)) {}

Spool::~Spool() {
  Sync();
  if (m_lock_fd >= 0) ::close(m_lock_fd);
}

std::unique_ptr<Spool> Spool::Open(const Options& options, const Reporter& report, std::string& error) {
  std::unique_ptr<Spool> spool(new Spool(options, report));
  if (!spool->Load(error)) return nullptr;
  return spool;
}

bool Spool::Load(std::string& error) {
  const std::string& dir = m_options.directory;
  std::error_code ec;
  // Paging messages are private: a spool made here is the user's alone.
  if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec || !fs::is_directory(dir)) {
    error = "cannot create the spool directory " + dir + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  // One rxmon per spool: two would publish and remove each other's records.
  m_lock_fd = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock_fd < 0) {
    error = "cannot open " + dir + "/lock: " + Reason(errno);
    return false;
  }
  if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
    error = "the spool directory " + dir + " is in use by another rxmon";
    return false;
  }
  std::vector<std::uint64_t> firsts;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const std::size_t stem = sizeof kDataSuffix - 1;
    if (name.size() != 16 + stem || name.compare(16, stem, kDataSuffix) != 0) continue;
    if (name.find_first_not_of("0123456789abcdef") < 16) continue;
    firsts.push_back(std::stoull(name.substr(0, 16), nullptr, 16));
  }
  if (ec) {
    error = "cannot read the spool directory " + dir + ": " + ec.message();
    return false;
  }
  std::sort(firsts.begin(), firsts.end());
  for (std::uint64_t first : firsts) {
    std::map<std::uint64_t, bool> acked;
    LoadSegment(first, acked);
  }
  // Segments with nothing left but the newest (which may take appends).
  std::vector<std::shared_ptr<Segment>> all = m_segments;
  for (const std::shared_ptr<Segment>& segment : all) RemoveIfDone(segment);
  return true;
}

void Spool::LoadSegment(std::uint64_t first, std::map<std::uint64_t, bool>& acked) {
  auto segment = std::make_shared<Segment>();
  segment->first = first;
  const std::string stem = m_options.directory + "/" + Stem(first);
  segment->data_path = stem + kDataSuffix;
  segment->acks_path = stem + kAcksSuffix;

  std::string acks;
  if (ReadFile(segment->acks_path, acks)) {
    std::size_t at = 0;
    for (; at + kAckSize <= acks.size(); at += kAckSize) {
      if (Crc32(acks.data() + at, 8) != Get(acks.data() + at + 8, 4)) break;
      acked[Get(acks.data() + at, 8)] = true;
    }
    // A lost acknowledgement only means one more publish: cut it quietly.
    if (at != acks.size() && ::truncate(segment->acks_path.c_str(), static_cast<off_t>(at)) != 0) {
      m_report("spool: cannot cut the torn end of " + segment->acks_path + ": " + Reason(errno));
    }
  }

  std::string data;
  if (!ReadFile(segment->data_path, data)) {
    m_report("spool: cannot read " + segment->data_path + ": " + Reason(errno) + "; its messages are skipped");
    return;
  }
  std::size_t at = 0;
  while (at < data.size()) {
    const char* p = data.data() + at;
    const std::size_t left = data.size() - at;
    bool whole = left >= kRecordHeader && Get(p, 4) == kRecordMagic;
    const std::uint32_t body = whole ? static_cast<std::uint32_t>(Get(p + 4, 4)) : 0;
    whole = whole && body <= kMaxBody && kRecordHeader + body <= left;
    if (whole) {
      const std::uint32_t crc = Crc32(p + 8, 8, 0);
      whole = Crc32(p + kRecordHeader, body, crc) == Get(p + 16, 4);
    }
    if (!whole) {
      m_report("spool: " + segment->data_path + ": the record at byte " + std::to_string(at) +
               " is torn (rxmon or the machine stopped while writing it); the " + std::to_string(left) +
               " bytes from there to the end are skipped");
      if (::truncate(segment->data_path.c_str(), static_cast<off_t>(at)) != 0) {
        m_report("spool: cannot cut the torn end of " + segment->data_path + ": " + Reason(errno));
      }
      break;
    }
    const std::uint64_t seq = Get(p + 8, 8);
    if (!acked.count(seq)) {
      m_pending[seq] = Location{segment, at, static_cast<std::uint32_t>(kRecordHeader + body)};
      ++segment->pending;
    }
    m_next_seq = std::max(m_next_seq, seq + 1);
    at += kRecordHeader + body;
  }
  segment->size = at;
  m_next_seq = std::max(m_next_seq, first + 1);
  m_bytes += segment->size;
  m_segments.push_back(std::move(segment));
}

std::shared_ptr<Spool::Segment> Spool::ActiveSegment(std::uint64_t first_seq, std::string& error) {
  if (!m_segments.empty() && m_segments.back()->size < m_options.segment_bytes) {
    const std::shared_ptr<Segment>& last = m_segments.back();
    if (last->data_fd < 0) {
      last->data_fd = ::open(last->data_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (last->data_fd < 0) {
        error = "cannot open " + last->data_path + ": " + Reason(errno);
        return nullptr;
      }
    }
    return last;
  }
  auto segment = std::make_shared<Segment>();
  segment->first = first_seq;
  const std::string stem = m_options.directory + "/" + Stem(first_seq);
  segment->data_path = stem + kDataSuffix;
  segment->acks_path = stem + kAcksSuffix;
  segment->data_fd = ::open(segment->data_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (segment->data_fd < 0) {
    error = "cannot create " + segment->data_path + ": " + Reason(errno);
    return nullptr;
  }
  m_directory_dirty = true;
  m_segments.push_back(segment);
  return segment;
}

Spool::AppendResult Spool::Append(std::string_view id, std::string_view subtopic, std::string_view payload,
                                  std::uint64_t* seq_out) {
  std::string body;
  body.reserve(4 + id.size() + subtopic.size() + payload.size());
  const std::size_t id_size = std::min<std::size_t>(id.size(), 0xFFFF);
  const std::size_t subtopic_size = std::min<std::size_t>(subtopic.size(), 0xFFFF);
  body += static_cast<char>(id_size & 0xFF);
  body += static_cast<char>(id_size >> 8);
  body.append(id.substr(0, id_size));
  body += static_cast<char>(subtopic_size & 0xFF);
  body += static_cast<char>(subtopic_size >> 8);
  body.append(subtopic.substr(0, subtopic_size));
  body.append(payload);
  if (body.size() > kMaxBody) {
    m_report("spool: a message of " + std::to_string(payload.size()) + " bytes is too large to spool");
    return AppendResult::Failed;
  }

  std::lock_guard<std::mutex> guard(m_mutex);
  const std::uint64_t seq = m_next_seq;
  std::string record;
  record.reserve(kRecordHeader + body.size());
  Put32(record, kRecordMagic);
  Put32(record, static_cast<std::uint32_t>(body.size()));
  Put64(record, seq);
  Put32(record, Crc32(body.data(), body.size(), Crc32(record.data() + 8, 8)));
  record += body;
  if (m_bytes + record.size() > m_options.max_bytes) return AppendResult::Full;

  std::string error;
  const std::shared_ptr<Segment> segment = ActiveSegment(seq, error);
  if (!segment) {
    m_report("spool: " + error);
    return AppendResult::Failed;
  }
  if (!WriteAll(segment->data_fd, record)) {
    const int reason = errno;
    // Leave no part of it for the next start to find torn.
    if (::ftruncate(segment->data_fd, static_cast<off_t>(segment->size)) != 0) {
      m_report("spool: cannot cut a failed write from " + segment->data_path + ": " + Reason(errno));
    }
    m_report("spool: cannot write to " + segment->data_path + ": " + Reason(reason ? reason : ENOSPC));
    return AppendResult::Failed;
  }
  m_pending[seq] = Location{segment, segment->size, static_cast<std::uint32_t>(record.size())};
  ++segment->pending;
  segment->size += record.size();
  segment->data_dirty = true;
  m_bytes += record.size();
  m_next_seq = seq + 1;
  if (seq_out != nullptr) *seq_out = seq;
  return AppendResult::Spooled;
}

void Spool::Ack(std::uint64_t seq) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto found = m_pending.find(seq);
  if (found == m_pending.end()) return;
  const std::shared_ptr<Segment> segment = found->second.segment;
  m_pending.erase(found);
  --segment->pending;
  if (segment->pending == 0) {
    RemoveIfDone(segment);
    if (segment->data_path.empty()) return;  // gone with its acks
  }
  if (segment->acks_fd < 0) {
    segment->acks_fd = ::open(segment->acks_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (segment->acks_fd < 0) {
      // The record is published again after a restart: a duplicate, never a loss.
      m_report("spool: cannot open " + segment->acks_path + ": " + Reason(errno));
      return;
    }
    m_directory_dirty = true;
  }
  if (!WriteAll(segment->acks_fd, AckRecord(seq))) {
    m_report("spool: cannot write to " + segment->acks_path + ": " + Reason(errno));
  }
  segment->acks_dirty = true;
}

void Spool::RemoveIfDone(const std::shared_ptr<Segment>& segment) {
  if (segment->pending != 0) return;
  const bool newest = !m_segments.empty() && m_segments.back() == segment;
  if (newest && segment->size < m_options.segment_bytes) return;
  ::unlink(segment->data_path.c_str());
  ::unlink(segment->acks_path.c_str());
  m_bytes -= segment->size;
  m_directory_dirty = true;
  std::erase(m_segments, segment);
  segment->data_path.clear();
}

std::optional<SpoolEntry> Spool::Next(std::uint64_t after) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (auto it = m_pending.upper_bound(after); it != m_pending.end(); ++it) {
    const Location& where = it->second;
    std::string record(where.size, '\0');
    const int fd = ::open(where.segment->data_path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = -1;
    if (fd >= 0) {
      got = ::pread(fd, record.data(), record.size(), static_cast<off_t>(where.offset));
      ::close(fd);
    }
    const char* p = record.data();
    if (got == static_cast<ssize_t>(record.size()) && Get(p + 8, 8) == it->first) {
      SpoolEntry entry;
      entry.seq = it->first;
      std::size_t at = kRecordHeader;
      const std::size_t id_size = Get(p + at, 2);
      entry.id.assign(p + at + 2, id_size);
      at += 2 + id_size;
      const std::size_t subtopic_size = Get(p + at, 2);
      entry.subtopic.assign(p + at + 2, subtopic_size);
      at += 2 + subtopic_size;
      entry.payload.assign(p + at, record.size() - at);
      return entry;
    }
    m_report("spool: cannot read back record " + std::to_string(it->first) + " from " + where.segment->data_path);
  }
  return std::nullopt;
}

void Spool::Sync() {
  // What to flush, taken under the lock; the flushes run outside it. The
  // segment objects are held, so their descriptors stay open meanwhile.
  struct Flush {
    std::shared_ptr<Segment> segment;
    int data_fd;
    int acks_fd;
    std::string path;
  };
  std::vector<Flush> flushes;
  bool directory = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::shared_ptr<Segment>& segment : m_segments) {
      if (!segment->data_dirty && !segment->acks_dirty) continue;
      flushes.push_back({segment, segment->data_dirty ? segment->data_fd : -1,
                         segment->acks_dirty ? segment->acks_fd : -1, segment->data_path});
      segment->data_dirty = segment->acks_dirty = false;
    }
    directory = m_directory_dirty;
    m_directory_dirty = false;
  }
  for (const Flush& flush : flushes) {
    if (flush.data_fd >= 0 && ::fdatasync(flush.data_fd) != 0) {
      m_report("spool: cannot flush " + flush.path + ": " + Reason(errno));
    }
    if (flush.acks_fd >= 0) ::fdatasync(flush.acks_fd);
  }
  if (directory) {
    const int fd = ::open(m_options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
}

std::size_t Spool::Pending() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pending.size();
}

std::uint64_t Spool::Bytes() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bytes;
}

}  // namespace forward
