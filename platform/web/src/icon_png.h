// An icon's pixels as the layer draws them, as PNG.
#pragma once

#include <winplat/types.h>

#include <vector>

namespace winplat::web {

// The icon drawn at its system size on the dialog face colour; empty when
// it cannot be drawn.
std::vector<BYTE> IconPng(HICON icon);

}  // namespace winplat::web
