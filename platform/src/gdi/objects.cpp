// The gdi object table, stock objects, DCs, bitmaps, brushes, selection and colours.
#include "gdi/objects.h"

#include "gdi/window_dc.h"

#include <algorithm>
#include <cstring>

namespace winplat::gdi {
namespace {

// Keeps bitmaps, brushes, icons and device contexts in one process-wide table and hands out
// handles that pack a slot's index with its generation. Insert fills a slot, Lookup accepts a
// handle only while the generations match, and Erase empties the slot and advances its generation,
// so old handles fail even after reuse. Exported calls that touch the table take GdiLock once and
// then use the inner helpers, which expect it held. A DC draws on a Surface it shares with its
// selected bitmap, and SelectObject keeps the two records of that selection in step.
struct Slot {
  // Starts at 1 and skips 0 on wrapping, so the upper half of a handle is never zero.
  std::uint32_t generation = 1;
  // Held by pointer so that an object keeps its address when `slots` grows: a GdiObject* from
  // Lookup survives a later Insert, while a Slot& may not.
  std::unique_ptr<GdiObject> object;
};

// `free` lists the indices of emptied slots for reuse. The stock handles stay null until first
// asked for.
struct Table {
  std::vector<Slot> slots;
  std::vector<std::size_t> free;
  HGDIOBJ stock_mono = nullptr;
  HGDIOBJ stock_white = nullptr;
  HGDIOBJ sys_brushes[kSystemColorCount] = {};
};

Table& TheTable() {
  static Table* table = new Table();  // stays for the process: handles may be used in static destructors
  return *table;
}

// Handles are (generation, slot) with the low byte clear: never a pointer,
// and far above the system-colour brush values 1..kSystemColorCount.
HGDIOBJ Encode(std::size_t index, std::uint32_t generation) {
  // Slot 0 of generation 1 gives 0x100000100. Storing index + 1 keeps the slot field nonzero, and
  // the shift by 32 needs a 64-bit uintptr_t.
  const std::uintptr_t v = (static_cast<std::uintptr_t>(generation) << 32) | ((index + 1) << 8);
  return reinterpret_cast<HGDIOBJ>(v);
}

// The slot field has 24 bits and holds index + 1, so this is both its highest value and the
// greatest number of slots.
constexpr std::size_t kMaxSlots = 0xFFFFFF;

// Checks only the form of a handle. The caller must still compare the index with the table size
// and the generation with the slot's.
bool Decode(HGDIOBJ handle, std::size_t& index, std::uint32_t& generation) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(handle);
  // Turns away the small system-colour brush values, which are numbers and not table handles. Null
  // passes this test and is caught by the zero slot below.
  if ((v & 0xFF) != 0) return false;
  const std::uintptr_t slot = (v >> 8) & 0xFFFFFF;
  if (slot == 0) return false;
  index = slot - 1;
  generation = static_cast<std::uint32_t>(v >> 32);
  return true;
}

// Win95's default scheme.
constexpr COLORREF kSysColors[kSystemColorCount] = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),       RGB(255, 255, 225),
};

// Bitmaps beyond this many pixels are refused rather than allocated.
constexpr long long kMaxBitmapPixels = 64LL * 1024 * 1024;

// The size must have passed SizeOk and GdiLock must be held. The result is null when the table is
// full.
HBITMAP NewBitmap(int width, int height, PixelFormat format) {
  BitmapObject b;
  b.surface = std::make_shared<Surface>(width, height, format);
  return static_cast<HBITMAP>(Insert(std::move(b)));
}

// Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass. 8192 x 8192 is
// exactly the limit and is accepted.
bool SizeOk(int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxBitmapPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

DcObject* LookupDc(HDC dc) { return LookupAs<DcObject>(dc); }

}  // namespace

// Not recursive: a function that locks it, such as SurfaceOfDC or ResizeSurface, must not be
// called with it held. Like the table it is never destroyed, so late calls can still lock it.
std::mutex& GdiLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

HGDIOBJ Insert(GdiObject object) {
  Table& t = TheTable();
  std::size_t index;
  // The limit matters only when no freed slot is left; a full table with a free entry can still
  // take an object.
  if (t.free.empty() && t.slots.size() >= kMaxSlots) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);  // the handle cannot say more slots
    return nullptr;
  }
  if (!t.free.empty()) {
    // The slot freed last is reused first. It keeps the generation Erase gave it, which makes the
    // new handle differ from the old one.
    index = t.free.back();
    t.free.pop_back();
  } else {
    index = t.slots.size();
    t.slots.emplace_back();
  }
  t.slots[index].object = std::make_unique<GdiObject>(std::move(object));
  return Encode(index, t.slots[index].generation);
}

