// The setup area: INF files, setup's device-information records and services, and device nodes.
#pragma once

#include <winplat/atom.h>
#include <winplat/registry.h>
#include <winplat/types.h>

#include <cstddef>
#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// The installers were written for a 16-bit setup library; here it is an
// ordinary part of libwinplat. Far pointers are plain pointers; records keep
// the field widths the installers rely on (16-bit sizes and atoms, 32-bit
// device nodes and flags). Every service is safe to call from any thread;
// each call that touches the registry blocks for its file I/O.
//
// Where things live (one layout, also described in docs/registry.md):
//   hardware key  HKLM\ENUM\<enumerator>\<device>\<instance>  (its device ID
//                 is "<enumerator>\<device>\<instance>"), with the values
//                 "Class", "DeviceDesc", "HardwareID", "Mfg" and "DRIVER";
//   software key  HKLM\System\CurrentControlSet\Services\Class\<class>\<NNNN>,
//                 named by the hardware key's "DRIVER" ("<class>\NNNN");
//   class key     HKLM\System\CurrentControlSet\Services\Class\<class>, with
//                 its "Installer" (the class installer's file name).

extern "C" {

// ---------------------------------------------------------------------------
// Result codes of setup's services (16 bits, as the installers return them).

using RETERR = WORD;

inline constexpr RETERR SETUP_OK = 0;
inline constexpr RETERR SETUP_ERR_GENERAL = 500;            // anything not listed below
inline constexpr RETERR SETUP_ERR_INVALID_PARAMETER = 501;  // null pointer, bad size field, bad name
inline constexpr RETERR SETUP_ERR_NO_DEVICES = 502;         // a device list came out empty
inline constexpr RETERR SETUP_ERR_OUT_OF_MEMORY = 503;
inline constexpr RETERR SETUP_ERR_BAD_DEVICE_INFO = 504;    // no selected driver, no class, stale node
inline constexpr RETERR SETUP_ERR_REGISTRY = 505;           // the registry failed; nothing was changed
inline constexpr RETERR SETUP_ERR_DO_DEFAULT = 506;         // an installer asks for setup's default action
inline constexpr RETERR SETUP_ERR_INF_NOT_FOUND = 507;      // the INF file cannot be opened or read
inline constexpr RETERR SETUP_ERR_INF_MALFORMED = 508;      // see winplat::SetupLastInfError()
inline constexpr RETERR SETUP_ERR_INF_NO_SECTION = 509;
inline constexpr RETERR SETUP_ERR_INF_NO_KEY = 510;
inline constexpr RETERR SETUP_ERR_BUFFER_TOO_SMALL = 511;
inline constexpr RETERR SETUP_ERR_INVALID_HANDLE = 512;     // a closed or never-issued INF handle
inline constexpr RETERR SETUP_ERR_NO_DRIVER = 513;          // the INF has no model for the device

// A short English text for a result code ("no such section in the INF
// file", ...), for tools to print; never null.
const char* SetupErrorText(RETERR code);

// ---------------------------------------------------------------------------
// INF files.
//
// The format as the installers' INF files use it: "[section]" lines; lines
// "key = value" or a bare value; values are comma lists whose fields may be
// quoted ("a, b" is one field; "" inside quotes is one quote); "%name%" is
// replaced by the key "name" of section [Strings] everywhere except inside
// [Strings] itself ("%%" is one percent sign); ";" starts a comment outside
// quotes; a line ending in "\" continues on the next; section, key and
// string names are compared without regard to case; lines end in LF or
// CR LF. Sections of the same name are merged. A malformed file is refused as
// a whole, with the text "FILE:LINE: what is wrong" (SetupLastInfError).

struct HINF__;
using HINF = HINF__*;

// Opens and parses an INF file. A relative path is taken relative to the
// directory of logical disk 0 when one is set (SetupSetLogicalDiskPath), else
// to the working directory. *inf is null after a failure.
// Returns SETUP_OK; SETUP_ERR_INVALID_PARAMETER (null argument),
// SETUP_ERR_INF_NOT_FOUND (missing or unreadable), SETUP_ERR_INF_MALFORMED.
RETERR SetupOpenInf(LPCSTR path, HINF* inf);

// Copies the value of `key` in `section` (the first such line; fields joined
// by ",", quotes removed, %name% replaced) into `buffer` with a terminator.
// Returns SETUP_OK; SETUP_ERR_INVALID_HANDLE; SETUP_ERR_INVALID_PARAMETER
// (null name or buffer, size below 1); SETUP_ERR_INF_NO_SECTION;
// SETUP_ERR_INF_NO_KEY; SETUP_ERR_BUFFER_TOO_SMALL (buffer left empty).
RETERR SetupReadInfKey(HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer, int size);

// Closes an INF handle. SETUP_OK, or SETUP_ERR_INVALID_HANDLE.
RETERR SetupCloseInf(HINF inf);

// ---------------------------------------------------------------------------
// Device-information records.

inline constexpr std::size_t SETUP_LINE_LEN = 256;        // descriptions, names, sections
inline constexpr std::size_t SETUP_DEVICE_ID_LEN = 256;   // registry subkeys, device IDs
inline constexpr std::size_t SETUP_CLASS_NAME_LEN = 32;   // class names

// Flag values the installers pass in DEVICE_INFO::Flags and ::dwFlagsEx.
// Setup keeps them as given; no service acts on them.
inline constexpr DWORD SETUP_DI_FLAGS_OTHER_COPY = 3;         // Flags of an "OTHER" copy
inline constexpr DWORD SETUP_DI_FLAGSEX_OTHER_COPY = 0x80;    // dwFlagsEx of an "OTHER" copy
inline constexpr DWORD SETUP_DI_FLAGSEX_ROOT_DEVICE = 2;      // dwFlagsEx of a new root device

// A driver (one model line of an INF file) that setup has chosen for a
// device. atInfFileName is a global atom whose name is the INF file's full
// path; szSectionName is the model's install section.
struct DRIVER_NODE {
  WORD cbSize;                          // sizeof(DRIVER_NODE)
  WORD reserved1[3];
  DRIVER_NODE* lpNextDN;                // next driver of a list; null
  char szDescription[SETUP_LINE_LEN];   // the model's description
  char szMfgName[SETUP_LINE_LEN];       // the manufacturer's name
  char szSectionName[SETUP_LINE_LEN];   // install section
  char szHardwareID[SETUP_DEVICE_ID_LEN];
  ATOM atInfFileName;                   // INF path
  WORD reserved2[3];
};

// Setup's device-information record: exactly 648 bytes. Layout (offsets in
// bytes): 0 cbSize (16 bits, 648), 8 lpNextDi, 16 szDescription[256],
// 272 dnDevnode (32 bits, 0 for none), 280 hRegKey, 288 szRegSubkey[256],
// 544 szClassName[32], 576 Flags (32 bits), 584 hwndParent,
// 592 lpSelectedDriver, 600 atDriverPath (16 bits), 604 dwFlagsEx (32 bits),
// 608 reserved[40] (zero). Gaps for alignment are explicit reserved fields.
//
// Records in a list from SetupGetClassDevices have hRegKey =
// HKEY_LOCAL_MACHINE and szRegSubkey = "ENUM\<device ID>", so the text after
// the subkey's last backslash is the instance name. atDriverPath is an atom
// naming the directory of the selected driver's INF file.
struct DEVICE_INFO {
  WORD cbSize;
  WORD reserved1[3];
  DEVICE_INFO* lpNextDi;
  char szDescription[SETUP_LINE_LEN];
  DWORD dnDevnode;
  DWORD reserved2;
  HKEY hRegKey;
  char szRegSubkey[SETUP_DEVICE_ID_LEN];
  char szClassName[SETUP_CLASS_NAME_LEN];
  DWORD Flags;
  DWORD reserved3;
  HWND hwndParent;
  DRIVER_NODE* lpSelectedDriver;
  ATOM atDriverPath;
  WORD reserved4;
  DWORD dwFlagsEx;
  BYTE reserved[40];
};

inline constexpr WORD SETUP_DEVICE_INFO_SIZE = 648;

// Setup requests handed to class installers (16 bits).
inline constexpr WORD SETUP_REQ_SELECT_DEVICE = 1;
inline constexpr WORD SETUP_REQ_INSTALL_DEVICE = 2;
inline constexpr WORD SETUP_REQ_ASSIGN_RESOURCES = 3;
inline constexpr WORD SETUP_REQ_PROPERTIES = 4;
inline constexpr WORD SETUP_REQ_REMOVE = 5;

// Flag of SetupGetClassDevices: list only installed devices (those whose
// "DRIVER" names an existing software key).
inline constexpr DWORD SETUP_LIST_INSTALLED = 8;

// A class installer's entry, exported as "CLASSINSTALL".
using SETUP_CLASS_INSTALLER = RETERR (*)(WORD request, DEVICE_INFO* record);

// Makes a zero-filled record (cbSize 648) owned by setup, with the given
// description, device node, class name and parent window (any may be
// null/0). Free it with SetupDestroyDeviceList.
// SETUP_OK; SETUP_ERR_INVALID_PARAMETER (null out, too long a text).
RETERR SetupCreateDeviceInfo(LPCSTR description, DWORD devnode, LPCSTR class_name, HWND parent,
                             DEVICE_INFO** record);

// Selects a driver for a setup-made record from an INF file: the model line
// whose hardware ID equals `hardware_id` (ignoring case; null: the first
// model) in the sections that [Manufacturer] names. Fills a driver node that
// the record owns (description, manufacturer, install section, hardware ID,
// the INF path as atom), sets atDriverPath to the INF's directory, and the
// record's description and class name (from [Version] "Class") where they
// are empty. A driver selected before is freed.
// SETUP_OK; SETUP_ERR_INVALID_PARAMETER (null, or a record not made by
// setup); the INF open errors; SETUP_ERR_NO_DRIVER.
RETERR SetupSelectInfDriver(DEVICE_INFO* record, LPCSTR inf_path, LPCSTR hardware_id);

// The device list by class and enumerator: one setup-made record per device
// node under HKLM\ENUM\<enumerator> (null: every enumerator) whose hardware
// key's "Class" equals `class_name` (names compared ignoring case), chained
// by lpNextDi, each with its description ("DeviceDesc"), node, registry key
// and subkey, class name, the parent window and, for an installed device, a
// selected driver made from its software key. `flags` SETUP_LIST_INSTALLED
// keeps only installed devices; other bits are ignored.
// SETUP_OK with *list set; SETUP_ERR_NO_DEVICES (nothing found, *list null);
// SETUP_ERR_INVALID_PARAMETER; SETUP_ERR_REGISTRY.
RETERR SetupGetClassDevices(DEVICE_INFO** list, LPCSTR class_name, LPCSTR enumerator, HWND parent,
                            DWORD flags);

// Releases a chain of setup-made records and the drivers setup made for
// them. Records of the chain that setup did not make are left alone.
// SETUP_OK; SETUP_ERR_INVALID_PARAMETER (null, or a head not made by setup).
RETERR SetupDestroyDeviceList(DEVICE_INFO* list);

// Calls the class installer of the record's class: the class key's
// "Installer" value names a library, loaded once by that file name and kept
// loaded until SetupFreeClassInstallers; its "CLASSINSTALL" is called with
// the request and the record and its result returned, except that
// SETUP_ERR_DO_DEFAULT, a class without an installer (or with one that
// cannot be loaded or lacks the export) and class "OTHER" get setup's
// default action:
//   install (2), class "OTHER": the record's node is recorded as an "OTHER"
//     device ("Class" = "OTHER" and "DeviceDesc" in its hardware key), and
//     nothing else; SETUP_ERR_BAD_DEVICE_INFO without a node;
//   install (2), any other class: SetupInstallDevice;
//   remove (5): the node with its software key is removed (CmRemoveDevnode);
//   any other request: nothing, SETUP_OK.
// SETUP_ERR_INVALID_PARAMETER for a null record or a bad cbSize.
RETERR SetupCallClassInstaller(WORD request, DEVICE_INFO* record);

// Installs the record's selected driver, in one registry change that either
// happens whole or not at all (SETUP_ERR_REGISTRY: nothing is left behind):
//   - a record without a node gets a new root device,
//     HKLM\ENUM\Root\<class>\<NNNN> (the first free four-digit instance);
//   - a record with a node installs into that node;
//   - the class key is made from the INF's [ClassInstall] AddReg when it does
//     not exist yet;
//   - a new software key Class\<class>\<NNNN> (or the one the node's
//     "DRIVER" names already) gets "DriverDesc", "InfPath", "InfSection" and
//     the AddReg values of the driver's install section, and the hardware key
//     "Class", "DeviceDesc", "HardwareID", "Mfg" and "DRIVER".
// On success the record's dnDevnode, hRegKey and szRegSubkey name the node.
// SETUP_OK; SETUP_ERR_INVALID_PARAMETER; SETUP_ERR_BAD_DEVICE_INFO (no
// selected driver, no class name, a node that no longer exists); the INF
// errors; SETUP_ERR_REGISTRY.
RETERR SetupInstallDevice(DEVICE_INFO* record);

// Remembers the directory of a logical disk (process-wide); disk 0 is the
// one relative INF paths resolve from. A null or empty path forgets it.
// SETUP_OK; SETUP_ERR_INVALID_PARAMETER for a path of 260 or more characters.
RETERR SetupSetLogicalDiskPath(WORD disk, LPCSTR path);

// Rebuilds the driver index: every "*.inf" file in the directory of logical
// disk 0 is parsed and its models are indexed by hardware ID, for
// SetupFindIndexedDriver. `how` 1 rebuilds; 0 keeps an index already built.
// Malformed INF files are left out of the index, not fatal.
// SETUP_OK (also with no directory set: an empty index).
RETERR SetupBuildDriverIndex(WORD how);

// Selects, as SetupSelectInfDriver does, the indexed driver for a hardware
// ID. SETUP_OK; SETUP_ERR_NO_DRIVER; SETUP_ERR_INVALID_PARAMETER.
RETERR SetupFindIndexedDriver(DEVICE_INFO* record, LPCSTR hardware_id);

// Unloads every class installer that SetupCallClassInstaller loaded (each
// freed once). SETUP_OK.
RETERR SetupFreeClassInstallers();

// ---------------------------------------------------------------------------
// Device nodes: the Configuration Manager.

using DEVNODE = DWORD;    // 0 for none; stable for a device ID within a process
using CONFIGRET = DWORD;

inline constexpr CONFIGRET CR_SUCCESS = 0;
inline constexpr CONFIGRET CR_INVALID_POINTER = 1;      // null out pointer, name or buffer
inline constexpr CONFIGRET CR_INVALID_FLAG = 2;
inline constexpr CONFIGRET CR_INVALID_DEVICE_ID = 3;    // not "<enumerator>\<device>\<instance>"
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 4;      // unknown handle, or its key is gone
inline constexpr CONFIGRET CR_ALREADY_SUCH_DEVNODE = 5;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 6;
inline constexpr CONFIGRET CR_WRONG_TYPE = 7;           // value of another type than expected
inline constexpr CONFIGRET CR_BUFFER_SMALL = 8;         // *length set to the size needed
inline constexpr CONFIGRET CR_NO_SUCH_REGISTRY_KEY = 9; // a node without a software key, a missing subkey
inline constexpr CONFIGRET CR_REGISTRY_ERROR = 10;
inline constexpr CONFIGRET CR_CALL_NOT_IMPLEMENTED = 11; // unknown function number at the entry

// Which key of a node a value call reaches.
inline constexpr ULONG CM_REGISTRY_HARDWARE = 0;
inline constexpr ULONG CM_REGISTRY_SOFTWARE = 1;

inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;

// The node of an existing hardware key, by device ID (ignoring case).
// flags must be 0. CR_SUCCESS; CR_INVALID_POINTER; CR_INVALID_FLAG;
// CR_INVALID_DEVICE_ID; CR_NO_SUCH_DEVNODE (*devnode 0); CR_REGISTRY_ERROR.
CONFIGRET CmLocateDevnode(DEVNODE* devnode, LPCSTR device_id, ULONG flags);

// Reads a value of the node's hardware key (flags 0) or software key (flags
// 1), or of `subkey` below it (null or empty: the key itself). A nonzero
// expected type must match the value's type. *length is the buffer's size
// on entry and the value's size on return. CR_SUCCESS; CR_INVALID_POINTER;
// CR_INVALID_FLAG; CR_NO_SUCH_DEVNODE; CR_NO_SUCH_REGISTRY_KEY;
// CR_NO_SUCH_VALUE; CR_WRONG_TYPE; CR_BUFFER_SMALL (buffer untouched);
// CR_REGISTRY_ERROR.
CONFIGRET CmReadRegistryValue(DEVNODE devnode, LPCSTR subkey, LPCSTR value_name, ULONG expected_type,
                              LPVOID buffer, ULONG* length, ULONG flags);

// Writes a value (of `length` bytes) into the node's hardware or software
// key, or into `subkey` below it (created as needed). Results as for the
// read; a node without a software key gives CR_NO_SUCH_REGISTRY_KEY.
CONFIGRET CmWriteRegistryValue(DEVNODE devnode, LPCSTR subkey, LPCSTR value_name, ULONG type, LPCVOID data,
                               ULONG length, ULONG flags);

// Creates the hardware key of a new node (an enumerator's find). flags must
// be 0. CR_SUCCESS; CR_INVALID_POINTER; CR_INVALID_FLAG;
// CR_INVALID_DEVICE_ID; CR_ALREADY_SUCH_DEVNODE; CR_REGISTRY_ERROR.
CONFIGRET CmCreateDevnode(DEVNODE* devnode, LPCSTR device_id, ULONG flags);

// Removes a node: its hardware key and the software key its "DRIVER" names,
// in one registry change. flags must be 0. CR_SUCCESS; CR_INVALID_FLAG;
// CR_NO_SUCH_DEVNODE; CR_REGISTRY_ERROR.
CONFIGRET CmRemoveDevnode(DEVNODE devnode, ULONG flags);

// The node's device ID as first written in the registry.
// CR_SUCCESS; CR_INVALID_POINTER; CR_NO_SUCH_DEVNODE; CR_BUFFER_SMALL.
CONFIGRET CmGetDeviceId(DEVNODE devnode, LPSTR buffer, ULONG size);

// The Configuration Manager's service entry, as the installers reach it
// through the virtual device entry point (virtual device 0x0033): called with
// a function number and that function's arguments, it returns the function's
// CONFIGRET:
//   2  locate: (DEVNODE* devnode, LPCSTR device_id, ULONG flags)
//   62 read:   (DEVNODE, LPCSTR subkey, LPCSTR value_name, ULONG type,
//               LPVOID buffer, ULONG* length, ULONG flags)
//   63 write:  (DEVNODE, LPCSTR subkey, LPCSTR value_name, ULONG type,
//               LPCVOID data, ULONG length, ULONG flags)
// Any other function number gives CR_CALL_NOT_IMPLEMENTED.
using VXD_ENTRY = CONFIGRET (*)(UINT function, ...);  // UINT: a promoted type, as va_start needs

inline constexpr WORD CONFIGMG_DEVICE_ID = 0x0033;
inline constexpr WORD CM_FUNCTION_LOCATE_DEVNODE = 2;
inline constexpr WORD CM_FUNCTION_READ_REGISTRY_VALUE = 62;
inline constexpr WORD CM_FUNCTION_WRITE_REGISTRY_VALUE = 63;

// The entry of a virtual device by its number: the Configuration Manager's
// for CONFIGMG_DEVICE_ID, null for any other.
VXD_ENTRY GetVxdEntryPoint(WORD vxd_id);

}  // extern "C"

namespace winplat {

// The calling thread's text of its last SETUP_ERR_INF_MALFORMED or
// SETUP_ERR_INF_NOT_FOUND: "FILE:LINE: what is wrong" or "FILE: why it
// cannot be read"; empty when the last INF open succeeded.
std::string SetupLastInfError();

// The directory remembered for a logical disk; empty when none.
std::string SetupLogicalDiskPath(WORD disk);

}  // namespace winplat

static_assert(sizeof(DEVICE_INFO) == SETUP_DEVICE_INFO_SIZE, "setup's device-information record is 648 bytes");
static_assert(offsetof(DEVICE_INFO, szDescription) == 16 && offsetof(DEVICE_INFO, dnDevnode) == 272 &&
                  offsetof(DEVICE_INFO, szRegSubkey) == 288 && offsetof(DEVICE_INFO, szClassName) == 544 &&
                  offsetof(DEVICE_INFO, hwndParent) == 584 && offsetof(DEVICE_INFO, atDriverPath) == 600 &&
                  offsetof(DEVICE_INFO, dwFlagsEx) == 604,
              "the layout documented above");

#pragma GCC visibility pop
