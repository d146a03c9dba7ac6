// The kernel object behind a file-mapping handle: one POSIX shared memory object and its liveness lock.
#pragma once

#include "base/handle_table.h"

#include <winplat/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace winplat {

class MappingObject final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::FileMapping;

  // Opens or creates the block `name` (empty for a private block) as
  // shmem.h describes. On success `existed` tells whether a live user had
  // it; on failure null with the last error set.
  static std::shared_ptr<MappingObject> OpenOrCreate(const std::string& name, DWORD protect,
                                                     std::uint64_t size, bool& existed);

  ~MappingObject() override;

  int Fd() const { return m_fd; }
  std::uint64_t Size() const { return m_size; }
  bool Writable() const { return m_writable; }

 private:
  MappingObject(int fd, std::string object_name, std::uint64_t size, bool writable);

  int m_fd;
  std::string m_object_name;  // empty for a private block
  std::uint64_t m_size;
  bool m_writable;
};

// The POSIX object name for a mapping name.
std::string SharedObjectName(const std::string& name);

}  // namespace winplat