// Returns null for a malformed, out-of-range, emptied or outdated handle without setting the last
// error; callers do that through InvalidHandle. The pointer is good until the object is erased,
// and only under GdiLock.
GdiObject* Lookup(HGDIOBJ handle) {
  std::size_t index = 0;
  std::uint32_t generation = 0;
  Table& t = TheTable();
  if (!Decode(handle, index, generation) || index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  if (!s.object || s.generation != generation) return nullptr;
  return s.object.get();
}

// Does not look at stock flags or selections, so callers must check those first.
void Erase(HGDIOBJ handle) {
  std::size_t index = 0;
  std::uint32_t generation = 0;
  Table& t = TheTable();
  if (!Decode(handle, index, generation) || index >= t.slots.size()) return;
  Slot& s = t.slots[index];
  // A second erase of one handle stops here. Without this the index would enter `free` twice and
  // two objects would later share a slot.
  if (!s.object || s.generation != generation) return;
  s.object.reset();
  if (++s.generation == 0) s.generation = 1;
  t.free.push_back(index);
}

// One bitmap serves all fresh memory DCs at once, so its `selected_into` is never set. The stock
// flag makes DeleteObject leave it in place.
HGDIOBJ StockMonoBitmap() {
  Table& t = TheTable();
  if (!t.stock_mono) {
    BitmapObject b;
    b.surface = std::make_shared<Surface>(1, 1, PixelFormat::Monochrome);
    b.stock = true;
    t.stock_mono = Insert(std::move(b));
  }
  return t.stock_mono;
}

HGDIOBJ StockWhiteBrush() {
  Table& t = TheTable();
  if (!t.stock_white) t.stock_white = Insert(BrushObject{RGB(255, 255, 255), true});
  return t.stock_white;
}

// Each index gets one brush, made on first use and then shared. A bad index gives null without
// setting the last error.
HGDIOBJ SysColorBrush(int index) {
  if (index < 0 || index >= kSystemColorCount) return nullptr;
  Table& t = TheTable();
  if (!t.sys_brushes[index]) t.sys_brushes[index] = Insert(BrushObject{kSysColors[index], true});
  return t.sys_brushes[index];
}

bool BrushColor(HBRUSH brush, COLORREF& color) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(brush);
  // Values in this range are colour index + 1: brush value 6 reads entry 5, which is white. On
  // failure below, `color` is left untouched.
  if (v >= 1 && v <= static_cast<std::uintptr_t>(kSystemColorCount)) {
    color = kSysColors[v - 1];
    return true;
  }
  const BrushObject* b = LookupAs<BrushObject>(brush);
  if (!b) return false;
  color = b->color;
  return true;
}

// Computed at each call because ResizeSurface can change the bounds under an existing DC. A clip
// of -5..50 on a surface 32 wide becomes 0..32. The result may be empty or reversed, and the
// drawing loops then do nothing.
RECT EffectiveClip(const DcObject& dc) {
  RECT r = dc.clip;
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, dc.surface ? dc.surface->Width() : 0);
  r.bottom = std::min<LONG>(r.bottom, dc.surface ? dc.surface->Height() : 0);
  return r;
}

std::uint32_t PixelFor(PixelFormat format, COLORREF color) {
  color &= 0xFFFFFF;
  if (format == PixelFormat::Color) return ToPixel(color);
  // The weights add up to 100, so the sum is compared with 128 * 100 instead of being divided.
  // Pure green gives 15045 and becomes 1; pure red gives 7650 and becomes 0.
  const int brightness = GetRValue(color) * 30 + GetGValue(color) * 59 + GetBValue(color) * 11;
  return brightness >= 128 * 100 ? 1u : 0u;
}

// The DC shares ownership of the surface and has no bitmap, so SelectObject takes only brushes for
// it. End it with ReleaseSurfaceDC; DeleteDC refuses this kind. A null surface gives a null handle
// without setting the last error.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT clip) {
  if (!surface) return nullptr;
  std::lock_guard lock(GdiLock());
  DcObject dc;
  dc.kind = DcKind::Surface;
  dc.surface = std::move(surface);
  dc.origin = origin;
  dc.clip = clip;
  dc.brush = StockWhiteBrush();
  return static_cast<HDC>(Insert(std::move(dc)));
}

bool ReleaseSurfaceDC(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  if (!dc || dc->kind != DcKind::Surface) return InvalidHandle(false);
  Erase(handle);
  return true;
}

// The shared pointer keeps the surface alive after the DC is gone, but the lock is released on
// return. Take GdiLock again before touching pixels.
std::shared_ptr<Surface> SurfaceOfDC(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  return dc ? dc->surface : nullptr;
}

