// The virtual device entry point: the Configuration Manager's service entry, called by function number.
#include <winplat/setup.h>

#include <cstdarg>

namespace {

CONFIGRET ConfigManagerEntry(UINT function, ...) {
  std::va_list args;
  va_start(args, function);
  CONFIGRET result = CR_CALL_NOT_IMPLEMENTED;
  switch (function) {
    case CM_FUNCTION_LOCATE_DEVNODE: {
      auto* devnode = va_arg(args, DEVNODE*);
      auto device_id = va_arg(args, LPCSTR);
      auto flags = va_arg(args, ULONG);
      result = CmLocateDevnode(devnode, device_id, flags);
      break;
    }
    case CM_FUNCTION_READ_REGISTRY_VALUE: {
      auto devnode = va_arg(args, DEVNODE);
      auto subkey = va_arg(args, LPCSTR);
      auto name = va_arg(args, LPCSTR);
      auto type = va_arg(args, ULONG);
      auto buffer = va_arg(args, LPVOID);
      auto* length = va_arg(args, ULONG*);
      auto flags = va_arg(args, ULONG);
      result = CmReadRegistryValue(devnode, subkey, name, type, buffer, length, flags);
      break;
    }
    case CM_FUNCTION_WRITE_REGISTRY_VALUE: {
      auto devnode = va_arg(args, DEVNODE);
      auto subkey = va_arg(args, LPCSTR);
      auto name = va_arg(args, LPCSTR);
      auto type = va_arg(args, ULONG);
      auto data = va_arg(args, LPCVOID);
      auto length = va_arg(args, ULONG);
      auto flags = va_arg(args, ULONG);
      result = CmWriteRegistryValue(devnode, subkey, name, type, data, length, flags);
      break;
    }
    default:
      break;
  }
  va_end(args);
  return result;
}

}  // namespace

extern "C" VXD_ENTRY GetVxdEntryPoint(WORD vxd_id) {
  return vxd_id == CONFIGMG_DEVICE_ID ? &ConfigManagerEntry : nullptr;
}
