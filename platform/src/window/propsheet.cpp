// Property sheets: pages kept by handle, the modal sheet with its tabs and OK, Cancel and Apply, and the page notifications.
#include "window/dialog_state.h"

#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/propsheet.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winplat::propsheet {
namespace {

// A page as created: the caller's record with its strings copied, since the
// caller may free them once CreatePropertySheetPageA returns.
struct PageRecord {
  PROPSHEETPAGEA page{};
  std::string title_text;     // a string title, when one was given
  std::string template_name;  // a template named by a string
  std::optional<DialogTemplate> indirect;  // PSP_DLGINDIRECT
};

// Pages by handle. Handles are never reused, so a stale one is refused.
class PageTable {
 public:
  static PageTable& Instance() {
    static PageTable table;
    return table;
  }

  HPROPSHEETPAGE Add(std::unique_ptr<PageRecord> record) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::uintptr_t key = (++m_last) << 4;
    m_pages.emplace(key, std::move(record));
    return reinterpret_cast<HPROPSHEETPAGE>(key);
  }

  std::unique_ptr<PageRecord> Take(HPROPSHEETPAGE page) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_pages.find(reinterpret_cast<std::uintptr_t>(page));
    if (it == m_pages.end()) return nullptr;
    std::unique_ptr<PageRecord> record = std::move(it->second);
    m_pages.erase(it);
    return record;
  }

 private:
  std::mutex m_mutex;
  std::uintptr_t m_last = 0;
  std::map<std::uintptr_t, std::unique_ptr<PageRecord>> m_pages;
};

// The sheet's layout, in dialog units.
constexpr short kMargin = 4;
constexpr short kTabHeight = 14;
constexpr short kPageTop = kMargin + kTabHeight + kMargin;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr int kTabIdBase = 0x3100;

constexpr DWORD kFrameStyles =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_CENTER | DS_SYSMODAL | WS_VISIBLE;

struct SheetPage {
  std::unique_ptr<PageRecord> record;
  DialogTemplate dialog_template;  // as a child of the sheet
  std::string title;
  HWND window = nullptr;  // made when first shown
};

struct Sheet {
  std::vector<SheetPage> pages;
  int current = -1;
  bool applied = false;
};

std::optional<DialogTemplate> TemplateOf(const PageRecord& record) {
  if (record.indirect) return record.indirect;
  return dialogs::LoadTemplate(record.page.hInstance, record.page.pszTemplate);
}

std::string TitleOf(const PageRecord& record, const DialogTemplate& dialog_template) {
  if ((record.page.dwFlags & PSP_USETITLE) == 0) return dialog_template.caption;
  if (record.page.pszTitle == nullptr) return std::string();
  if (!IS_INTRESOURCE(record.page.pszTitle)) return record.title_text;
  char text[256] = {};
  LoadStringA(record.page.hInstance, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(record.page.pszTitle)), text,
              sizeof text);
  return text;
}

Sheet* SheetOf(HWND sheet) { return reinterpret_cast<Sheet*>(GetWindowLongPtrA(sheet, DWLP_USER)); }

// The page's answer to a notification: what it stored at DWLP_MSGRESULT.
LRESULT Notify(HWND sheet, HWND page, UINT code, LPARAM lparam) {
  PSHNOTIFY notice{};
  notice.hdr.hwndFrom = sheet;
  notice.hdr.idFrom = 0;
  notice.hdr.code = code;
  notice.lParam = lparam;
  return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
}

// Shows page `index`, first asking the current one to let go. False when
// the current page keeps the sheet on itself.
bool Activate(HWND sheet, Sheet& state, int index) {
  if (index == state.current) return true;
  if (state.current >= 0) {
    HWND leaving = state.pages[static_cast<std::size_t>(state.current)].window;
    if (Notify(sheet, leaving, PSN_KILLACTIVE, 0) != 0) return false;
    ShowWindow(leaving, SW_HIDE);
  }
  SheetPage& page = state.pages[static_cast<std::size_t>(index)];
  if (page.window == nullptr) {
    page.window = dialogs::CreateDialogWithMode(page.record->page.hInstance, page.dialog_template, sheet,
                                                page.record->page.pfnDlgProc,
                                                reinterpret_cast<LPARAM>(&page.record->page),
                                                dialogs::DialogMode::Modeless);
    if (page.window == nullptr) return false;
  }
  state.current = index;
  Notify(sheet, page.window, PSN_SETACTIVE, 0);
  ShowWindow(page.window, SW_SHOW);
  return true;
}

