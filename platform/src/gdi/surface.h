// A pixel surface: the storage behind every bitmap and every window's DC.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <vector>

namespace winplat::gdi {

enum class PixelFormat { Monochrome, Color };

// Pixels row by row from the top. Colour pixels are 0x00RRGGBB (COLORREF is
// 0x00BBGGRR: convert with ToPixel / ToColorRef); monochrome pixels are 0 or 1.
// Not locked: the gdi lock (GdiLock) guards every surface reachable through a
// handle.
class Surface {
 public:
  Surface(int width, int height, PixelFormat format)
      : m_width(width), m_height(height), m_format(format),
        m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  PixelFormat Format() const { return m_format; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

  std::uint32_t At(int x, int y) const { return m_pixels[Index(x, y)]; }
  void Set(int x, int y, std::uint32_t value) { m_pixels[Index(x, y)] = value; }
  const std::vector<std::uint32_t>& Pixels() const { return m_pixels; }

  // Resizes, keeping the pixels that remain inside; new pixels are `fill`.
  void Resize(int width, int height, std::uint32_t fill);

  // The pixels as 0x00RRGGBB whatever the format (monochrome 1 is white).
  std::vector<std::uint32_t> ToRgb() const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
  }
  int m_width;
  int m_height;
  PixelFormat m_format;
  std::vector<std::uint32_t> m_pixels;
};

inline constexpr std::uint32_t ToPixel(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline constexpr COLORREF ToColorRef(std::uint32_t p) {
  return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

}  // namespace winplat::gdi
