// The page's files, embedded into the library when it is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace winplat::web {

struct Asset {
  std::string_view name;  // the file's name in the asset directory
  std::string_view data;
};

// Null when there is no such file.
const Asset* FindAsset(std::string_view name);

}  // namespace winplat::web