// Kill-active to the current page, then apply to every page made. False
// when a page refuses: nothing more is applied and the sheet stays.
bool Apply(HWND sheet, Sheet& state, bool closing) {
  if (state.current >= 0 &&
      Notify(sheet, state.pages[static_cast<std::size_t>(state.current)].window, PSN_KILLACTIVE, 0) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < state.pages.size(); ++i) {
    if (state.pages[i].window == nullptr) continue;
    const LRESULT result = Notify(sheet, state.pages[i].window, PSN_APPLY, closing ? TRUE : FALSE);
    if (result != PSNRET_NOERROR) {
      // The page with the bad value comes to the front (its kill-active
      // was answered above).
      if (result == PSNRET_INVALID && static_cast<int>(i) != state.current) {
        ShowWindow(state.pages[static_cast<std::size_t>(state.current)].window, SW_HIDE);
        state.current = static_cast<int>(i);
        ShowWindow(state.pages[i].window, SW_SHOW);
      }
      return false;
    }
    state.applied = true;
  }
  return true;
}

INT_PTR CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(sheet, DWLP_USER, lparam);
    auto* state = reinterpret_cast<Sheet*>(lparam);
    if (!Activate(sheet, *state, 0)) EndDialog(sheet, -1);
    return TRUE;
  }
  Sheet* state = SheetOf(sheet);
  if (state == nullptr || message != WM_COMMAND || HIWORD(wparam) != BN_CLICKED) return FALSE;
  const int id = LOWORD(wparam);
  if (id == IDOK) {
    if (Apply(sheet, *state, true)) EndDialog(sheet, 1);
  } else if (id == IDCANCEL) {
    for (const SheetPage& page : state->pages) {
      if (page.window != nullptr) Notify(sheet, page.window, PSN_RESET, 0);
    }
    EndDialog(sheet, 0);
  } else if (id == ID_APPLY_NOW) {
    Apply(sheet, *state, false);
  } else if (id >= kTabIdBase && id < kTabIdBase + static_cast<int>(state->pages.size())) {
    Activate(sheet, *state, id - kTabIdBase);
  }
  return TRUE;
}

DialogControl Button(int id, const std::string& text, DWORD kind, short x, short y, short width) {
  DialogControl button;
  button.id = id;
  button.class_name = "BUTTON";
  button.text = text;
  button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind;
  button.x = x;
  button.y = y;
  button.cx = width;
  button.cy = kButtonHeight;
  return button;
}

DialogTemplate SheetTemplate(const PROPSHEETHEADERA& header, const Sheet& state) {
  short page_width = 0;
  short page_height = 0;
  for (const SheetPage& page : state.pages) {
    page_width = std::max(page_width, page.dialog_template.cx);
    page_height = std::max(page_height, page.dialog_template.cy);
  }
  const bool apply_button = (header.dwFlags & PSH_NOAPPLYNOW) == 0;
  const short buttons = apply_button ? 3 : 2;
  const short button_row = static_cast<short>(buttons * kButtonWidth + (buttons - 1) * kMargin);
  const short width = static_cast<short>(std::max<int>(page_width, button_row) + 2 * kMargin);
  const short button_y = static_cast<short>(kPageTop + page_height + kMargin);

  DialogTemplate sheet;
  sheet.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  sheet.cx = width;
  sheet.cy = static_cast<short>(button_y + kButtonHeight + kMargin);
  std::string caption = header.pszCaption != nullptr ? header.pszCaption : "";
  if (header.dwFlags & PSH_PROPTITLE) caption += " Properties";
  sheet.caption = caption;
  sheet.font_size = 8;
  sheet.font_name = "MS Sans Serif";

  short tab_x = kMargin;
  for (std::size_t i = 0; i < state.pages.size(); ++i) {
    const short tab_width = static_cast<short>(std::max<std::size_t>(40, 4 * state.pages[i].title.size() + 8));
    sheet.controls.push_back(
        Button(kTabIdBase + static_cast<int>(i), state.pages[i].title, BS_PUSHBUTTON, tab_x, kMargin, tab_width));
    tab_x = static_cast<short>(tab_x + tab_width + 2);
  }
  short x = static_cast<short>(width - kMargin - button_row);
  sheet.controls.push_back(Button(IDOK, "OK", BS_DEFPUSHBUTTON, x, button_y, kButtonWidth));
  x = static_cast<short>(x + kButtonWidth + kMargin);
  sheet.controls.push_back(Button(IDCANCEL, "Cancel", BS_PUSHBUTTON, x, button_y, kButtonWidth));
  if (apply_button) {
    x = static_cast<short>(x + kButtonWidth + kMargin);
    sheet.controls.push_back(Button(ID_APPLY_NOW, "&Apply", BS_PUSHBUTTON, x, button_y, kButtonWidth));
  }
  return sheet;
}

