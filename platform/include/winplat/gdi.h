// The raster model: geometry records, bitmaps, brushes, icons, device contexts and drawing.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// POINT, SIZE and RECT come from types.h.

// GetObjectA's record for a bitmap. bmBits is always null: pixels are not
// reachable through it.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Raster operations: the ternary code in bits 16..23 is evaluated bitwise
// over pattern (the selected brush), source and destination, so every
// ternary operation works; these are the ones with names.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD SRCERASE = 0x00440328;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD NOTSRCERASE = 0x001100A6;
inline constexpr DWORD MERGECOPY = 0x00C000CA;
inline constexpr DWORD MERGEPAINT = 0x00BB0226;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD PATPAINT = 0x00FB0A09;
inline constexpr DWORD PATINVERT = 0x005A0049;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// System colours (the indexes of GetSysColor; a brush handle of index + 1
// stands for the colour's brush wherever a brush is taken).
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int kSystemColorCount = 25;

// DrawIconEx flags.
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;

// GetObjectA's BITMAP type field and bitmap formats.
inline constexpr int OBJ_BITMAP = 7;

// DrawTextA formats.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_CALCRECT = 0x0400;

// Every GDI call takes its handles from one process-wide table: a stale,
// deleted or wrong kind of handle fails (ERROR_INVALID_HANDLE) and draws
// nothing. Drawing is serialised by one lock, so any thread may draw, but a
// DC is meant to be used by one thread at a time.

// Memory DCs start with a 1 x 1 monochrome bitmap selected, as the
// original's do: a bitmap made compatible with such a DC is monochrome.
// A null `dc` stands for the screen (32-bit colour).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Colour when `dc` (or the screen, for null) draws in colour, monochrome when
// it draws on a monochrome bitmap. New bitmaps are black (colour) or 0.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// planes 1 and 1 bit per pixel make a monochrome bitmap; 32 (or 24) bits a
// colour one. `bits`, when given, are rows of 16-bit-aligned bytes, MSB
// first (monochrome) or 0x00RRGGBB DWORDs (colour). Other formats fail with
// ERROR_INVALID_PARAMETER.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);

// Selects a bitmap or brush into a memory DC and returns the one it
// replaces; null on failure. A bitmap can be selected into one DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap or brush. Fails for an object selected into a DC; stock
// and system-colour brushes are not deleted but the call succeeds.
BOOL DeleteObject(HGDIOBJ object);
// For a bitmap: fills a BITMAP record; returns the bytes written, or the
// record's size when `buffer` is null; 0 on failure.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);

HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);

COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// Fills [left, right) x [top, bottom) with the brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Colour to monochrome: source pixels equal to the source DC's background
// colour become 1 (white), all others 0. Monochrome to colour: 1 becomes the
// destination DC's background colour, 0 its text colour. The raster
// operation then runs in the destination's format.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop);

COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// Icons from RT_GROUP_ICON resources; the image nearest 32 x 32 is used.
// Loaded icons are shared: the same module and id give the same handle.
HICON LoadIconA(HINSTANCE module, LPCSTR name);
BOOL DestroyIcon(HICON icon);
// Draws at the icon's size scaled to 32 x 32.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
// cx, cy of 0 draw the icon's own size (32 x 32 with DI_DEFAULTSIZE);
// other sizes are scaled. Transparent pixels leave the destination as it is.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker_brush,
                UINT flags);

// Text in the layer's fixed 6 x 13 bitmap font: the text colour, with the
// background colour behind each cell when the mode is OPAQUE.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format);

// Window DCs: the window area implements these on its windows' surfaces.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

}  // extern "C"

namespace winplat {

// PNG images of a bitmap's or a DC's pixels, for tests and documentation: the
// whole surface the DC draws on (a window DC gives its top-level window's
// pixels). Monochrome pixels are written black and white. False (with the last error
// set) for a bad handle or a file that cannot be written.
bool SaveBitmapAsPng(HBITMAP bitmap, const std::string& path);
bool SaveDcAsPng(HDC dc, const std::string& path);

// The PNG bytes of `width` x `height` 0x00RRGGBB pixels, rows from the top:
// 8-bit RGB, stored (uncompressed) deflate blocks.
std::vector<BYTE> EncodePng(int width, int height, const std::vector<std::uint32_t>& rgb);

}  // namespace winplat

#pragma GCC visibility pop
