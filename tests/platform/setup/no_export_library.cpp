// A library that setup can load but that exports no class installer entry.
extern "C" int NotAClassInstaller() { return 1; }