constexpr DWORD kKnownHeaderFlags = PSH_PROPTITLE | PSH_NOAPPLYNOW;

}  // namespace
}  // namespace winplat::propsheet

extern "C" {

HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) {
  using winplat::propsheet::PageRecord;
  if (page == nullptr || page->dwSize < PROPSHEETPAGE_RECORD_SIZE || page->pszTemplate == nullptr ||
      page->pfnDlgProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (page->dwFlags & PSP_USECALLBACK) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto record = std::make_unique<PageRecord>();
  record->page = *page;
  if (page->dwFlags & PSP_DLGINDIRECT) {
    record->indirect = winplat::dialogs::ParseTemplateAt(reinterpret_cast<LPCDLGTEMPLATEA>(page->pszTemplate));
    if (!record->indirect) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  } else if (!IS_INTRESOURCE(page->pszTemplate)) {
    record->template_name = page->pszTemplate;
    record->page.pszTemplate = record->template_name.c_str();
  }
  // The strings live in the record from now on (it stays where it is).
  if (page->pszTitle != nullptr && !IS_INTRESOURCE(page->pszTitle)) {
    record->title_text = page->pszTitle;
    record->page.pszTitle = record->title_text.c_str();
  }
  return winplat::propsheet::PageTable::Instance().Add(std::move(record));
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!winplat::propsheet::PageTable::Instance().Take(page)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header) {
  using namespace winplat::propsheet;
  if (header == nullptr || header->dwSize < sizeof(PROPSHEETHEADERA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // The sheet owns the pages from here, whatever the outcome.
  Sheet sheet;
  bool bad_page = header->nPages == 0 || header->phpage == nullptr;
  for (UINT i = 0; header->phpage != nullptr && i < header->nPages; ++i) {
    SheetPage page;
    page.record = PageTable::Instance().Take(header->phpage[i]);
    if (!page.record) {
      bad_page = true;
      continue;
    }
    sheet.pages.push_back(std::move(page));
  }
  if (bad_page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (header->dwFlags & ~kKnownHeaderFlags) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  for (SheetPage& page : sheet.pages) {
    std::optional<winplat::DialogTemplate> found = TemplateOf(*page.record);
    if (!found) return -1;  // the resource error stands
    page.title = TitleOf(*page.record, *found);
    page.dialog_template = *found;
    page.dialog_template.style = (found->style & ~kFrameStyles) | WS_CHILD | DS_CONTROL;
    page.dialog_template.x = kMargin;
    page.dialog_template.y = kPageTop;
  }
  const winplat::DialogTemplate frame = SheetTemplate(*header, sheet);
  const INT_PTR result = winplat::dialogs::RunModal(header->hInstance, frame, header->hwndParent, SheetProc,
                                                    reinterpret_cast<LPARAM>(&sheet));
  if (result == -1) return -1;
  return sheet.applied ? 1 : 0;
}

}  // extern "C"

namespace winplat {
namespace {

struct Collectors {
  std::mutex mutex;
  LPARAM last = 0;
  std::map<LPARAM, PropertyPageCollector*> live;
  static Collectors& Instance() {
    static Collectors collectors;
    return collectors;
  }
};

}  // namespace

PropertyPageCollector::PropertyPageCollector() : m_limit(SIZE_MAX) {
  Collectors& all = Collectors::Instance();
  std::lock_guard<std::mutex> guard(all.mutex);
  m_value = ++all.last;
  all.live.emplace(m_value, this);
}

PropertyPageCollector::~PropertyPageCollector() {
  {
    Collectors& all = Collectors::Instance();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.live.erase(m_value);
  }
  for (HPROPSHEETPAGE page : m_pages) DestroyPropertySheetPage(page);
}

BOOL CALLBACK PropertyPageCollector::AddPage(HPROPSHEETPAGE page, LPARAM value) {
  Collectors& all = Collectors::Instance();
  std::lock_guard<std::mutex> guard(all.mutex);
  auto it = all.live.find(value);
  if (it == all.live.end() || page == nullptr) return FALSE;
  PropertyPageCollector& collector = *it->second;
  if (collector.m_limit == 0) return FALSE;
  --collector.m_limit;
  collector.m_pages.push_back(page);
  return TRUE;
}

INT_PTR PropertyPageCollector::Show(HWND owner, LPCSTR caption) {
  if (m_pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPTITLE;
  header.hwndParent = owner;
  header.pszCaption = caption;
  header.nPages = static_cast<UINT>(m_pages.size());
  std::vector<HPROPSHEETPAGE> shown = std::move(m_pages);
  m_pages.clear();
  header.phpage = shown.data();
  return PropertySheetA(&header);
}

}  // namespace winplat
