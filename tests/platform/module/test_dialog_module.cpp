// A loadable test library that only carries resources: a dialog template of its own.
#include <winplat/module.h>

extern "C" int WinplatTestDialogModule() { return 9; }
