// Messages of the status window and the status events posted to it.
#pragma once

#include <winplat/msg.h>
#include <winplat/types.h>

namespace recvdev {

// Window messages of the status window (wParam and lParam 0 unless noted).
inline constexpr UINT StatusMsgEvent = WM_USER;          // 0x400, lParam: a status event
inline constexpr UINT StatusMsgTray = 0x401;             // wParam: icon id, lParam: mouse message
inline constexpr UINT StatusMsgStackReset = 0x40a;       // lParam: the stack's error code
inline constexpr UINT StatusMsgResetStats = 0x464;
inline constexpr UINT StatusMsgPhaseChanged = 0x465;
inline constexpr UINT StatusMsgRetest = 0x466;
inline constexpr UINT StatusMsgPacketChanged = 0x467;
inline constexpr UINT StatusMsgActivation = 0x468;
inline constexpr UINT StatusMsgShowAdvanced = 0x469;
inline constexpr UINT StatusMsgAddIcon = 0x46a;
inline constexpr UINT StatusMsgResetDevice = 0x46b;

// Status events, the lParam of StatusMsgEvent.
inline constexpr DWORD StatusCableConnected = 0x800;
inline constexpr DWORD StatusCableDisconnected = 0x801;
inline constexpr DWORD StatusHardwareResponding = 0x802;
inline constexpr DWORD StatusHardwareSilent = 0x803;
inline constexpr DWORD StatusCarrierDetected = 0x804;
inline constexpr DWORD StatusCarrierLost = 0x805;
inline constexpr DWORD StatusSignalNormal = 0x806;
inline constexpr DWORD StatusSignalWeak = 0x807;
inline constexpr DWORD StatusActivityOn = 0x86c;
inline constexpr DWORD StatusActivityOff = 0x86d;

// Status flags kept by the status window.
inline constexpr DWORD StatusFlagCableDisconnected = 0x01;
inline constexpr DWORD StatusFlagHardwareSilent = 0x02;
inline constexpr DWORD StatusFlagNoCarrier = 0x04;
inline constexpr DWORD StatusFlagNotActivated = 0x08;
inline constexpr DWORD StatusFlagWeakSignal = 0x10;
inline constexpr DWORD StatusFlagActivity = 0x20;

// Tray menu command that opens the Receiver Status dialog.
inline constexpr UINT kCommandReceiverStatus = 40001;

}  // namespace recvdev
