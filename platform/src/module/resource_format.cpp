// Encoders and parsers of the binary resource layouts (dialogs, menus, images, icon groups).
// Built into the layer and into the resource compiler, so both agree byte for byte.
#include <winplat/resource.h>

#include <cstring>

namespace winplat {
namespace {

// Turns dialogs, menus, images and icon groups into little-endian byte blocks and back. Each
// encoder writes a magic number and then its fields through Writer; the matching parser reads the
// same fields in the same order through Reader, so a change on one side needs the same change on
// the other. Parsers return nullopt for a wrong magic number, truncated data or leftover bytes.
// Values are assembled from single bytes, so the host's byte order and the alignment of the data
// do not matter.
class Writer {
 public:
  void U8(std::uint8_t v) { m_bytes.push_back(v); }
  // Low byte first: 0x1234 is stored as 34 12. U32 builds on this, low half first.
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v & 0xFF));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v & 0xFFFF));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  // The cast keeps the bit pattern, so -1 is stored as FF FF and Reader::I16 gives -1 back.
  void I16(short v) { U16(static_cast<std::uint16_t>(v)); }
  // Strings longer than a u16 length can say are cut there: no resource
  // text comes near it, and the layout must stay parseable.
  void Str(const std::string& s) {
    // A 70000-byte string is cut to 65535 bytes, and the stored length matches what follows it.
    const std::size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    U16(static_cast<std::uint16_t>(n));
    m_bytes.insert(m_bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<BYTE> Take() { return std::move(m_bytes); }

 private:
  std::vector<BYTE> m_bytes;
};

// Every read checks the remaining length; a failed read poisons the reader,
// so callers check once at the end.
class Reader {
 public:
  // Null data counts as zero bytes, so the first read fails instead of touching the pointer.
  Reader(const void* data, std::size_t size) : m_data(static_cast<const BYTE*>(data)), m_size(data ? size : 0) {}
  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_pos == m_size; }
  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return m_data[m_pos++];
  }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    const std::uint16_t v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  std::uint32_t U32() {
    // Two separate statements fix the order of the reads; inside one expression the compiler could
    // read the high half first.
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | (hi << 16);
  }
  short I16() { return static_cast<short>(U16()); }
  std::string Str() {
    const std::size_t n = U16();
    // Checked before the string is built, so a false length neither reads past the end nor
    // allocates. Embedded zero bytes are kept.
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
  }
  void Fail() { m_ok = false; }

 private:
  bool Need(std::size_t n) {
    // m_pos never passes m_size, so the subtraction cannot wrap, whereas m_pos + n could for a
    // huge n. After one failure all later reads fail as well, even those that would fit.
    if (!m_ok || m_size - m_pos < n) {
      m_ok = false;
      return false;
    }
    return true;
  }
  const BYTE* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// Rounds to nearest, halves away from zero: 7 * 6 / 4 is 10.5 and gives 11, and -7 gives -11. The
// product is 64-bit, so it cannot overflow; the denominator must be positive.
int MulDivRound(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

void EncodeMenuItems(Writer& w, const std::vector<MenuItem>& items) {
  w.U16(static_cast<std::uint16_t>(items.size()));
  for (const MenuItem& item : items) {
    w.U8(static_cast<std::uint8_t>(item.kind));
    w.U32(item.flags);
    w.U32(item.id);
    w.Str(item.text);
    // A popup's children follow it directly, with their own count first; other kinds have nothing
    // after the text.
    if (item.kind == MenuItemKind::Popup) EncodeMenuItems(w, item.items);
  }
}

bool ParseMenuItems(Reader& r, std::vector<MenuItem>& items, int depth) {
  // Bounds the recursion, so deeply nested data cannot exhaust the stack.
  if (depth > kMaxMenuDepth) return false;
  const std::uint16_t count = r.U16();
  for (std::uint16_t i = 0; i < count && r.Ok(); ++i) {
    MenuItem item;
    const std::uint8_t kind = r.U8();
    // Checked before the cast, so a value above the last kind never becomes an enum. A failed read
    // gives 0 here and is caught by the loop condition or the final Ok().
    if (kind > static_cast<std::uint8_t>(MenuItemKind::Popup)) return false;
    item.kind = static_cast<MenuItemKind>(kind);
    item.flags = r.U32();
    item.id = r.U32();
    item.text = r.Str();
    if (item.kind == MenuItemKind::Popup && !ParseMenuItems(r, item.items, depth + 1)) return false;
    items.push_back(std::move(item));
  }
  return r.Ok();
}

}  // namespace

int DialogUnitsToPixelsX(int x_du) { return MulDivRound(x_du, kDialogBaseUnitX, 4); }
int DialogUnitsToPixelsY(int y_du) { return MulDivRound(y_du, kDialogBaseUnitY, 8); }

