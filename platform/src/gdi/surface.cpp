// Surface storage: resizing and conversion to RGB.
#include "gdi/surface.h"

namespace winplat::gdi {

// Resizes a pixel surface by copying the overlap of the old and new areas into a fresh array, and
// converts either pixel format to RGB.
void Surface::Resize(int width, int height, std::uint32_t fill) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  for (int y = 0; y < height && y < m_height; ++y)
    for (int x = 0; x < width && x < m_width; ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = At(x, y);
  // At() indexes with the old width, so the members change only after the copy loop has read
  // everything.
  m_width = width;
  m_height = height;
  m_pixels = std::move(pixels);
}

std::vector<std::uint32_t> Surface::ToRgb() const {
  if (m_format == PixelFormat::Color) return m_pixels;
  std::vector<std::uint32_t> rgb(m_pixels.size());
  for (std::size_t i = 0; i < m_pixels.size(); ++i) rgb[i] = m_pixels[i] ? 0xFFFFFFu : 0u;
  return rgb;
}

}  // namespace winplat::gdi
