// The state of each control kind, free of windows: what the control window procedures drive.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winplat::controls {

// A button's check state; push buttons and group boxes keep none.
enum class ButtonKind { Push, DefaultPush, CheckBox, AutoCheckBox, ThreeState, AutoThreeState, Radio,
                        AutoRadio, GroupBox };

ButtonKind ButtonKindFromStyle(DWORD style);

class ButtonModel {
 public:
  explicit ButtonModel(ButtonKind kind) : m_kind(kind) {}
  ButtonKind Kind() const { return m_kind; }
  bool IsCheckable() const;
  // The click's effect on the check state: auto kinds advance it.
  void OnClick();
  WPARAM Check() const { return m_check; }
  // Values above the kind's range are refused (two-state boxes take 0 and 1).
  void SetCheck(WPARAM check);
  bool Pushed() const { return m_pushed; }
  void SetPushed(bool pushed) { m_pushed = pushed; }

 private:
  ButtonKind m_kind;
  WPARAM m_check = 0;
  bool m_pushed = false;
};

enum class EditInput { DigitsOnly, AnyText };

class EditModel {
 public:
  // 30000 chars, the original's default for a single-line edit.
  static constexpr std::size_t kDefaultLimit = 30000;
  static constexpr std::size_t kMaxLimit = 0x7FFFFFFE;

  explicit EditModel(EditInput input) : m_input(input) {}
  const std::string& Text() const { return m_text; }
  void SetText(std::string text) { m_text = std::move(text); }
  // 0 lifts the limit to the maximum. Text already longer stays as it is.
  void SetLimit(std::size_t limit) { m_limit = limit == 0 ? kMaxLimit : limit; }
  std::size_t Limit() const { return m_limit; }
  void SetInput(EditInput input) { m_input = input; }

  enum class TypeResult { Taken, RefusedNotDigit, RefusedFull, Erased, Ignored };
  // One typed character: appended at the end (the caret stays there),
  // backspace (8) erases the last one, other control characters are ignored.
  TypeResult Type(char c);

 private:
  EditInput m_input;
  std::string m_text;
  std::size_t m_limit = kDefaultLimit;
};

enum class ListOrder { Sorted, AsAdded };

class ComboModel {
 public:
  explicit ComboModel(ListOrder order) : m_order(order) {}

  int Count() const { return static_cast<int>(m_items.size()); }
  // The index the item went to; sorted lists keep letter-case-blind order
  // and put an equal item after the ones already there.
  int Add(std::string text);
  // At `index`, or at the end for -1; -1 when the index is past the end.
  int Insert(int index, std::string text);
  // The remaining count, or -1 for a bad index.
  int Delete(int index);
  void Reset();
  const std::string* Item(int index) const;
  bool SetItemData(int index, LPARAM data);
  const LPARAM* ItemData(int index) const;

  int Selection() const { return m_selection; }
  // -1 or an index out of range clears the selection and returns false.
  bool Select(int index);

  enum class Match { Exact, Prefix };
  // Letter case is ignored. `start` -1 searches from the top; otherwise the
  // search begins after `start` and wraps around. -1 when nothing matches.
  int Find(int start, const std::string& text, Match match) const;

 private:
  struct Entry {
    std::string text;
    LPARAM data = 0;
  };
  ListOrder m_order;
  std::vector<Entry> m_items;
  int m_selection = -1;
};

class TrackbarModel {
 public:
  int Min() const { return m_min; }
  int Max() const { return m_max; }
  int Position() const { return m_position; }
  // Ranges are kept as given (min above max is allowed, as the original);
  // the position is clamped into them.
  void SetRange(int min, int max);
  void SetMin(int min) { SetRange(min, m_max); }
  void SetMax(int max) { SetRange(m_min, max); }
  void SetPosition(int position) { m_position = Clamp(position); }
  int Clamp(int position) const;
  // Returns the previous value.
  int SetPageSize(int size);
  int SetLineSize(int size);
  int PageSize() const { return m_page_size; }
  int LineSize() const { return m_line_size; }
  void SetTicFrequency(int frequency) { m_tic_frequency = frequency < 1 ? 1 : frequency; }
  int TicFrequency() const { return m_tic_frequency; }

 private:
  int m_min = 0;
  int m_max = 100;
  int m_position = 0;
  int m_page_size = 20;
  bool m_page_size_set = false;
  int m_line_size = 1;
  int m_tic_frequency = 1;
};

// Letter-case-blind comparison of two texts, as list boxes order them.
int CompareNoCase(const std::string& a, const std::string& b);

}  // namespace winplat::controls
