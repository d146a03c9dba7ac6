// The owners of a replay fed into a real message manager: the manager's host (notes to a window) and the replay's host (the manager).
#pragma once

#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "delivery/message_manager.h"
#include "fixed_config.h"
#include "ui/replay_simulator.h"

#include <winplat/msg.h>

#include <string>
#include <utility>

namespace recvdev {

struct ReplayConfig : FixedConfig {
  ReplayConfig() {
    driver_desc = "replay";
    replay_packet_log = 1;
  }
};

// The message manager's owner: its notes go to `notify` when one is set.
class NoteHost : public DeliveryHost {
 public:
  DebugLog& Log() override { return m_log; }
  const ConfigSource* Config() override { return &m_config; }
  ReceiverDevice* Device() override { return nullptr; }
  void PostStatusEvent(DWORD) override {}
  void PostStatusMessage(UINT) override {}
  void PostNotify() override {
    if (notify) PostMessageA(notify, WM_USER, 0, 0);
  }
  HWND notify = nullptr;

 private:
  DebugLog m_log;  // never opened: its lines are dropped
  ReplayConfig m_config;
};

// The replay's owner: a real message manager.
class ManagerHost : public ReplayHost {
 public:
  ManagerHost(MessageManager& manager, std::string path) : m_manager(manager), m_path(std::move(path)) {}
  const char* PacketLogPath() override { return m_path.c_str(); }
  DWORD StartSession() override { return m_manager.StartSession(); }
  DWORD EndSession() override { return m_manager.EndSession(); }
  DWORD ProcessPacket(BYTE packet[4]) override { return m_manager.ProcessPacket(packet); }
  DWORD QueuedCount() override { return m_manager.QueuedCount(); }
  void PostStackReset(DWORD) override { ++stack_resets; }
  int stack_resets = 0;

 private:
  MessageManager& m_manager;
  std::string m_path;
};

}  // namespace recvdev