// Locked so that no drawing call sees the surface halfway through a resize. Negative sizes count
// as 0.
void ResizeSurface(Surface& surface, int width, int height, std::uint32_t fill) {
  std::lock_guard lock(GdiLock());
  surface.Resize(width < 0 ? 0 : width, height < 0 ? 0 : height, fill);
}

std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP handle) {
  std::lock_guard lock(GdiLock());
  BitmapObject* b = LookupAs<BitmapObject>(handle);
  return b ? b->surface : nullptr;
}

}  // namespace winplat::gdi

using namespace winplat::gdi;

extern "C" {

// `reference` is only checked, and null is allowed. The new DC is 1 x 1 monochrome whatever the
// reference's format, until a bitmap is selected.
HDC CreateCompatibleDC(HDC reference) {
  std::lock_guard lock(GdiLock());
  if (reference && !LookupDc(reference)) return InvalidHandle<HDC>(nullptr);
  DcObject dc;
  dc.kind = DcKind::Memory;
  dc.bitmap = StockMonoBitmap();
  dc.surface = LookupAs<BitmapObject>(dc.bitmap)->surface;
  dc.clip = {0, 0, 1, 1};
  dc.brush = StockWhiteBrush();
  return static_cast<HDC>(Insert(std::move(dc)));
}

BOOL DeleteDC(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  if (!dc || dc->kind != DcKind::Memory) return InvalidHandle(FALSE);
  // Frees the bitmap from this DC; otherwise it could neither be deleted nor selected elsewhere.
  // The brush needs no such step, as DeleteObject searches the DCs for it.
  if (BitmapObject* b = LookupAs<BitmapObject>(dc->bitmap); b && !b->stock) b->selected_into = nullptr;
  Erase(handle);
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  std::lock_guard lock(GdiLock());
  PixelFormat format = PixelFormat::Color;
  if (handle) {
    DcObject* dc = LookupDc(handle);
    if (!dc) return InvalidHandle<HBITMAP>(nullptr);
    // The format is that of the surface now in the DC: a fresh memory DC gives a monochrome
    // bitmap, and a null DC a colour one.
    format = dc->surface->Format();
  }
  // As the original: an empty size gives the stock 1 x 1 monochrome bitmap.
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockMonoBitmap());
  if (!SizeOk(width, height)) return nullptr;
  return NewBitmap(width, height, format);
}

// Both 24 and 32 bits per pixel are stored in the Color format. Null `bits` skips the copy and
// leaves the surface as constructed.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  std::lock_guard lock(GdiLock());
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockMonoBitmap());
  if (!SizeOk(width, height)) return nullptr;
  if (planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 24 && bits_per_pixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const PixelFormat format = bits_per_pixel == 1 ? PixelFormat::Monochrome : PixelFormat::Color;
  HBITMAP h = NewBitmap(width, height, format);
  if (bits) {
    Surface& s = *LookupAs<BitmapObject>(h)->surface;
    const auto* bytes = static_cast<const BYTE*>(bits);
    // Rows are padded to 16 bits, as the original's device-dependent bitmaps.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits_per_pixel + 15) / 16) * 2;
    // The first row of the buffer becomes y = 0. For width 3 the stride is 2 bytes at 1 bit per
    // pixel and 10 at 24, where the pixels themselves fill 9.
    for (int y = 0; y < height; ++y) {
      const BYTE* row = bytes + stride * static_cast<std::size_t>(y);
      for (int x = 0; x < width; ++x) {
        std::uint32_t p = 0;
        if (bits_per_pixel == 1) {
          // The leftmost pixel is the highest bit: x = 0 reads 0x80 of byte 0, and x = 9 reads
          // 0x40 of byte 1.
          p = (row[x / 8] >> (7 - x % 8)) & 1u;
        } else if (bits_per_pixel == 24) {
          const BYTE* q = row + 3 * x;
          // Bytes come as blue, green, red: 0x10, 0x20, 0x30 give 0x302010.
          p = q[0] | (q[1] << 8) | (static_cast<std::uint32_t>(q[2]) << 16);
        } else {
          const BYTE* q = row + 4 * x;
          // The fourth byte of the pixel is not read.
          p = q[0] | (q[1] << 8) | (static_cast<std::uint32_t>(q[2]) << 16);
        }
        s.Set(x, y, p);
      }
    }
  }
  return h;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  GdiObject* o = Lookup(object);
  if (!dc || !o) return InvalidHandle<HGDIOBJ>(nullptr);
  if (auto* brush = std::get_if<BrushObject>(o)) {
    (void)brush;
    HGDIOBJ previous = dc->brush;
    // A brush may be in several DCs at once, so it keeps no record of them.
    dc->brush = object;
    return previous;
  }
  auto* bitmap = std::get_if<BitmapObject>(o);
  if (!bitmap || dc->kind != DcKind::Memory) return InvalidHandle<HGDIOBJ>(nullptr);
  // Must come before the next test, which would refuse a bitmap for being selected in this very
  // DC.
  if (dc->bitmap == object) return object;
  if (!bitmap->stock && bitmap->selected_into) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a bitmap is in one DC at a time
    return nullptr;
  }
  HGDIOBJ previous = dc->bitmap;
  // The old bitmap is released only after all checks have passed, so a refused selection leaves
  // the DC as it was.
  if (BitmapObject* old = LookupAs<BitmapObject>(previous); old && !old->stock) old->selected_into = nullptr;
  if (!bitmap->stock) bitmap->selected_into = handle;
  dc->bitmap = object;
  // Drawing goes through `surface` and `clip`, so both must follow the bitmap. A stale clip would
  // confine a fresh DC to its first pixel.
  dc->surface = bitmap->surface;
  dc->clip = {0, 0, bitmap->surface->Width(), bitmap->surface->Height()};
  return previous;
}

