// Tests of the PNG snapshots: read back with a small independent reader.
#include <winplat/base.h>
#include <winplat/gdi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

// Checks the PNG encoder by decoding what it wrote and comparing pixels. ReadPng walks the chunks,
// verifies their CRCs, joins the IDAT data, unpacks the stored deflate blocks, verifies the
// Adler-32 sum and strips the filter byte from each row; it returns nullopt at the first mismatch.
// The tests feed it bytes straight from EncodePng, or from files saved from a DC or a bitmap.
// Decoded pixels are 0x00RRGGBB, which is the reverse of COLORREF's byte order.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
};

// Reads four bytes, most significant first. There is no bounds check, so callers must know that at
// + 3 lies inside the vector.
std::uint32_t Be32(const std::vector<BYTE>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The CRC-32 that PNG uses, one bit at a time. 0u - (c & 1u) is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t Crc(const BYTE* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Reads 8-bit RGB PNGs whose deflate stream has only stored blocks and
// whose rows use filter 0; anything else, or a bad checksum, is a failure.
std::optional<Decoded> ReadPng(const std::vector<BYTE>& png) {
  const BYTE signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) return std::nullopt;
  Decoded out;
  std::vector<BYTE> z;
  bool ended = false;
  for (std::size_t at = 8; at < png.size();) {
    // A chunk takes at least 12 bytes: length, type and CRC, four bytes each.
    if (png.size() - at < 12) return std::nullopt;
    const std::uint32_t length = Be32(png, at);
    // Subtracting from the known remainder avoids adding 12 to an untrusted length, which could
    // wrap around. The check above keeps the remainder from going negative.
    if (png.size() - at - 12 < length) return std::nullopt;
    const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the count length + 4.
    if (Crc(png.data() + at + 4, length + 4) != Be32(png, at + 8 + length)) return std::nullopt;
    const BYTE* data = png.data() + at + 8;
    if (type == "IHDR") {
      // Bytes 8 and 9 of the header are the bit depth and the colour type, where 2 means RGB
      // without a palette or alpha.
      if (length != 13 || data[8] != 8 || data[9] != 2) return std::nullopt;
      out.width = static_cast<int>(Be32(png, at + 8));
      out.height = static_cast<int>(Be32(png, at + 12));
    } else if (type == "IDAT") {
      z.insert(z.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  // Two header bytes and a four-byte checksum make the minimum of 6. The header read as one
  // big-endian number must divide by 31: 0x78 0x01 is 30721, or 31 * 991.
  if (!ended || z.size() < 6 || ((z[0] << 8) | z[1]) % 31 != 0) return std::nullopt;
  std::vector<BYTE> raw;
  std::size_t pos = 2;
  for (bool last = false; !last;) {
    if (z.size() - pos < 5 || (z[pos] & 0x06) != 0) return std::nullopt;  // stored blocks only
    last = z[pos] & 1;
    const unsigned len = z[pos + 1] | (z[pos + 2] << 8);
    const unsigned nlen = z[pos + 3] | (z[pos + 4] << 8);
    // The length is stored twice, the second time inverted: 0x0005 goes with 0xFFFA.
    if ((len ^ 0xFFFFu) != nlen || z.size() - pos - 5 < len) return std::nullopt;
    raw.insert(raw.end(), z.begin() + static_cast<long>(pos) + 5, z.begin() + static_cast<long>(pos + 5 + len));
    pos += 5 + len;
  }
  // Adler-32 over the unpacked bytes: a is a running sum starting at 1 and b the sum of the
  // successive values of a.
  std::uint32_t a = 1, b = 0;
  for (BYTE c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  if (z.size() - pos != 4 || Be32(z, pos) != ((b << 16) | a)) return std::nullopt;
  // One filter byte precedes three bytes per pixel: a width of 200 gives 601, and 120 such rows
  // make 72120 bytes.
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3 + 1;
  if (raw.size() != stride * static_cast<std::size_t>(out.height)) return std::nullopt;
  for (int y = 0; y < out.height; ++y) {
    const BYTE* row = raw.data() + stride * static_cast<std::size_t>(y);
    if (row[0] != 0) return std::nullopt;
    for (int x = 0; x < out.width; ++x)
      out.rgb.push_back((std::uint32_t{row[1 + 3 * x]} << 16) | (std::uint32_t{row[2 + 3 * x]} << 8) | row[3 + 3 * x]);
  }
  return out;
}

TEST(Png, EncodesPixelsThatReadBack) {
  // Big enough to need several stored blocks (each at most 65535 bytes).
  const int w = 200, h = 120;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
  // The multiplication scatters the values, so swapped or shifted pixels show; the mask clears the
  // top byte, which the file does not carry.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  const std::vector<BYTE> png = winplat::EncodePng(w, h, pixels);
  auto decoded = ReadPng(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, w);
  EXPECT_EQ(decoded->height, h);
  EXPECT_EQ(decoded->rgb, pixels);

  std::vector<BYTE> damaged = png;
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_FALSE(ReadPng(damaged));  // the reader does check
}

TEST(Png, SavesBitmapsAndDcs) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 3, 2);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SetPixel(dc, 0, 0, RGB(255, 0, 0));
  SetPixel(dc, 2, 1, RGB(0, 0, 255));
  const std::string path = ::testing::TempDir() + "gdi_snapshot_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(winplat::SaveDcAsPng(dc, path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = ReadPng(bytes);
  ASSERT_TRUE(decoded);
  // Pixel 2,1 is at index 1 * 3 + 2 = 5. Pixels never set read as black.
  EXPECT_EQ(decoded->rgb, (std::vector<std::uint32_t>{0xFF0000u, 0, 0, 0, 0, 0x0000FFu}));

  // A monochrome bitmap comes out black and white.
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
  SelectObject(dc, mono);
  SetPixel(dc, 1, 0, RGB(255, 255, 255));
  SelectObject(dc, old);
  ASSERT_TRUE(winplat::SaveBitmapAsPng(mono, path));
  std::ifstream in2(path, std::ios::binary);
  auto mono_decoded = ReadPng(std::vector<BYTE>((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(mono_decoded);
  EXPECT_EQ(mono_decoded->rgb, (std::vector<std::uint32_t>{0, 0xFFFFFFu}));

  EXPECT_FALSE(winplat::SaveBitmapAsPng(bitmap, "/nonexistent-dir/x.png"));
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(mono);
  EXPECT_FALSE(winplat::SaveBitmapAsPng(bitmap, path));  // deleted
  std::remove(path.c_str());
}

}  // namespace
