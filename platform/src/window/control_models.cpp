// The state of each control kind: buttons, edits, drop-down lists and trackbars.
#include "window/control_models.h"

#include <winplat/controls.h>

#include <algorithm>
#include <cctype>

namespace winplat::controls {

// Holds the state rules of the controls as plain data changes, with no drawing, messages or
// locking here. A button's kind decides what a click or an explicit check may do, and an edit
// reports why it took or refused a character. The list keeps its selection on the same entry while
// others are added or removed around it, using -1 for none. The trackbar pulls its position back
// into range when the range changes.
ButtonKind ButtonKindFromStyle(DWORD style) {
  switch (style & BS_TYPEMASK) {
    case BS_DEFPUSHBUTTON: return ButtonKind::DefaultPush;
    case BS_CHECKBOX: return ButtonKind::CheckBox;
    case BS_AUTOCHECKBOX: return ButtonKind::AutoCheckBox;
    case BS_3STATE: return ButtonKind::ThreeState;
    case BS_AUTO3STATE: return ButtonKind::AutoThreeState;
    case BS_RADIOBUTTON: return ButtonKind::Radio;
    case BS_AUTORADIOBUTTON: return ButtonKind::AutoRadio;
    case BS_GROUPBOX: return ButtonKind::GroupBox;
    default: return ButtonKind::Push;
  }
}

bool ButtonModel::IsCheckable() const {
  return m_kind != ButtonKind::Push && m_kind != ButtonKind::DefaultPush && m_kind != ButtonKind::GroupBox;
}

// Only the automatic kinds change themselves; the others keep their state until SetCheck.
// AutoThreeState cycles 0, 1, 2, 0, and a second click on an AutoRadio leaves it checked. Other
// radio buttons are not touched here.
void ButtonModel::OnClick() {
  switch (m_kind) {
    case ButtonKind::AutoCheckBox: m_check = m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    case ButtonKind::AutoThreeState: m_check = (m_check + 1) % 3; break;
    case ButtonKind::AutoRadio: m_check = BST_CHECKED; break;
    default: break;
  }
}

void ButtonModel::SetCheck(WPARAM check) {
  if (!IsCheckable()) return;
  const bool three_state = m_kind == ButtonKind::ThreeState || m_kind == ButtonKind::AutoThreeState;
  // WPARAM is unsigned, so this one test bounds the value. An invalid state is ignored and the old
  // one stays.
  if (check > (three_state ? BST_INDETERMINATE : BST_CHECKED)) return;
  m_check = check;
}

EditModel::TypeResult EditModel::Type(char c) {
  // Backspace is itself below 0x20, so it must be handled before the control-character test.
  if (c == '\b') {
    if (m_text.empty()) return TypeResult::Ignored;
    m_text.pop_back();
    return TypeResult::Erased;
  }
  // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
  // where char is signed.
  if (static_cast<unsigned char>(c) < 0x20) return TypeResult::Ignored;
  if (m_input == EditInput::DigitsOnly && !std::isdigit(static_cast<unsigned char>(c))) {
    return TypeResult::RefusedNotDigit;
  }
  // Tested last, so a letter typed into a full digits-only edit reports RefusedNotDigit, not
  // RefusedFull.
  if (m_text.size() >= m_limit) return TypeResult::RefusedFull;
  m_text.push_back(c);
  return TypeResult::Taken;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With a common prefix the shorter string sorts first: "ab" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int ComboModel::Add(std::string text) {
  std::size_t at = m_items.size();
  if (m_order == ListOrder::Sorted) {
    // upper_bound places a new entry after those that compare equal, so equal texts keep the order
    // they were added in.
    auto it = std::upper_bound(m_items.begin(), m_items.end(), text, [](const std::string& t, const Entry& e) {
      return CompareNoCase(t, e.text) < 0;
    });
    at = static_cast<std::size_t>(it - m_items.begin());
  }
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), Entry{std::move(text), 0});
  // With "apple" and "Pear" sorted and 1 selected, adding "banana" at 1 moves the selection to 2,
  // still "Pear". A selection of -1 never shifts, as `at` is at least 0.
  if (m_selection >= static_cast<int>(at)) ++m_selection;
  return static_cast<int>(at);
}

int ComboModel::Insert(int index, std::string text) {
  if (index < -1 || index > Count()) return -1;
  // -1 appends. The position is used as given, whatever m_order says.
  const int at = index == -1 ? Count() : index;
  m_items.insert(m_items.begin() + at, Entry{std::move(text), 0});
  if (m_selection >= at) ++m_selection;
  return at;
}

int ComboModel::Delete(int index) {
  if (index < 0 || index >= Count()) return -1;
  m_items.erase(m_items.begin() + index);
  if (m_selection == index) {
    m_selection = -1;
  } else if (m_selection > index) {
    --m_selection;
  }
  // The result is the number left, so deleting the last entry returns 0 and only -1 means failure.
  return Count();
}

void ComboModel::Reset() {
  m_items.clear();
  m_selection = -1;
}

const std::string* ComboModel::Item(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  // Points into m_items, so adding or removing entries can invalidate it.
  return &m_items[static_cast<std::size_t>(index)].text;
}

bool ComboModel::SetItemData(int index, LPARAM data) {
  if (index < 0 || index >= Count()) return false;
  m_items[static_cast<std::size_t>(index)].data = data;
  return true;
}

const LPARAM* ComboModel::ItemData(int index) const {
  // Null means a bad index, which stays distinct from stored data of 0.
  if (index < 0 || index >= Count()) return nullptr;
  return &m_items[static_cast<std::size_t>(index)].data;
}

bool ComboModel::Select(int index) {
  if (index < 0 || index >= Count()) {
    // A bad index also clears the selection, so passing -1 deselects and still returns false.
    m_selection = -1;
    return false;
  }
  m_selection = index;
  return true;
}

int ComboModel::Find(int start, const std::string& text, Match match) const {
  const int count = Count();
  if (count == 0) return -1;
  // The search begins after `start` and wraps, testing `start` itself last: with four items and
  // start 2 the order is 3, 0, 1, 2.
  const int first = (start < 0 || start >= count) ? 0 : start + 1;
  for (int step = 0; step < count; ++step) {
    const int i = (first + step) % count;
    const std::string& item = m_items[static_cast<std::size_t>(i)].text;
    if (match == Match::Exact) {
      if (CompareNoCase(item, text) == 0) return i;
    } else if (item.size() >= text.size() && CompareNoCase(item.substr(0, text.size()), text) == 0) {
      return i;
    }
  }
  return -1;
}

void TrackbarModel::SetRange(int min, int max) {
  m_min = min;
  m_max = max;
  // Until SetPageSize is called, the page follows the range: 0 to 100 gives 20, and 0 to 3 gives 1
  // rather than 0.
  if (!m_page_size_set) m_page_size = std::max(1, (m_max - m_min) / 5);
  m_position = Clamp(m_position);
}

int TrackbarModel::Clamp(int position) const {
  if (position < m_min) return m_min;
  // If the range is reversed, every position ends at m_min: with 10 to 5, both 7 and 12 give 10.
  if (position > m_max) return std::max(m_min, m_max);
  return position;
}

int TrackbarModel::SetPageSize(int size) {
  const int previous = m_page_size;
  m_page_size = size;
  // From here on SetRange leaves the page size alone.
  m_page_size_set = true;
  return previous;
}

int TrackbarModel::SetLineSize(int size) {
  const int previous = m_line_size;
  m_line_size = size;
  return previous;
}

}  // namespace winplat::controls
