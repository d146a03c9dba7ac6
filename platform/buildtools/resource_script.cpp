// Parser of resource scripts and generator of the C++ source that registers their resources.
#include "resource_script.h"

#include <winplat/resource.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace winplat::rc {
namespace {

struct Token {
  enum Kind { Word, String } kind;
  std::string text;
};

struct Line {
  int number = 0;
  std::string raw;
  std::vector<Token> tokens;
};

// Thrown inside the compiler only; CompileScript turns it into a result.
struct ScriptError {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, const std::string& message) { throw ScriptError{line, message}; }

std::vector<Token> Tokenize(const std::string& raw, int line_number) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < raw.size() && raw[i + 1] == '/') {
      break;
    } else if (c == '|') {
      ++i;  // flag separator, same as a blank
    } else if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < raw.size()) {
        char d = raw[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (i >= raw.size()) break;
          const char e = raw[i++];
          switch (e) {
            case 'n': d = '\n'; break;
            case 't': d = '\t'; break;
            case 'r': d = '\r'; break;
            case '\\': d = '\\'; break;
            case '"': d = '"'; break;
            default: Fail(line_number, std::string("unknown escape \\") + e + " in string");
          }
        }
        s.push_back(d);
      }
      if (!closed) Fail(line_number, "unterminated string");
      tokens.push_back({Token::String, s});
    } else {
      std::string w;
      while (i < raw.size() && !std::isspace(static_cast<unsigned char>(raw[i])) && raw[i] != '"' &&
             raw[i] != '|' && !(raw[i] == '/' && i + 1 < raw.size() && raw[i + 1] == '/'))
        w.push_back(raw[i++]);
      tokens.push_back({Token::Word, w});
    }
  }
  return tokens;
}

bool ParseInteger(const std::string& s, long long& value) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    pos = 1;
  }
  int base = 10;
  if (s.size() > pos + 2 && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= s.size()) return false;
  long long v = 0;
  for (; pos < s.size(); ++pos) {
    const int d = std::isdigit(static_cast<unsigned char>(s[pos])) ? s[pos] - '0'
                  : (base == 16 && std::isxdigit(static_cast<unsigned char>(s[pos])))
                      ? std::tolower(static_cast<unsigned char>(s[pos])) - 'a' + 10
                      : -1;
    if (d < 0) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL) return false;
  }
  value = negative ? -v : v;
  return true;
}

const std::map<std::string, DWORD>& StyleNames() {
  static const std::map<std::string, DWORD> names = {
      {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000u}, {"WS_CHILD", 0x40000000u},
      {"WS_MINIMIZE", 0x20000000u}, {"WS_VISIBLE", 0x10000000u}, {"WS_DISABLED", 0x08000000u},
      {"WS_CLIPSIBLINGS", 0x04000000u}, {"WS_CLIPCHILDREN", 0x02000000u}, {"WS_MAXIMIZE", 0x01000000u},
      {"WS_CAPTION", 0x00C00000u}, {"WS_BORDER", 0x00800000u}, {"WS_DLGFRAME", 0x00400000u},
      {"WS_VSCROLL", 0x00200000u}, {"WS_HSCROLL", 0x00100000u}, {"WS_SYSMENU", 0x00080000u},
      {"WS_THICKFRAME", 0x00040000u}, {"WS_GROUP", 0x00020000u}, {"WS_TABSTOP", 0x00010000u},
      {"WS_MINIMIZEBOX", 0x00020000u}, {"WS_MAXIMIZEBOX", 0x00010000u},
      {"WS_OVERLAPPEDWINDOW", 0x00CF0000u},
      {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_TOPMOST", 0x8}, {"WS_EX_TRANSPARENT", 0x20},
      {"WS_EX_TOOLWINDOW", 0x80}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
      {"WS_EX_CONTEXTHELP", 0x400}, {"WS_EX_STATICEDGE", 0x20000},
      {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
      {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100},
      {"DS_SETFOREGROUND", 0x200}, {"DS_CENTER", 0x800}, {"DS_CONTEXTHELP", 0x2000},
      {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3},
      {"SS_BLACKRECT", 0x4}, {"SS_GRAYRECT", 0x5}, {"SS_WHITERECT", 0x6}, {"SS_BLACKFRAME", 0x7},
      {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_BITMAP", 0xE}, {"SS_ETCHEDHORZ", 0x10},
      {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200},
      {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000},
      {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2},
      {"BS_AUTOCHECKBOX", 0x3}, {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6},
      {"BS_GROUPBOX", 0x7}, {"BS_AUTORADIOBUTTON", 0x9}, {"BS_LEFTTEXT", 0x20},
      {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4},
      {"ES_UPPERCASE", 0x8}, {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40},
      {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100}, {"ES_READONLY", 0x800}, {"ES_NUMBER", 0x2000},
      {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3}, {"CBS_AUTOHSCROLL", 0x40},
      {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200},
      {"TBS_AUTOTICKS", 0x1}, {"TBS_VERT", 0x2}, {"TBS_HORZ", 0x0}, {"TBS_TOP", 0x4},
      {"TBS_BOTTOM", 0x0}, {"TBS_LEFT", 0x4}, {"TBS_RIGHT", 0x0}, {"TBS_BOTH", 0x8},
      {"TBS_NOTICKS", 0x10}, {"TBS_ENABLESELRANGE", 0x20},
  };
  return names;
}

const std::map<std::string, std::uint32_t>& ColourNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"black", 0x000000}, {"maroon", 0x800000}, {"green", 0x008000}, {"olive", 0x808000},
      {"navy", 0x000080}, {"purple", 0x800080}, {"teal", 0x008080}, {"silver", 0xC0C0C0},
      {"gray", 0x808080}, {"grey", 0x808080}, {"red", 0xFF0000}, {"lime", 0x00FF00},
      {"yellow", 0xFFFF00}, {"blue", 0x0000FF}, {"fuchsia", 0xFF00FF}, {"magenta", 0xFF00FF},
      {"aqua", 0x00FFFF}, {"cyan", 0x00FFFF}, {"white", 0xFFFFFF},
  };
  return names;
}

