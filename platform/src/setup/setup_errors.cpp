// SetupErrorText: the words for setup's result codes.
#include <winplat/setup.h>

extern "C" const char* SetupErrorText(RETERR code) {
  switch (code) {
    case SETUP_OK: return "success";
    case SETUP_ERR_GENERAL: return "setup failed";
    case SETUP_ERR_INVALID_PARAMETER: return "invalid argument";
    case SETUP_ERR_NO_DEVICES: return "no such device";
    case SETUP_ERR_OUT_OF_MEMORY: return "out of memory";
    case SETUP_ERR_BAD_DEVICE_INFO: return "bad device information (no driver, class or device node)";
    case SETUP_ERR_REGISTRY: return "the registry cannot be read or written";
    case SETUP_ERR_DO_DEFAULT: return "let setup do its default action";
    case SETUP_ERR_INF_NOT_FOUND: return "the INF file cannot be read";
    case SETUP_ERR_INF_MALFORMED: return "the INF file is malformed";
    case SETUP_ERR_INF_NO_SECTION: return "no such section in the INF file";
    case SETUP_ERR_INF_NO_KEY: return "no such key in the INF file";
    case SETUP_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    case SETUP_ERR_INVALID_HANDLE: return "invalid INF handle";
    case SETUP_ERR_NO_DRIVER: return "no driver for the device in the INF file";
    default: return "unknown setup error";
  }
}
