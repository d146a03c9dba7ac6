// An icon drawn by the layer's GDI model into a bitmap of its own and encoded as PNG.
#include "icon_png.h"

#include <winplat/gdi.h>
#include <winplat/window.h>

namespace winplat::web {

// Draws the icon into a 32-bit memory bitmap of the system icon size, reads it back pixel by pixel
// and encodes the result; a failed step leaves the returned vector empty.
std::vector<BYTE> IconPng(HICON icon) {
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return {};
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
  std::vector<BYTE> png;
  if (bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const RECT all{0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    if (DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL)) {
      std::vector<std::uint32_t> rgb;
      rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const COLORREF c = GetPixel(dc, x, y);
          // COLORREF keeps red in the low byte, while the encoder's input is packed with red on
          // top: 0x00332211 becomes 0x112233.
          rgb.push_back(((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu));
        }
      }
      png = EncodePng(width, height, rgb);
    }
    // GDI does not delete a bitmap still selected into a DC, so the old one goes back first.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  return png;
}

}  // namespace winplat::web
