// What rxmon learns of the receiver's state from the desktop the device module draws on: its tray tip and the worker's boxes.
#pragma once

#include <winplat/host.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rxmon {

// A status change as rxmon reports it: "receiver" with the tray icon's
// tip ("Receiver: Cable Unplugged", "Receiver: OK", ...), or "fatal" with
// the text of a box the worker showed as it ended.
struct StatusChange {
  std::string kind;
  std::string text;
};

// A host in front of the one the program had (which still shows and
// answers everything): the module posts its status events to its status
// window, which shows them in the tray icon's tip, and the worker shows a
// system-modal box only as it ends (a fatal error, a port it cannot open,
// a stack that will not start). Both reach the desktop, so rxmon learns of
// them without anything added to the module's interface.
class StatusWatch : public winplat::Host {
 public:
  // `report` runs on the thread that made the call (the worker for a box),
  // after the call was passed on; `fatal_event` is set after a fatal report.
  StatusWatch(std::shared_ptr<winplat::Host> next, HANDLE fatal_event, std::function<void(const StatusChange&)> report);

  int ShowMessageBox(const winplat::MessageBoxRequest& request) override;
  BOOL NotifyIcon(const winplat::TrayIconRequest& request) override;
  BOOL Help(const winplat::HelpRequest& request) override { return m_next->Help(request); }
  UINT TrackPopupMenu(const winplat::PopupMenuRequest& request) override { return m_next->TrackPopupMenu(request); }
  SIZE ScreenSize() override { return m_next->ScreenSize(); }
  POINT CursorPos() override { return m_next->CursorPos(); }
  bool ShowsDocuments() override { return m_next->ShowsDocuments(); }
  void PublishDocument(const std::string& name, const std::string& json) override {
    m_next->PublishDocument(name, json);
  }

  // The text of the last fatal report, "" when none came since the last call.
  std::string TakeFatal();
  // The tray tip last shown, "" before the first.
  std::string Receiver();

 private:
  const std::shared_ptr<winplat::Host> m_next;
  const HANDLE m_fatal_event;
  const std::function<void(const StatusChange&)> m_report;
  std::mutex m_mutex;
  std::string m_tip;
  std::string m_fatal;
};

}  // namespace rxmon