class Compiler {
 public:
  explicit Compiler(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
      ++number;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      m_lines.push_back({number, raw, Tokenize(raw, number)});
    }
  }

  std::vector<CompiledResource> Run() {
    while (m_pos < m_lines.size()) {
      const Line& line = m_lines[m_pos++];
      if (line.tokens.empty()) continue;
      const std::string& keyword = Keyword(line, 0);
      if (keyword == "string") {
        Expect(line, 3);
        AddString(line, Id(line, 1), Text(line, 2));
      } else if (keyword == "stringtable") {
        Expect(line, 1);
        StringTable();
      } else if (keyword == "dialog") {
        Dialog(line);
      } else if (keyword == "menu") {
        Expect(line, 2);
        Menu(line);
      } else if (keyword == "icon") {
        Expect(line, 2);
        Picture(line, true);
      } else if (keyword == "bitmap") {
        Expect(line, 2);
        Picture(line, false);
      } else {
        Fail(line.number, "unknown statement '" + keyword + "'");
      }
    }
    EmitStrings();
    return std::move(m_out);
  }

 private:
  const std::string& Keyword(const Line& line, std::size_t i) {
    if (i >= line.tokens.size() || line.tokens[i].kind != Token::Word)
      Fail(line.number, "expected a keyword");
    return line.tokens[i].text;
  }
  void Expect(const Line& line, std::size_t count) {
    if (line.tokens.size() != count)
      Fail(line.number, "'" + line.tokens[0].text + "' takes " + std::to_string(count - 1) + " argument(s)");
  }
  long long Number(const Line& line, std::size_t i, long long min, long long max, const char* what) {
    long long v = 0;
    if (i >= line.tokens.size() || line.tokens[i].kind != Token::Word || !ParseInteger(line.tokens[i].text, v))
      Fail(line.number, std::string("expected a number for ") + what);
    if (v < min || v > max)
      Fail(line.number, std::string(what) + " " + line.tokens[i].text + " is out of range " +
                            std::to_string(min) + ".." + std::to_string(max));
    return v;
  }
  WORD Id(const Line& line, std::size_t i) { return static_cast<WORD>(Number(line, i, 0, 0xFFFF, "id")); }
  short Coordinate(const Line& line, std::size_t i) {
    return static_cast<short>(Number(line, i, -32768, 32767, "coordinate"));
  }
  std::string Text(const Line& line, std::size_t i) {
    if (i >= line.tokens.size() || line.tokens[i].kind != Token::String)
      Fail(line.number, "expected a quoted string");
    if (line.tokens[i].text.size() > 0xFFFF) Fail(line.number, "string too long");
    return line.tokens[i].text;
  }
  // Flags from token `i` on: names or numbers, "NOT x" clears x.
  DWORD Flags(const Line& line, std::size_t i, DWORD initial) {
    DWORD value = initial;
    for (; i < line.tokens.size(); ++i) {
      bool clear = false;
      if (line.tokens[i].kind == Token::Word && line.tokens[i].text == "NOT") {
        clear = true;
        if (++i >= line.tokens.size()) Fail(line.number, "NOT needs a flag");
      }
      const Token& t = line.tokens[i];
      if (t.kind != Token::Word) Fail(line.number, "expected a style flag");
      DWORD bits = 0;
      long long n = 0;
      if (ParseInteger(t.text, n) && n >= 0) {
        bits = static_cast<DWORD>(n);
      } else {
        auto it = StyleNames().find(t.text);
        if (it == StyleNames().end()) Fail(line.number, "unknown style flag '" + t.text + "'");
        bits = it->second;
      }
      value = clear ? (value & ~bits) : (value | bits);
    }
    return value;
  }
  const Line& NextLine(const Line& opener) {
    while (m_pos < m_lines.size()) {
      const Line& line = m_lines[m_pos++];
      if (!line.tokens.empty()) return line;
    }
    Fail(opener.number, "'" + opener.tokens[0].text + "' has no matching 'end'");
  }
  void Claim(int line, WORD type, WORD id, const char* what) {
    if (!m_ids.insert({type, id}).second) Fail(line, std::string("duplicate ") + what + " id " + std::to_string(id));
  }
  void Add(WORD type, WORD id, std::vector<BYTE> data) { m_out.push_back({type, id, std::move(data)}); }

  void AddString(const Line& line, WORD id, const std::string& text) {
    if (!m_strings.emplace(id, text).second) Fail(line.number, "duplicate string id " + std::to_string(id));
  }
  void StringTable() {
    const Line& opener = m_lines[m_pos - 1];
    for (;;) {
      const Line& line = NextLine(opener);
      if (line.tokens[0].kind == Token::Word && line.tokens[0].text == "end") {
        Expect(line, 1);
        return;
      }
      Expect(line, 2);
      AddString(line, Id(line, 0), Text(line, 1));
    }
  }
  void EmitStrings() {
    std::map<WORD, std::vector<const std::string*>> bundles;
    for (const auto& [id, text] : m_strings) {
      auto& bundle = bundles[static_cast<WORD>(id / kStringsPerBundle + 1)];
      bundle.resize(kStringsPerBundle, nullptr);
      bundle[id % kStringsPerBundle] = &text;
    }
    for (const auto& [bundle_id, strings] : bundles) {
      std::vector<BYTE> data;
      for (const std::string* s : strings) {
        const std::size_t n = s ? s->size() : 0;
        data.push_back(static_cast<BYTE>(n & 0xFF));
        data.push_back(static_cast<BYTE>(n >> 8));
        if (s) data.insert(data.end(), s->begin(), s->end());
      }
      Add(kResourceTypeString, bundle_id, std::move(data));
    }
  }

  void Dialog(const Line& opener) {
    Expect(opener, 6);
    const WORD id = Id(opener, 1);
    Claim(opener.number, kResourceTypeDialog, id, "dialog");
    DialogTemplate d;
    d.x = Coordinate(opener, 2);
    d.y = Coordinate(opener, 3);
    d.cx = Coordinate(opener, 4);
    d.cy = Coordinate(opener, 5);
    for (;;) {
      const Line& line = NextLine(opener);
      const std::string& k = Keyword(line, 0);
      if (k == "end") {
        Expect(line, 1);
        break;
      } else if (k == "caption") {
        Expect(line, 2);
        d.caption = Text(line, 1);
      } else if (k == "font") {
        Expect(line, 3);
        d.font_size = static_cast<WORD>(Number(line, 1, 1, 72, "font size"));
        d.font_name = Text(line, 2);
      } else if (k == "style") {
        d.style = Flags(line, 1, 0);
      } else if (k == "exstyle") {
        d.ex_style = Flags(line, 1, 0);
      } else if (k == "control") {
        d.controls.push_back(Control(line));
      } else {
        Fail(line.number, "unknown dialog statement '" + k + "'");
      }
    }
    if (d.controls.size() > 0xFFFF) Fail(opener.number, "too many controls");
    Add(kResourceTypeDialog, id, EncodeDialogTemplate(d));
  }
  DialogControl Control(const Line& line) {
    if (line.tokens.size() < 8) Fail(line.number, "control needs id, class, text, x, y, cx and cy");
    DialogControl c;
    c.id = static_cast<int>(Number(line, 1, -1, 0xFFFF, "control id"));
    c.class_name = Text(line, 2);
    if (c.class_name.empty()) Fail(line.number, "empty control class");
    const Token& text = line.tokens[3];
    if (text.kind == Token::String) {
      c.text = text.text;
    } else if (text.text.size() > 1 && text.text[0] == '#') {
      long long v = 0;
      if (!ParseInteger(text.text.substr(1), v) || v < 1 || v > 0xFFFF)
        Fail(line.number, "bad resource reference '" + text.text + "'");
      c.resource_id = static_cast<WORD>(v);
    } else {
      Fail(line.number, "control text must be a quoted string or #id");
    }
    c.x = Coordinate(line, 4);
    c.y = Coordinate(line, 5);
    c.cx = Coordinate(line, 6);
    c.cy = Coordinate(line, 7);
    c.style = Flags(line, 8, StyleNames().at("WS_CHILD") | StyleNames().at("WS_VISIBLE"));
    return c;
  }

  void Menu(const Line& opener) {
    const WORD id = Id(opener, 1);
    Claim(opener.number, kResourceTypeMenu, id, "menu");
    MenuTemplate menu;
    MenuItems(opener, menu.items, 1);
    Add(kResourceTypeMenu, id, EncodeMenuTemplate(menu));
  }
  void MenuItems(const Line& opener, std::vector<MenuItem>& items, int depth) {
    if (depth > kMaxMenuDepth) Fail(opener.number, "popups nest too deep");
    for (;;) {
      const Line& line = NextLine(opener);
      const std::string& k = Keyword(line, 0);
      if (k == "end") {
        Expect(line, 1);
        return;
      }
      MenuItem item;
      if (k == "item") {
        if (line.tokens.size() < 3) Fail(line.number, "item needs an id and a text");
        item.id = Id(line, 1);
        item.text = Text(line, 2);
        for (std::size_t i = 3; i < line.tokens.size(); ++i) {
          const std::string& f = Keyword(line, i);
          if (f == "GRAYED") item.flags |= kMenuItemGrayed;
          else if (f == "CHECKED") item.flags |= kMenuItemChecked;
          else Fail(line.number, "unknown menu item flag '" + f + "'");
        }
      } else if (k == "separator") {
        Expect(line, 1);
        item.kind = MenuItemKind::Separator;
      } else if (k == "popup") {
        Expect(line, 2);
        item.kind = MenuItemKind::Popup;
        item.text = Text(line, 1);
        MenuItems(line, item.items, depth + 1);
      } else {
        Fail(line.number, "unknown menu statement '" + k + "'");
      }
      items.push_back(std::move(item));
    }
  }

  // Palette value: 0xAARRGGBB.
  std::uint32_t Colour(const Line& line, const std::string& word, bool allow_transparent) {
    if (word == "transparent") {
      if (!allow_transparent) Fail(line.number, "bitmaps have no transparent colour");
      return 0;
    }
    auto it = ColourNames().find(word);
    if (it != ColourNames().end()) return 0xFF000000u | it->second;
    std::string hex;
    if (word.size() == 7 && word[0] == '#') hex = word.substr(1);
    if (word.size() == 8 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) hex = word.substr(2);
    long long v = 0;
    if (hex.size() == 6 && ParseInteger("0x" + hex, v)) return 0xFF000000u | static_cast<std::uint32_t>(v);
    Fail(line.number, "unknown colour '" + word + "'");
  }
  void Picture(const Line& opener, bool icon) {
    const WORD id = Id(opener, 1);
    Claim(opener.number, icon ? kResourceTypeGroupIcon : kResourceTypeBitmap, id, icon ? "icon" : "bitmap");
    std::map<char, std::uint32_t> palette;
    std::vector<ImageResource> images;
    for (;;) {
      const Line& line = NextLine(opener);
      const std::string& k = Keyword(line, 0);
      if (k == "end") {
        Expect(line, 1);
        break;
      } else if (k == "colour" || k == "color") {
        Expect(line, 3);
        const std::string& ch = line.tokens[1].text;
        if (line.tokens[1].kind != Token::Word || ch.size() != 1)
          Fail(line.number, "a palette entry is one character");
        if (!palette.emplace(ch[0], Colour(line, Keyword(line, 2), icon)).second)
          Fail(line.number, std::string("palette character '") + ch + "' defined twice");
      } else if (k == "image") {
        Expect(line, 1);
        images.push_back(Image(line, palette));
        for (std::size_t i = 0; i + 1 < images.size(); ++i)
          if (images[i].width == images.back().width && images[i].height == images.back().height)
            Fail(line.number, "two images of the same size");
      } else {
        Fail(line.number, std::string("unknown ") + (icon ? "icon" : "bitmap") + " statement '" + k + "'");
      }
    }
    if (images.empty()) Fail(opener.number, "no image");
    if (!icon) {
      if (images.size() != 1) Fail(opener.number, "a bitmap has exactly one image");
      Add(kResourceTypeBitmap, id, EncodeImageResource(images[0]));
      return;
    }
    std::vector<IconGroupEntry> group;
    for (const ImageResource& image : images) {
      const WORD icon_id = ++m_next_icon_id;
      group.push_back({image.width, image.height, icon_id});
      Add(kResourceTypeIcon, icon_id, EncodeImageResource(image));
    }
    Add(kResourceTypeGroupIcon, id, EncodeIconGroup(group));
  }
  ImageResource Image(const Line& opener, const std::map<char, std::uint32_t>& palette) {
    ImageResource image;
    for (;;) {
      if (m_pos >= m_lines.size()) Fail(opener.number, "'image' has no matching 'end'");
      const Line& line = m_lines[m_pos++];
      std::string row = line.raw;
      const std::size_t first = row.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      row = row.substr(first, row.find_last_not_of(" \t") - first + 1);
      if (row == "end") break;
      if (image.width == 0) {
        image.width = static_cast<int>(row.size());
        if (image.width > kMaxImageSide) Fail(line.number, "row wider than " + std::to_string(kMaxImageSide));
      } else if (static_cast<int>(row.size()) != image.width) {
        Fail(line.number, "row is " + std::to_string(row.size()) + " pixels wide, expected " +
                              std::to_string(image.width));
      }
      for (char ch : row) {
        auto it = palette.find(ch);
        if (it == palette.end()) Fail(line.number, std::string("character '") + ch + "' is not in the palette");
        image.argb.push_back(it->second);
      }
      if (++image.height > kMaxImageSide) Fail(line.number, "more than " + std::to_string(kMaxImageSide) + " rows");
    }
    if (image.height == 0) Fail(opener.number, "empty image");
    return image;
  }

  std::vector<Line> m_lines;
  std::size_t m_pos = 0;
  std::vector<CompiledResource> m_out;
  std::map<WORD, std::string> m_strings;
  std::set<std::pair<WORD, WORD>> m_ids;
  WORD m_next_icon_id = 0;
};

}  // namespace