std::vector<BYTE> EncodeDialogTemplate(const DialogTemplate& d) {
  Writer w;
  w.U32(kDialogTemplateMagic);
  w.U32(d.style);
  w.U32(d.ex_style);
  w.I16(d.x);
  w.I16(d.y);
  w.I16(d.cx);
  w.I16(d.cy);
  w.U16(d.font_size);
  w.Str(d.caption);
  w.Str(d.font_name);
  w.U16(static_cast<std::uint16_t>(d.controls.size()));
  for (const DialogControl& c : d.controls) {
    w.U32(c.style);
    w.U32(c.ex_style);
    w.I16(c.x);
    w.I16(c.y);
    w.I16(c.cx);
    w.I16(c.cy);
    // The id travels as unsigned bits, so a negative one such as -1 (FFFFFFFF) survives the round
    // trip.
    w.U32(static_cast<std::uint32_t>(c.id));
    w.Str(c.class_name);
    w.Str(c.text);
    w.U16(c.resource_id);
  }
  return w.Take();
}

std::optional<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size) {
  Reader r(data, size);
  if (r.U32() != kDialogTemplateMagic) return std::nullopt;
  DialogTemplate d;
  d.style = r.U32();
  d.ex_style = r.U32();
  d.x = r.I16();
  d.y = r.I16();
  d.cx = r.I16();
  d.cy = r.I16();
  d.font_size = r.U16();
  d.caption = r.Str();
  d.font_name = r.Str();
  const std::uint16_t count = r.U16();
  // Testing Ok() stops at the first truncated control; otherwise a false count could add up to
  // 65535 empty ones.
  for (std::uint16_t i = 0; i < count && r.Ok(); ++i) {
    DialogControl c;
    c.style = r.U32();
    c.ex_style = r.U32();
    c.x = r.I16();
    c.y = r.I16();
    c.cx = r.I16();
    c.cy = r.I16();
    c.id = static_cast<int>(r.U32());
    c.class_name = r.Str();
    c.text = r.Str();
    c.resource_id = r.U16();
    d.controls.push_back(std::move(c));
  }
  // The single check for all reads above. Leftover bytes are refused too, as they mean the layout
  // does not match.
  if (!r.Ok() || !r.AtEnd()) return std::nullopt;
  return d;
}

std::vector<BYTE> EncodeMenuTemplate(const MenuTemplate& menu) {
  Writer w;
  w.U32(kMenuTemplateMagic);
  EncodeMenuItems(w, menu.items);
  return w.Take();
}

std::optional<MenuTemplate> ParseMenuTemplate(const void* data, std::size_t size) {
  Reader r(data, size);
  if (r.U32() != kMenuTemplateMagic) return std::nullopt;
  MenuTemplate menu;
  // The top-level items are depth 1, and each popup inside adds one.
  if (!ParseMenuItems(r, menu.items, 1) || !r.AtEnd()) return std::nullopt;
  return menu;
}

std::vector<BYTE> EncodeImageResource(const ImageResource& image) {
  Writer w;
  w.U32(kImageMagic);
  w.U16(static_cast<std::uint16_t>(image.width));
  w.U16(static_cast<std::uint16_t>(image.height));
  for (std::uint32_t p : image.argb) w.U32(p);
  return w.Take();
}

std::optional<ImageResource> ParseImageResource(const void* data, std::size_t size) {
  Reader r(data, size);
  if (r.U32() != kImageMagic) return std::nullopt;
  ImageResource image;
  image.width = r.U16();
  image.height = r.U16();
  // Rejects empty and oversized images before the sides are multiplied.
  if (!r.Ok() || image.width < 1 || image.height < 1 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide)
    return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // The header takes 8 bytes (4 + 2 + 2) and each pixel 4, so a 2 by 3 image must be exactly 32
  // bytes. Testing this before the resize means memory is reserved only for pixels that are
  // present.
  if (size != 8 + count * 4) return std::nullopt;
  image.argb.resize(count);
  for (std::size_t i = 0; i < count; ++i) image.argb[i] = r.U32();
  if (!r.Ok() || !r.AtEnd()) return std::nullopt;
  return image;
}

std::vector<BYTE> EncodeIconGroup(const std::vector<IconGroupEntry>& entries) {
  Writer w;
  w.U32(kIconGroupMagic);
  w.U16(static_cast<std::uint16_t>(entries.size()));
  for (const IconGroupEntry& e : entries) {
    w.U16(static_cast<std::uint16_t>(e.width));
    w.U16(static_cast<std::uint16_t>(e.height));
    w.U16(e.icon_id);
  }
  return w.Take();
}

std::optional<std::vector<IconGroupEntry>> ParseIconGroup(const void* data, std::size_t size) {
  Reader r(data, size);
  if (r.U32() != kIconGroupMagic) return std::nullopt;
  const std::uint16_t count = r.U16();
  // A group without entries is refused, so callers that get a result have at least one icon.
  if (count == 0) return std::nullopt;
  std::vector<IconGroupEntry> entries;
  for (std::uint16_t i = 0; i < count && r.Ok(); ++i) {
    IconGroupEntry e;
    e.width = r.U16();
    e.height = r.U16();
    e.icon_id = r.U16();
    entries.push_back(e);
  }
  if (!r.Ok() || !r.AtEnd()) return std::nullopt;
  return entries;
}

}  // namespace winplat
