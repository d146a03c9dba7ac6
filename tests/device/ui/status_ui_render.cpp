// status_ui_render: draws the status dialogs, tray icons and lamps into PNG files for the user documentation.
#include "interface/device_context.h"
#include "ui/advanced_stats_dialog.h"
#include "ui/dialog_base.h"
#include "ui/receiver_status_dialog.h"
#include "core/resource_module.h"
#include "core/status_codes.h"
#include "ui/status_window.h"

#include <winplat/gdi.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/msg.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace recvdev;

namespace {

// Handles everything in the queue, paints included, and returns as soon as it is empty. It must
// run before a picture is saved, or the window may not yet show its latest state.
void Pump() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Saves what the window's device context shows now, so the caller shows the window and pumps
// first. Returns false when there is no device context or the PNG cannot be saved.
bool SaveWindow(HWND window, const std::string& path) {
  HDC dc = GetDC(window);
  const bool saved = dc && winplat::SaveDcAsPng(dc, path);
  if (dc) ReleaseDC(window, dc);
  return saved;
}

// The images of one resource kind side by side on the button face, 4 pixels apart.
bool SaveStrip(const std::string& path, const WORD* ids, int count, int size_x, int size_y, bool icons) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // One gap before each image and one after the last: four 32-pixel icons give 4 * 36 + 4 = 148
  // pixels, three 20-pixel lamps 3 * 24 + 4 = 76.
  const int width = count * (size_x + 4) + 4;
  const int height = size_y + 8;
  HBITMAP strip = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, strip);
  RECT all{0, 0, width, height};
  FillRect(memory, &all, GetSysColorBrush(COLOR_BTNFACE));
  for (int i = 0; i < count; ++i) {
    const int x = 4 + i * (size_x + 4);
    if (icons) {
      DrawIconEx(memory, x, 4, LoadIconA(ResourceModule(), MAKEINTRESOURCEA(ids[i])), size_x, size_y, 0, nullptr, DI_NORMAL);
    } else {
      HBITMAP bitmap = LoadBitmapA(ResourceModule(), MAKEINTRESOURCEA(ids[i]));
      HDC source = CreateCompatibleDC(screen);
      HGDIOBJ old = SelectObject(source, bitmap);
      // A plain copy: unlike an icon, a lamp keeps its own background in the strip.
      BitBlt(memory, x, 4, size_x, size_y, source, 0, 0, SRCCOPY);
      // The bitmap has to be selected out before it is deleted, as GDI does not delete one that is
      // still in a device context.
      SelectObject(source, old);
      DeleteDC(source);
      DeleteObject(bitmap);
    }
  }
  SelectObject(memory, previous);
  const bool saved = winplat::SaveBitmapAsPng(strip, path);
  DeleteObject(strip);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

class PlainDialog : public DialogBase {
 public:
  ~PlainDialog() override { Close(); }
};

int Render(const std::string& directory) {
  // Takes the module that contains this function's code. It must be set before the context is
  // used, because the dialogs, icons and lamps are loaded from it.
  SetResourceModule(winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&recvdev::SetResourceModule)));
  if (!ResourceModule()) {
    std::fprintf(stderr, "status_ui_render: the device module is not loaded\n");
    return 1;
  }
  // Tray calls go to this recording host. It is declared before the context, so it is still there
  // when the context is destroyed.
  winplat::ScopedHost host(std::make_shared<winplat::RecordingHost>());
  DeviceContext context;
  // Without a source the window would report that no service is activated, and the pictures would
  // show that state.
  const tagWIRELESS_SOURCE source{20, 0, 0x1234, 0, 0};
  context.Messages().AddSource(&source);
  StatusWindow& status = context.Status();
  if (status.Start() != 0) {
    std::fprintf(stderr, "status_ui_render: the status window did not start\n");
    return 1;
  }
  Pump();

  ReceiverStatusDialog& dialog = status.StatusDialog();
  dialog.SetItemText(receiver_status::kDriverDesc, "Serial FLEX paging receiver");
  dialog.SetItemText(receiver_status::kSerialNumber, "1234567");
  dialog.ShowSampleCount(100);
  dialog.ShowSignalQuality(9307, 100);
  dialog.Show(SW_SHOWNORMAL);
  Pump();
  bool ok = SaveWindow(dialog.Handle(), directory + "/receiver-status.png");

  status.PostEvent(StatusCableDisconnected);
  Pump();
  // Written after the event has been handled, so that these figures are the last ones before the
  // picture: 8900 with 100 samples reads 89.00% and Weak Signal.
  dialog.ShowSampleCount(100);
  dialog.ShowSignalQuality(8900, 100);
  Pump();
  // The save stands before the &&, so one failed picture does not keep the later ones from being
  // drawn.
  ok = SaveWindow(dialog.Handle(), directory + "/receiver-status-problem.png") && ok;

  AdvancedStatsDialog& advanced = status.AdvancedDialog();
  PacketCounters packets;
  // The first value is the sum of the next four, 150 + 40 + 0 + 10 = 200, and the last two repeat
  // the quality and sample count of the first picture, so the dialogs agree.
  packets.values = {200, 150, 40, 0, 10, 9307, 100};
  advanced.ShowPacketCounters(packets);
  PhaseCounters phase;
  phase.values = {4000, 40, 60, 1000, 980, 1010, 990, 3, 0, 12, 1, 0, 31, 0};
  advanced.ShowPhaseCounters(phase);
  advanced.ShowActivationStatus(1);
  advanced.ShowResetCount(1);
  advanced.ShowResetCode(-1);
  advanced.Show(SW_SHOWNORMAL);
  Pump();
  ok = SaveWindow(advanced.Handle(), directory + "/advanced-statistics.png") && ok;

  PlainDialog simulator;
  if (simulator.CreateFromTemplate(121, &status)) {
    simulator.Show(SW_SHOWNORMAL);
    Pump();
    ok = SaveWindow(simulator.Handle(), directory + "/simulator-control.png") && ok;
  }

  const WORD icons[] = {101, 102, 103, 129};
  ok = SaveStrip(directory + "/tray-icons.png", icons, 4, 32, 32, true) && ok;
  const WORD lamps[] = {111, 112, 113};
  ok = SaveStrip(directory + "/lamps.png", lamps, 3, 20, 18, false) && ok;
  // Runs before the result is reported, so the status window is stopped after a failed save as
  // well.
  status.Stop();
  if (!ok) {
    std::fprintf(stderr, "status_ui_render: could not write the images into %s\n", directory.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: status_ui_render DIRECTORY\n"
        "Draws the Receiver Status, Advanced Statistics and Simulator Control dialogs,\n"
        "the tray icons and the status lamps into PNG files in DIRECTORY.\n");
    return 0;
  }
  // A leading dash is refused, so a mistyped option is not taken for a directory. Exit code 2
  // means a wrong command line, 1 a failed rendering.
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr, "status_ui_render: expected one output directory (see --help)\n");
    return 2;
  }
  return Render(argv[1]);
}
