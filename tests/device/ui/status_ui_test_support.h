// Helpers of the status user interface tests: the module's resources, a recording owner window, pumping and control texts.
#pragma once

#include "core/resource_module.h"
#include "ui/window_base.h"

#include <winplat/dialog.h>
#include <winplat/gdi.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/msg.h>
#include <winplat/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace recvdev;

namespace status_ui_test {

// The module that holds the device module's code and resources, whose dialogs the tests load:
// this program, which links the module's objects.
inline HINSTANCE DeviceModule() {
  return winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&recvdev::SetResourceModule));
}

inline void Pump() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

inline std::string ItemText(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// An owner that keeps the messages that reach it.
class RecordingOwner : public WindowBase {
 public:
  ~RecordingOwner() override { Close(); }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message >= WM_USER) messages.push_back(message);
    return WindowBase::OnMessage(message, wparam, lparam);
  }
  std::vector<UINT> messages;
};

// The module's resources and a recording desktop for each test.
class StatusUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(DeviceModule(), nullptr);
    SetResourceModule(DeviceModule());
  }
  void TearDown() override { SetResourceModule(nullptr); }

  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
};

// The colour of one pixel of a bitmap resource of the device module.
class BitmapPixels {
 public:
  explicit BitmapPixels(WORD id)
      : m_bitmap(LoadBitmapA(DeviceModule(), MAKEINTRESOURCEA(id))), m_dc(CreateCompatibleDC(nullptr)) {
    if (m_bitmap && m_dc) m_previous = SelectObject(m_dc, m_bitmap);
  }
  ~BitmapPixels() {
    if (m_dc) {
      if (m_previous) SelectObject(m_dc, m_previous);
      DeleteDC(m_dc);
    }
    if (m_bitmap) DeleteObject(m_bitmap);
  }
  BitmapPixels(const BitmapPixels&) = delete;
  BitmapPixels& operator=(const BitmapPixels&) = delete;
  bool Loaded() const { return m_bitmap && m_dc; }
  COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }

 private:
  HBITMAP m_bitmap;
  HDC m_dc;
  HGDIOBJ m_previous = nullptr;
};

}  // namespace status_ui_test
