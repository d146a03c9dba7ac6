// The Port Settings page: its start, the suspend questions on leaving, the write on apply, and Test Port.
#include "port_page.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/shell.h>
#include <winplat/cursor.h>
#include <winplat/window.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kCaption[] = "Port Settings";
constexpr char kNoPortMessage[] =
    "There is no communications port available.\nPlease configure a port for the device.";
constexpr char kDisableQuestion[] =
    "Disabling the device when the system is suppended will prevent you from receiving messages.\n\n"
    "Do you wish to continue?";
constexpr char kEnableQuestion[] =
    "Leaving the device enabled while the system is suspended may cause the computer to exit suspend mode.\n\n"
    "Do you wish to continue?";
constexpr char kNoResourcesMessage[] =
    "There is not enough resources to finish the operation.\nPlease free some resources and try again.";
constexpr char kCannotLoadMessage[] = "Cannot load device detection DLL.";
constexpr char kDetectedMessage[] = "Receiver detected.";

DEVNODE PageNode(HWND page) { return static_cast<DEVNODE>(GetWindowLongPtrA(page, DWLP_USER)); }

// The page's answer to a notification, read by the sheet.
void SetNotifyResult(HWND page, LRESULT result) { SetWindowLongPtrA(page, DWLP_MSGRESULT, result); }

}  // namespace

void ExchangePortControls(HWND page, PortSettings* settings, Exchange direction) {
  HWND list = GetDlgItem(page, kPortList);
  if (direction == Exchange::ToControls) {
    SelectPort(list, settings->port);
    CheckDlgButton(page, kSuspendBox, settings->suspend == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, kLowPowerBox, settings->low_power == 1 ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  std::memset(settings->port, 0, sizeof settings->port);
  const LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
  // A name that does not fit the record's port field is not taken.
  if (selection != CB_ERR &&
      SendMessageA(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0) < static_cast<LRESULT>(sizeof settings->port)) {
    SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(settings->port));
  }
  settings->suspend = IsDlgButtonChecked(page, kSuspendBox) == BST_CHECKED ? 1 : 0;
  settings->low_power = IsDlgButtonChecked(page, kLowPowerBox) == BST_CHECKED ? 1 : 0;
}

BOOL InitPortPage(HWND page, LPARAM page_record) {
  const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(page_record);
  const DEVNODE node = record != nullptr ? static_cast<DEVNODE>(record->lParam) : 0;
  SetWindowLongPtrA(page, DWLP_USER, static_cast<LONG_PTR>(node));
  const int port_count = FillPortList(GetDlgItem(page, kPortList));
  PortSettings settings{};
  std::strcpy(settings.port, kDefaultPort);
  settings.suspend = 1;
  settings.low_power = 0;
  ReadPortSettings(node, &settings);
  g_rxpages.saved = settings;
  ExchangePortControls(page, &settings, Exchange::ToControls);
  // PROBE16 stays loaded while the page lives.
  if (LoadProbe(&g_rxpages.probe) && ReadDeviceDllName(node, g_rxpages.device_module, kPagePathSize)) {
    g_rxpages.probe.device_module = g_rxpages.device_module;
  } else {
    ShowWindow(GetDlgItem(page, kTestPortButton), SW_HIDE);
  }
  if (port_count == 0) {
    EnableWindow(GetDlgItem(page, kPortList), FALSE);
    EnableWindow(GetDlgItem(page, kTestPortButton), FALSE);
    SetDlgItemTextA(page, kNoPortText, kNoPortMessage);
  }
  return 1;
}

LRESULT OnPageNotify(HWND page, const NMHDR* header) {
  if (header == nullptr) return 0;
  PortSettings settings{};
  if (header->code == PSN_APPLY) {
    ExchangePortControls(page, &settings, Exchange::ToRecord);
    WritePortSettings(PageNode(page), &settings);
    return 0;
  }
  if (header->code != PSN_KILLACTIVE) return 0;
  ExchangePortControls(page, &settings, Exchange::ToRecord);
  if (settings.suspend == g_rxpages.saved.suspend) return 0;
  const char* question = g_rxpages.saved.suspend == 0 && settings.suspend == 1 ? kDisableQuestion : kEnableQuestion;
  if (MessageBoxA(page, question, kCaption, MB_ICONEXCLAMATION | MB_YESNO) == IDNO) {
    SetNotifyResult(page, 2);  // nonzero: the page stays
    return 1;
  }
  g_rxpages.saved.suspend = settings.suspend;
  SetNotifyResult(page, 0);
  return 1;
}

int OnTestPort(HWND page) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[kTestTextSize]());
  if (text == nullptr) {
    MessageBoxA(page, kNoResourcesMessage, kCaption, MB_ICONEXCLAMATION);
    return 0;
  }
  // The port chosen now, not the saved one.
  PortSettings settings{};
  ExchangePortControls(page, &settings, Exchange::ToRecord);
  DWORD code = 0;
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  const BOOL ran = RunProbe(&g_rxpages.probe, settings.port, text.get(), kTestTextSize, &code);
  SetCursor(previous);
  if (!ran) {
    MessageBoxA(page, kCannotLoadMessage, kCaption, MB_ICONEXCLAMATION);
  } else if (code != 0) {
    MessageBoxA(page, text.get(), kCaption, MB_ICONEXCLAMATION);
  } else {
    MessageBoxA(page, kDetectedMessage, kCaption, MB_ICONINFORMATION);
  }
  return 0;
}
