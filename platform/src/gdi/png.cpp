// PNG snapshots of surfaces: 8-bit RGB with stored deflate blocks, no compression library.
#include "gdi/objects.h"
#include "gdi/window_dc.h"

#include <array>
#include <cstdio>

namespace {

// Turns a surface into PNG bytes in memory and then writes them to a file. EncodePng lays the rows
// out as unfiltered RGB, wraps them in a zlib stream of stored blocks and frames that as chunks.
// Pixels are read under GdiLock, but the file is written after its release, so a slow disk does
// not hold up drawing. The save functions take the lock themselves and must be called without it.
std::uint32_t Crc32(const BYTE* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverted on entry and again on return, so an earlier result passed as `crc` continues that
  // checksum.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutU32(std::vector<BYTE>& out, std::uint32_t v) {
  out.push_back(static_cast<BYTE>(v >> 24));
  out.push_back(static_cast<BYTE>(v >> 16));
  out.push_back(static_cast<BYTE>(v >> 8));
  out.push_back(static_cast<BYTE>(v));
}

void PutChunk(std::vector<BYTE>& out, const char type[4], const std::vector<BYTE>& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written: the checksum covers the type and the data but not the
  // length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, Crc32(out.data() + start, out.size() - start));
}

bool WriteFile(const std::vector<BYTE>& bytes, const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes and can fail too, so its result counts as part of the write.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

}  // namespace

namespace winplat {

// `rgb` must hold width * height pixels, row by row, with red in bits 16 to 23.
std::vector<BYTE> EncodePng(int width, int height, const std::vector<std::uint32_t>& rgb) {
  std::vector<BYTE> raw;
  // One extra byte per row for the filter type: a 2 x 2 image takes 14 bytes.
  raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      raw.push_back(static_cast<BYTE>(p >> 16));
      raw.push_back(static_cast<BYTE>(p >> 8));
      raw.push_back(static_cast<BYTE>(p));
    }
  }
  std::vector<BYTE> z = {0x78, 0x01};
  std::size_t pos = 0;
  // Runs at least once, so empty input still yields the final block the stream needs. 100000 bytes
  // become blocks of 65535 and 34465, the length field having 16 bits.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<BYTE>(n & 0xFF));
    z.push_back(static_cast<BYTE>(n >> 8));
    // The length is repeated inverted, low byte first, as the stored-block format requires.
    z.push_back(static_cast<BYTE>(~n & 0xFF));
    z.push_back(static_cast<BYTE>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the uncompressed bytes, not of the blocks. It is written high byte first, unlike
  // the block lengths.
  std::uint32_t a = 1, b = 0;
  for (BYTE c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutU32(z, (b << 16) | a);

  std::vector<BYTE> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<BYTE> header;
  PutU32(header, static_cast<std::uint32_t>(width));
  PutU32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool SaveBitmapAsPng(HBITMAP bitmap, const std::string& path) {
  auto surface = gdi::SurfaceOfBitmap(bitmap);
  if (!surface) return gdi::InvalidHandle(false);
  std::vector<BYTE> png;
  {
    // The surface is shared, so it outlives a deletion of the bitmap between the two locks.
    std::lock_guard lock(gdi::GdiLock());
    png = EncodePng(surface->Width(), surface->Height(), surface->ToRgb());
  }
  return WriteFile(png, path.c_str());
}

// Saves the whole surface, not just the part inside the DC's clip.
bool SaveDcAsPng(HDC dc, const std::string& path) {
  auto surface = gdi::SurfaceOfDC(dc);
  if (!surface) return gdi::InvalidHandle(false);
  return gdi::WriteSurfacePng(*surface, path.c_str());
}

}  // namespace winplat

namespace winplat::gdi {

bool WriteSurfacePng(const Surface& surface, const char* path) {
  std::vector<BYTE> png;
  {
    std::lock_guard lock(GdiLock());
    png = EncodePng(surface.Width(), surface.Height(), surface.ToRgb());
  }
  return WriteFile(png, path);
}

}  // namespace winplat::gdi
