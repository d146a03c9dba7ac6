// Property sheets: pages made from dialog templates, the sheet that shows them with OK, Cancel and Apply, and the page notifications.
#pragma once

#include <winplat/dialog.h>
#include <winplat/types.h>

#include <vector>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// A page, from CreatePropertySheetPageA until DestroyPropertySheetPage or
// until a sheet that showed it closes.
struct PropSheetPage_;
using HPROPSHEETPAGE = PropSheetPage_*;

// PROPSHEETPAGEA.dwFlags
inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x0001;  // pszTemplate is a template in memory
inline constexpr DWORD PSP_USEHICON = 0x0002;
inline constexpr DWORD PSP_USEICONID = 0x0004;
inline constexpr DWORD PSP_USETITLE = 0x0008;      // pszTitle names the page (else the template's caption)
inline constexpr DWORD PSP_USECALLBACK = 0x0080;   // not offered: refused with ERROR_NOT_SUPPORTED

// The size the installers put in dwSize: the page record's size with its
// original field widths. Records that say less are refused.
inline constexpr DWORD PROPSHEETPAGE_RECORD_SIZE = 38;

using LPFNPSPCALLBACKA = UINT(CALLBACK*)(HWND window, UINT message, struct PROPSHEETPAGEA* page);

// A page as the provider describes it. The page's dialog procedure gets
// WM_INITDIALOG with lParam pointing at a copy of this record (so lParam
// of the record is the page parameter), WM_NOTIFY with a PSHNOTIFY for the
// notifications below, WM_COMMAND from its controls and WM_DESTROY when
// the sheet closes.
struct PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;  // where the template (and a PSP_USETITLE string id) are found
  LPCSTR pszTemplate;   // MAKEINTRESOURCEA(id), a name, or (PSP_DLGINDIRECT) LPCDLGTEMPLATEA bytes
  HICON hIcon;
  LPCSTR pszTitle;      // with PSP_USETITLE: the tab's text
  DLGPROC pfnDlgProc;
  LPARAM lParam;        // the page parameter
  LPFNPSPCALLBACKA pfnCallback;
  UINT* pcRefParent;
};
using LPPROPSHEETPAGEA = PROPSHEETPAGEA*;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;

// Copies the record into a new page. Null with ERROR_INVALID_PARAMETER for
// a null record, a dwSize below PROPSHEETPAGE_RECORD_SIZE, no template or no
// dialog procedure; ERROR_NOT_SUPPORTED for PSP_USECALLBACK. The template
// is looked up when a sheet shows the page.
HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page);

// Frees a page that no sheet took. FALSE with ERROR_INVALID_HANDLE for a
// page that is not live.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

// What a provider is given to add its pages (Device Manager's add-page
// function) and the value to pass back with each page. It returns FALSE
// when it does not take the page: the provider then destroys the page.
using LPFNADDPROPSHEETPAGE = BOOL(CALLBACK*)(HPROPSHEETPAGE page, LPARAM value);

// PROPSHEETHEADERA.dwFlags
inline constexpr DWORD PSH_DEFAULT = 0x0000;
inline constexpr DWORD PSH_PROPTITLE = 0x0001;  // the caption becomes "<pszCaption> Properties"
inline constexpr DWORD PSH_NOAPPLYNOW = 0x0080; // no Apply button

struct PROPSHEETHEADERA {
  DWORD dwSize;          // sizeof(PROPSHEETHEADERA)
  DWORD dwFlags;
  HWND hwndParent;       // owner, disabled while the sheet runs (may be null)
  HINSTANCE hInstance;
  HICON hIcon;
  LPCSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  HPROPSHEETPAGE* phpage;  // nPages pages; the sheet owns and frees them, whatever the outcome
};
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;

// Button ids of the sheet, beside IDOK and IDCANCEL.
inline constexpr int ID_APPLY_NOW = 0x3021;

// Shows a modal sheet on the calling thread: a top-level window with the
// caption, one tab button per page (its title), the current page, and OK,
// Cancel and Apply. Notifications (WM_NOTIFY, PSHNOTIFY, idFrom 0,
// hwndFrom the sheet):
//  - PSN_SETACTIVE to a page as it is shown;
//  - PSN_KILLACTIVE to the current page when the user picks another tab,
//    and before an apply; a nonzero result keeps that page, and nothing is
//    applied;
//  - PSN_APPLY to every page that has been shown, on OK (lParam TRUE) and
//    Apply (lParam FALSE); a nonzero result keeps the sheet open on that
//    page;
//  - PSN_RESET to every page shown, on Cancel or the close box.
// A page gives its result with SetWindowLongPtrA(page, DWLP_MSGRESULT,
// result) and TRUE from its dialog procedure (PSNRET_*). Apply is always
// enabled: pages need not announce changes. When the sheet closes every
// page gets WM_DESTROY and every page is freed.
// Returns 1 when an apply went through (OK, or Apply then Cancel), 0 when
// nothing was applied, -1 with the last error when the sheet cannot be
// shown (ERROR_INVALID_PARAMETER: no pages, a bad page, a bad header;
// a page whose template is missing fails the sheet before it is shown).
INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header);

// The notification header of WM_NOTIFY.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;

// Notification codes (NMHDR.code), negative as the original numbers them.
inline constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
inline constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);
inline constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);
inline constexpr UINT PSN_APPLY = static_cast<UINT>(-202);
inline constexpr UINT PSN_RESET = static_cast<UINT>(-203);

// A page's results (DWLP_MSGRESULT).
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

}  // extern "C"

namespace winplat {

// Collects the pages a provider adds, as Device Manager does: give the
// provider AddPage and Value(), then Show the sheet. Pages never shown are
// destroyed with the collector. Value() is a small number (it fits the 32
// bits the provider is given), not an address.
class PropertyPageCollector {
 public:
  PropertyPageCollector();
  ~PropertyPageCollector();
  PropertyPageCollector(const PropertyPageCollector&) = delete;
  PropertyPageCollector& operator=(const PropertyPageCollector&) = delete;

  // The add-page function: takes the page (TRUE), or FALSE when the value
  // names no collector or the collector is full.
  static BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM value);
  LPARAM Value() const { return m_value; }

  // Takes at most `count` more pages (a test of a host that refuses pages).
  void LimitPages(std::size_t count) { m_limit = count; }
  const std::vector<HPROPSHEETPAGE>& Pages() const { return m_pages; }

  // PropertySheetA over the pages collected (which it then owns): the
  // caption is "<caption> Properties". -1 with ERROR_INVALID_PARAMETER when
  // there are none.
  INT_PTR Show(HWND owner, LPCSTR caption);

 private:
  LPARAM m_value;
  std::size_t m_limit;
  std::vector<HPROPSHEETPAGE> m_pages;
};

}  // namespace winplat

#pragma GCC visibility pop
