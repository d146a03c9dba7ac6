// The resource script compiler: readable resource sources to the layer's binary resources.
#pragma once

#include <winplat/types.h>

#include <string>
#include <vector>

namespace winplat::rc {

// The script format, line by line ("//" starts a comment anywhere outside a
// string; blank lines are ignored; words are separated by blanks):
//
//   string <id> "<text>"              one string-table entry
//   stringtable                       several: lines of <id> "<text>", then end
//   dialog <id> <x> <y> <cx> <cy>     dialog units; then, up to "end":
//     caption "<text>"
//     font <points> "<face>"
//     style <flags>                   flags: names (WS_POPUP, DS_MODALFRAME, ...) or
//     exstyle <flags>                 numbers, joined by blanks or '|'; "NOT <flag>" clears
//     control <id> "<class>" <text> <x> <y> <cx> <cy> [<flags>]
//                                     text: "<text>" or #<resource id> (icon and bitmap
//                                     statics); WS_CHILD | WS_VISIBLE are implied
//   menu <id>                         then items up to "end":
//     item <id> "<text>" [GRAYED] [CHECKED]
//     separator
//     popup "<text>" ... end          popups nest
//   icon <id>                         then colour lines and one image per size, up to "end"
//   bitmap <id>                       the same, with exactly one image and no transparent colour
//     colour <char> <colour>          colour: a name (black, white, red, green, blue, yellow,
//                                     maroon, olive, navy, purple, teal, silver, gray, lime,
//                                     aqua, fuchsia), 0xRRGGBB, #RRGGBB, or transparent (icons)
//     image                           then rows of palette characters, all of one width,
//     ...                             up to "end"; blanks around a row are ignored
//     end
//
// Strings take the escapes \n \t \r \\ \". Ids are 0..65535 (-1 for unnamed
// controls); an id may appear once per type.

struct CompiledResource {
  WORD type = 0;
  WORD id = 0;
  std::vector<BYTE> data;
};

struct CompileResult {
  bool ok = false;
  int error_line = 0;          // 1-based line of the first error
  std::string error;           // its message
  std::vector<CompiledResource> resources;
};

CompileResult CompileScript(const std::string& text);

// The C++ source that registers `resources` with the module it is linked into.
std::string GenerateSource(const std::vector<CompiledResource>& resources, const std::string& source_name);

}  // namespace winplat::rc
