// A loadable test library without an entry point, linked against winplat_test_module.
extern "C" int WinplatTestAnswer();

extern "C" int WinplatTestDependentAnswer() { return WinplatTestAnswer() + 1; }