CompileResult CompileScript(const std::string& text) {
  CompileResult result;
  try {
    result.resources = Compiler(text).Run();
    result.ok = true;
  } catch (const ScriptError& e) {
    result.error_line = e.line;
    result.error = e.message;
  }
  return result;
}

std::string GenerateSource(const std::vector<CompiledResource>& resources, const std::string& source_name) {
  std::ostringstream out;
  out << "// Resources compiled from " << source_name << "; generated by the build, do not edit.\n"
      << "#include <winplat/resource.h>\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < resources.size(); ++i) {
    out << "const BYTE kData" << i << "[] = {";
    const auto& data = resources[i].data;
    for (std::size_t j = 0; j < data.size(); ++j) {
      if (j % 16 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(data[j]) << ',';
    }
    out << "\n};\n";
  }
  out << "\nconst winplat::ResourceEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < resources.size(); ++i) {
    out << "    {" << resources[i].type << ", " << resources[i].id << ", kData" << i << ", sizeof(kData" << i
        << ")},\n";
  }
  if (resources.empty()) out << "    {0, 0, nullptr, 0},\n";
  out << "};\n\nconst winplat::ResourceTableRegistration kRegistration(kEntries, " << resources.size()
      << ");\n\n}  // namespace\n";
  return out.str();
}

}  // namespace winplat::rc
