// Tests of the resource script compiler: what it builds, and its errors with line numbers.
#include "resource_script.h"

#include <winplat/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using winplat::rc::CompileScript;

// Linear search by numeric type and id; the first match wins. The pointer leads into r.resources,
// so it is good only while that result lives, and it is null when nothing matches, which callers
// check before reading data.
const winplat::rc::CompiledResource* FindCompiled(const winplat::rc::CompileResult& r, WORD type, WORD id) {
  for (const auto& c : r.resources)
    if (c.type == type && c.id == id) return &c;
  return nullptr;
}

// Each case must fail to compile and report one exact line plus a known piece of the message. To
// cover a new error, add a row; the loop below needs no change.
TEST(ResourceCompiler, RejectsBadScriptsAtTheirLine) {
  const struct {
    const char* script;
    int line;
    // Only a part of the message, so text around it may change without breaking the case.
    const char* message;
  } cases[] = {
      {"frobnicate 1", 1, "unknown statement 'frobnicate'"},
      {"string 1 \"a\"\n\nstring 1 \"b\"", 3, "duplicate string id 1"},
      {"string 70000 \"a\"", 1, "out of range"},
      {"string x \"a\"", 1, "expected a number for id"},
      {"string 1 \"open", 1, "unterminated string"},
      {"string 1 \"\\q\"", 1, "unknown escape"},
      {"string 1", 1, "takes 2 argument(s)"},
      {"stringtable\n 1 \"a\"\n", 1, "no matching 'end'"},
      {"dialog 1 0 0 10 10\n  style WS_POPUP WS_BOGUS\nend", 2, "unknown style flag 'WS_BOGUS'"},
      {"dialog 1 0 0 10 10\n  control 1 \"BUTTON\" \"x\" 1 2 3\nend", 2, "control needs"},
      {"dialog 1 0 0 10 10\n  control 1 \"BUTTON\" #0 1 2 3 4\nend", 2, "bad resource reference"},
      {"dialog 1 0 0 10 10\n  control 1 \"BUTTON\" x 1 2 3 4\nend", 2, "quoted string or #id"},
      {"dialog 1 0 0 10 10\n  font 0 \"x\"\nend", 2, "font size"},
      {"dialog 1 0 0 10 10\nend\ndialog 1 0 0 10 10\nend", 3, "duplicate dialog id 1"},
      {"menu 1\n  item 5\nend", 2, "item needs an id and a text"},
      {"menu 1\n  item 5 \"a\" BOLD\nend", 2, "unknown menu item flag 'BOLD'"},
      {"menu 1\n  popup \"a\"\n    item 1 \"b\"\n", 2, "no matching 'end'"},
      {"icon 1\n  colour . transparent\nend", 1, "no image"},
      {"icon 1\n  colour ab red\nend", 2, "one character"},
      {"icon 1\n  colour a red\n  colour a blue\nend", 3, "defined twice"},
      {"icon 1\n  colour a mauve\nend", 2, "unknown colour 'mauve'"},
      {"icon 1\n  colour a red\n  image\n    aa\n    a\n  end\nend", 5, "1 pixels wide, expected 2"},
      {"icon 1\n  colour a red\n  image\n    ab\n  end\nend", 4, "character 'b' is not in the palette"},
      {"icon 1\n  colour a red\n  image\n    a\n  end\n  image\n    a\n", 6, "no matching 'end'"},
      {"icon 1\n  colour a red\n  image\n  end\nend", 3, "empty image"},
      {"bitmap 1\n  colour t transparent\nend", 2, "bitmaps have no transparent colour"},
      {"bitmap 1\n  colour a red\n  image\n    a\n  end\n  image\n    aa\n  end\nend", 1, "exactly one image"},
  };
  // The checks are non-fatal and print the script, so one wrong case does not hide the ones after
  // it.
  for (const auto& c : cases) {
    const auto result = CompileScript(c.script);
    EXPECT_FALSE(result.ok) << c.script;
    EXPECT_EQ(result.error_line, c.line) << c.script;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << c.script << " -> " << result.error;
  }
}

