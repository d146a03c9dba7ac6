// PROBE16: the detection call for setup code, checked and passed to PROBE32 through the connected thunk table.
#include <probe/probe16.h>

#include "thunk_table.h"

#include <winplat/base.h>
#include <winplat/module.h>

extern "C" {

__attribute__((visibility("default"))) probe::ThunkTable THK_THUNKDATA16 = probe::MakeThunkTable(nullptr);
// 16-bit export names are found whatever their case, and PROBE32 asks for
// the table as "thk_ThunkData16": the same table under that spelling.
extern __attribute__((visibility("default"), alias("THK_THUNKDATA16"))) probe::ThunkTable thk_ThunkData16;

}  // extern "C"

namespace {

HMODULE g_probe32 = nullptr;

// Connects this library's table to the 32-bit side's, named by its file and
// table names: loads the peer and finds its signed table. 1 when connected
// (or, on detach, let go), 0 when the peer is missing or not ours.
BOOL ThunkConnect16(LPCSTR self_name, LPCSTR peer_name, HINSTANCE /*instance*/, DWORD reason,
                    probe::ThunkTable& own_table, LPCSTR peer_table_name) {
  (void)self_name;
  if (reason == DLL_PROCESS_DETACH) {
    own_table.peer = nullptr;
    if (g_probe32 != nullptr) FreeLibrary(g_probe32);
    g_probe32 = nullptr;
    return TRUE;
  }
  if (reason != DLL_PROCESS_ATTACH || g_probe32 != nullptr) return TRUE;
  HMODULE peer = LoadLibraryA(peer_name);
  if (peer == nullptr) return FALSE;
  const auto* table = reinterpret_cast<const probe::ThunkTable*>(GetProcAddress(peer, peer_table_name));
  if (!probe::SignedTable(table) || table->detect == nullptr) {
    FreeLibrary(peer);
    return FALSE;
  }
  g_probe32 = peer;
  own_table.peer = table;
  return TRUE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL WINAPI DLLENTRYPOINT(DWORD reason, HINSTANCE instance,
                                                                WORD /*data_segment*/, WORD /*heap_size*/,
                                                                DWORD /*reserved1*/, WORD /*reserved2*/) {
  return ThunkConnect16("PROBE16.dll", "PROBE32.dll", instance, reason, THK_THUNKDATA16, "thk_ThunkData32") ? 1 : 0;
}

__attribute__((visibility("default"))) int WINAPI WEP(int /*exit_type*/) { return 1; }

// The layer's loader calls DllMain; the library's own entry points follow
// the original's order: the entry point, and WEP as the library goes.
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  const BOOL connected = DLLENTRYPOINT(reason, instance, 0, 0, 0, 0);
  if (reason == DLL_PROCESS_DETACH) WEP(0);
  return connected;
}

__attribute__((visibility("default"))) BOOL WINAPI DETECTDEVICE16(LPCSTR module, LPCSTR port, LPSTR text,
                                                                 DWORD text_size, LPDWORD code) {
  if (module == nullptr || port == nullptr || text == nullptr || code == nullptr || text_size == 0) return FALSE;
  const probe::ThunkTable* peer = THK_THUNKDATA16.peer;
  if (peer == nullptr) return FALSE;
  return peer->detect(module, port, text, text_size, code);
}

__attribute__((visibility("default"))) BOOL WINAPI DetectDevice16(LPCSTR module, LPCSTR port, LPSTR text,
                                                                 DWORD text_size, LPDWORD code) {
  return DETECTDEVICE16(module, port, text, text_size, code);
}

}  // extern "C"
