// Modal dialogs closed as they come up, for a desktop that nobody sees.
#include "setup_commands.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/host.h>
#include <winplat/window.h>

namespace rxsetup {

struct NobodyAtTheDesktop::Hook {
  winplat::ScopedModalDialogHook scoped;
};

NobodyAtTheDesktop::NobodyAtTheDesktop(int button, std::FILE* err)
    : m_hook(new Hook{winplat::ScopedModalDialogHook([button, err](HWND dialog) {
        char caption[256] = {};
        GetWindowTextA(dialog, caption, sizeof caption);
        std::fprintf(err, "%s: closed with %s (nobody at the desktop; --web shows it)\n", caption,
                     winplat::MessageBoxButtonName(button));
        winplat::ClickButton(GetDlgItem(dialog, button));
      })}) {}

NobodyAtTheDesktop::~NobodyAtTheDesktop() { delete m_hook; }

}  // namespace rxsetup
