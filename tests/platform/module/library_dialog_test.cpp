// A modal dialog from a library's own resources, its procedure given as a procedure instance.
#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/module.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_init_text;

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    char text[32] = {};
    GetDlgItemTextA(dialog, 100, text, sizeof text);
    g_init_text = text;
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wparam) == IDOK ? 11 : 22);
    return TRUE;
  }
  return FALSE;
}

TEST(LibraryDialog, AModalDialogFromTheLibrarysOwnTemplate) {
  HMODULE library = LoadLibraryA("Winplat_Test_Dialog_Module.DLL");
  ASSERT_NE(library, nullptr) << GetLastError();
  // Procedure instances are the procedures themselves here.
  FARPROC instance = MakeProcInstance(reinterpret_cast<FARPROC>(&PromptProc), library);
  EXPECT_EQ(instance, reinterpret_cast<FARPROC>(&PromptProc));
  std::string caption;
  INT_PTR result = 0;
  {
    winplat::ScopedModalDialogHook hook([&](HWND dialog) {
      char text[32] = {};
      GetWindowTextA(dialog, text, sizeof text);
      caption = text;
      winplat::ClickButton(GetDlgItem(dialog, IDOK));
    });
    result = DialogBoxParamA(library, MAKEINTRESOURCEA(9), nullptr, reinterpret_cast<DLGPROC>(instance), 0);
  }
  FreeProcInstance(instance);
  EXPECT_EQ(result, 11);
  EXPECT_EQ(caption, "Library Prompt");
  EXPECT_EQ(g_init_text, "Choose");
  // The program has no such template: the dialog comes from the library's resources only.
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(9), nullptr, PromptProc, 0), -1);
  EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