// Stock objects report success and stay. Anything still selected is refused with ERROR_BUSY, so a
// DC never keeps the handle of a deleted bitmap or brush.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(GdiLock());
  GdiObject* o = Lookup(object);
  if (!o) return InvalidHandle(FALSE);
  if (auto* b = std::get_if<BitmapObject>(o)) {
    if (b->stock) return TRUE;
    if (b->selected_into) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
  } else if (auto* br = std::get_if<BrushObject>(o)) {
    if (br->stock) return TRUE;
    // Brushes have no back reference, so the whole table is searched for a DC using this one; the
    // cost grows with the number of slots.
    for (const Slot& s : TheTable().slots) {
      if (!s.object) continue;
      if (auto* dc = std::get_if<DcObject>(s.object.get()); dc && dc->brush == object) {
        SetLastError(ERROR_BUSY);
        return FALSE;
      }
    }
  } else {
    return InvalidHandle(FALSE);  // DCs and icons have their own calls
  }
  Erase(object);
  return TRUE;
}

// Answers for bitmaps only. A null buffer asks for the size needed, whatever `size` says.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard lock(GdiLock());
  BitmapObject* b = LookupAs<BitmapObject>(object);
  if (!b) return InvalidHandle(0);
  if (!buffer) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  BITMAP bm{};
  const bool mono = b->surface->Format() == PixelFormat::Monochrome;
  bm.bmType = 0;
  bm.bmWidth = b->surface->Width();
  bm.bmHeight = b->surface->Height();
  bm.bmPlanes = 1;
  // Color surfaces report 32 bits, even when the bitmap was created from 24-bit data.
  bm.bmBitsPixel = mono ? 1 : 32;
  // Rounded up to whole 16-bit units: a width of 17 gives 4 bytes in monochrome and 68 in colour.
  bm.bmWidthBytes = static_cast<LONG>(((static_cast<long long>(bm.bmWidth) * bm.bmBitsPixel + 15) / 16) * 2);
  bm.bmBits = nullptr;
  std::memcpy(buffer, &bm, sizeof(bm));
  return static_cast<int>(sizeof(BITMAP));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard lock(GdiLock());
  return static_cast<HBRUSH>(Insert(BrushObject{color & 0xFFFFFFu, false}));
}

HBRUSH GetSysColorBrush(int index) {
  std::lock_guard lock(GdiLock());
  return static_cast<HBRUSH>(SysColorBrush(index));
}

// Needs no lock, as the colours are constant. A bad index gives 0, which is also the value of
// black.
DWORD GetSysColor(int index) {
  if (index < 0 || index >= kSystemColorCount) return 0;
  return kSysColors[index];
}

// The top byte is cleared on storing, so a previous colour can't be mistaken for CLR_INVALID.
// BitBlt uses this colour when converting between monochrome and colour.
COLORREF SetBkColor(HDC handle, COLORREF color) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  if (!dc) return InvalidHandle(CLR_INVALID);
  const COLORREF previous = dc->bk_color;
  dc->bk_color = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetBkColor(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  return dc ? dc->bk_color : InvalidHandle(CLR_INVALID);
}

COLORREF SetTextColor(HDC handle, COLORREF color) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  if (!dc) return InvalidHandle(CLR_INVALID);
  const COLORREF previous = dc->text_color;
  dc->text_color = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetTextColor(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  return dc ? dc->text_color : InvalidHandle(CLR_INVALID);
}

// Both accepted modes are nonzero, so 0 clearly means failure; the mode is then unchanged.
int SetBkMode(HDC handle, int mode) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  if (!dc) return InvalidHandle(0);
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int previous = dc->bk_mode;
  dc->bk_mode = mode;
  return previous;
}

int GetBkMode(HDC handle) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupDc(handle);
  return dc ? dc->bk_mode : InvalidHandle(0);
}

}  // extern "C"
