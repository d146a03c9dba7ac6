// A first-in first-out queue that keeps its memory, for paths that allocate nothing once warmed up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace winplat {

// A vector with a read position. Unlike std::deque, which frees and allocates a block every
// few hundred bytes that pass through it, it only grows: the items still queued move to the
// front when the read position has passed half of them, so the memory is reused from then on.
template <typename T>
class Fifo {
 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  bool empty() const { return m_head == m_items.size(); }
  std::size_t size() const { return m_items.size() - m_head; }
  T& front() { return m_items[m_head]; }
  const T& front() const { return m_items[m_head]; }
  T& back() { return m_items.back(); }
  iterator begin() { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
  iterator end() { return m_items.end(); }
  const_iterator begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
  const_iterator end() const { return m_items.end(); }

  void push_back(T item) { m_items.push_back(std::move(item)); }
  template <typename It>
  void append(It first, It last) {
    m_items.insert(m_items.end(), first, last);
  }
  void pop_front() {
    m_items[m_head] = T{};  // what it holds goes now, as a deque's would
    if (++m_head == m_items.size()) {
      clear();
    } else if (m_head >= 64 && m_head * 2 >= m_items.size()) {
      m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
      m_head = 0;
    }
  }
  void pop_back() {
    m_items.pop_back();
    if (m_head == m_items.size()) clear();
  }
  // Removes one item; every iterator is invalid afterwards.
  void erase(iterator at) {
    if (at == begin()) {
      pop_front();
    } else {
      m_items.erase(at);
    }
  }
  template <typename Predicate>
  void erase_if(Predicate predicate) {
    m_items.erase(std::remove_if(begin(), end(), predicate), m_items.end());
    if (m_head == m_items.size()) clear();
  }
  void clear() {
    m_items.clear();
    m_head = 0;
  }

 private:
  std::vector<T> m_items;
  std::size_t m_head = 0;
};

}  // namespace winplat