TEST(ResourceCompiler, BuildsStringsImagesAndIcons) {
  // The script puts awkward input where a naive scanner would slip: escapes and a // inside
  // quotes, a real comment after the closing quote, an empty string, and colours written by name,
  // with # and with 0x.
  const char* script =
      "// strings, a picture and an icon of two sizes\n"
      "string 3 \"tab\\there \\\"quoted\\\" // not a comment\"  // a comment\n"
      "string 20 \"\"\n"
      "bitmap 9\n"
      "  colour k black\n"
      "  colour x #123456\n"
      "  colour y 0xABCDEF\n"
      "  image\n"
      "    kxy\n"
      "    yxk\n"
      "  end\n"
      "end\n"
      "icon 4\n"
      "  colour . transparent\n"
      "  colour r red\n"
      "  image\n"
      "    .r\n"
      "    r.\n"
      "  end\n"
      "  image\n"
      "    r\n"
      "  end\n"
      "end\n";
  const auto result = CompileScript(script);
  ASSERT_TRUE(result.ok) << result.error_line << ": " << result.error;

  // Strings are stored in bundles of 16, numbered id / 16 + 1: string 3 lands in bundle 1 and
  // string 20 in bundle 2.
  const auto* bundle = FindCompiled(result, kResourceTypeString, 1);
  ASSERT_NE(bundle, nullptr);
  // Strings 0..2 empty, then string 3.
  const std::string expected = "tab\there \"quoted\" // not a comment";
  // Fatal on purpose, as the next checks index raw bytes. Three empty strings take two length
  // bytes each (0 to 5), string 3 has its length in bytes 6 and 7, and its text starts at 8.
  ASSERT_GE(bundle->data.size(), 8 + expected.size());
  // The length is stored low byte first and leaves out any terminator. The expected text has 34
  // characters, so byte 6 is 34 and byte 7 is 0.
  EXPECT_EQ(bundle->data[6] | (bundle->data[7] << 8), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(bundle->data.begin() + 8, bundle->data.begin() + 8 + static_cast<long>(expected.size())),
            expected);
  // An empty string still makes the compiler write its bundle.
  EXPECT_NE(FindCompiled(result, kResourceTypeString, 2), nullptr);  // string 20's bundle

  const auto* bitmap = FindCompiled(result, kResourceTypeBitmap, 9);
  ASSERT_NE(bitmap, nullptr);
  auto image = winplat::ParseImageResource(bitmap->data.data(), bitmap->data.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  // Pixels run row by row from the top, as 0xAARRGGBB. Both colour notations are read as RRGGBB,
  // and bitmap colours get a full alpha byte, so row "kxy" becomes black, 123456, ABCDEF.
  const std::vector<std::uint32_t> pixels = {0xFF000000u, 0xFF123456u, 0xFFABCDEFu,
                                             0xFFABCDEFu, 0xFF123456u, 0xFF000000u};
  EXPECT_EQ(image->argb, pixels);

  const auto* group = FindCompiled(result, kResourceTypeGroupIcon, 4);
  ASSERT_NE(group, nullptr);
  // The group holds no pixels, only one entry for each image, in script order: the 2 pixel wide
  // one first, then the 1 pixel wide one.
  auto entries = winplat::ParseIconGroup(group->data.data(), group->data.size());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].width, 2);
  EXPECT_EQ((*entries)[1].width, 1);
  // Each size is a resource of its own, so the ids must differ or one image would hide the other.
  EXPECT_NE((*entries)[0].icon_id, (*entries)[1].icon_id);
  // Follow the entry's id to the pixels, the way a loader gets from a group to an icon.
  const auto* first = FindCompiled(result, kResourceTypeIcon, (*entries)[0].icon_id);
  ASSERT_NE(first, nullptr);
  auto icon = winplat::ParseImageResource(first->data.data(), first->data.size());
  ASSERT_TRUE(icon);
  // A transparent pixel is 0 in all four bytes, alpha included, while red is opaque: rows ".r" and
  // "r." give 0, red, red, 0.
  EXPECT_EQ(icon->argb, (std::vector<std::uint32_t>{0, 0xFFFF0000u, 0xFFFF0000u, 0}));
}

TEST(ResourceCompiler, ToolReportsFileAndLineAndWritesNothing) {
  // The process id in the prefix keeps test runs going on at the same time from using each other's
  // files.
  const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
  const std::string script = dir + "wrc_bad.wrc";
  const std::string output = dir + "wrc_bad.cpp";
  const std::string log = dir + "wrc_bad.log";
  // Remove a leftover from an earlier run, or the check that no output was written could fail for
  // the wrong reason.
  std::remove(output.c_str());
  {
    std::ofstream out(script);
    out << "string 1 \"ok\"\nmenu 2\n  item 3 \"x\"\n  wobble\nend\n";
  }
  // The quotes keep paths with spaces whole in the shell, and the tool's error stream goes to the
  // log.
  const std::string command = std::string(WRC_PATH) + " '" + script + "' '" + output + "' 2>'" + log + "'";
  const int status = std::system(command.c_str());
  // std::system gives a raw wait status, so it is only compared with zero here.
  EXPECT_NE(status, 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The whole log is compared: one diagnostic in the file:line: error: form, and nothing else.
  EXPECT_EQ(text.str(), script + ":4: error: unknown menu statement 'wobble'\n");
  EXPECT_FALSE(std::ifstream(output).good());
  std::remove(script.c_str());
  std::remove(log.c_str());

  // Called without arguments the tool must fail, but asking for help counts as success.
  EXPECT_NE(std::system((std::string(WRC_PATH) + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(std::system((std::string(WRC_PATH) + " --help >/dev/null").c_str()), 0);
}

}  // namespace
