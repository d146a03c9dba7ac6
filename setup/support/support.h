// The routines the three installers share: a receiver's settings in its device node, INF values,
// the machine's COM ports, dialog placement and the detection bridge.
#pragma once

#include <probe/probe16.h>
#include <winplat/module.h>
#include <winplat/setup.h>
#include <winplat/types.h>

// A receiver's settings as the installers hold them; the widths are the
// records' own (a 6-character port, 16-bit flags).
struct PortSettings {
  char port[6];     // "COM1" to "COM9", NUL-terminated
  WORD suspend;     // 1: disable the device when the system suspends
  WORD low_power;   // 1: disable the device on low power
};


// The loaded detection bridge. The library that loads it owns it.
struct ProbeHandle {
  LPCSTR device_module;      // the device module PROBE16 is to load; set by the caller
  HMODULE probe16;           // null when not loaded
  DETECTDEVICE16PROC detect; // null when not loaded
};

inline constexpr char kProbe16FileName[] = "PROBE16.DLL";
inline constexpr char kDefaultPort[] = "COM1";

// The receiver's registry values in its device node's software key.
inline constexpr char kAttachedToValue[] = "AttachedTo";
inline constexpr char kSuspendSettingValue[] = "SuspendSetting";
inline constexpr char kLowPowerSettingValue[] = "LowPowerSetting";
inline constexpr char kDeviceDllValue[] = "DeviceDLL";

// Unless a routine says otherwise, 1 is success and 0 failure.

// The Configuration Manager's service entry, cached for the life of the
// library; null when it cannot be had (every call below is then skipped).
VXD_ENTRY GetConfigManagerEntry();
// Locate (2), read (62) and write (63) through that entry, with no subkey.
CONFIGRET CmEntryLocate(DEVNODE* node, LPCSTR device_id);
CONFIGRET CmEntryReadValue(DEVNODE node, LPCSTR name, ULONG type, LPVOID buffer, ULONG* length, ULONG flags);
CONFIGRET CmEntryWriteValue(DEVNODE node, LPCSTR name, ULONG type, LPCVOID data, ULONG length, ULONG flags);

// Reads the three settings, each falling back to its default on its own
// ("COM1", suspend 1, low power 0). Nothing happens for a null node or record.
void ReadPortSettings(DEVNODE node, PortSettings* settings);
// Writes "AttachedTo", "SuspendSetting", "LowPowerSetting" in that order;
// their results are ignored. Nothing happens for a null node or record.
void WritePortSettings(DEVNODE node, const PortSettings* settings);
// "DeviceDLL" (string, software key) into the buffer.
int ReadDeviceDllName(DEVNODE node, LPSTR buffer, DWORD size);

// The full path of the INF of the record's selected driver.
int GetInfPath(const DEVICE_INFO* record, LPSTR buffer, int size);
// One key of one section of an INF; 1 only if the open succeeded and the read returned 0.
int GetInfString(LPCSTR inf_path, LPCSTR section, LPCSTR key, LPSTR buffer, int size);

// 1 when a root-enumerated "Wireless" device has this description (letter case ignored).
int FindWirelessDevice(LPCSTR description);
// Counts the COM ports that exist, COM1 to COM9; fills the combo box when one is given.
int FillPortList(HWND combo);
// Selects the first entry beginning with the name (letter case ignored), else the first entry.
void SelectPort(HWND combo, LPCSTR port);
// Centres the window on the screen, size and Z order unchanged.
void CenterWindow(HWND window);

// Loads PROBE16 and finds "DetectDevice16"; the device module name stays as the caller set it.
int LoadProbe(ProbeHandle* probe);
void UnloadProbe(ProbeHandle* probe);
// One detection through the bridge; 0 without calling for a null argument, size 0 or no entry.
BOOL RunProbe(ProbeHandle* probe, LPCSTR port, LPSTR text, DWORD text_size, DWORD* code);

// Helpers the installers share beyond the routines above.

// LoadLibraryA with critical-error and open-file boxes off for the load;
// null for a handle of 32 or less.
HMODULE LoadLibraryQuietly(LPCSTR file_name);
// A 16-bit export by name, found whatever the letter case of the lookup.
FARPROC GetExport16(HMODULE module, LPCSTR name);
