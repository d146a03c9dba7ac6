// Fifo: first in, first out across its compaction, removal in the middle and by predicate.
#include <winplat/fifo.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

// The same random operations on a Fifo and on a deque give the same contents throughout.
TEST(Fifo, BehavesAsADequeUsedAsAQueue) {
  winplat::Fifo<int> fifo;
  std::deque<int> model;
  std::mt19937 rng(7);
  // The step number is also the value pushed, so the queued values are distinct and increasing,
  // and a lost or reordered item shows up as a mismatch.
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 10;
    // Of the ten equally likely values, 0 to 4 push, 5 to 7 pop, 8 erases one item at a random
    // index and 9 erases by predicate. With an empty model, 5 to 8 change nothing, but the
    // comparisons below still run.
    if (op < 5) {
      fifo.push_back(step);
      model.push_back(step);
    } else if (op < 8 && !model.empty()) {
      ASSERT_EQ(fifo.front(), model.front()) << "step " << step;
      fifo.pop_front();
      model.pop_front();
    } else if (op == 8 && !model.empty()) {
      const std::size_t at = rng() % model.size();
      fifo.erase(fifo.begin() + static_cast<std::ptrdiff_t>(at));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 9) {
      fifo.erase_if([](int v) { return v % 7 == 0; });
      std::erase_if(model, [](int v) { return v % 7 == 0; });
    }
    ASSERT_EQ(fifo.size(), model.size()) << "step " << step;
    ASSERT_EQ(fifo.empty(), model.empty());
    ASSERT_TRUE(std::equal(fifo.begin(), fifo.end(), model.begin(), model.end())) << "step " << step;
  }
}

TEST(Fifo, PoppingReleasesWhatTheItemHeldAndAppendKeepsOrder) {
  winplat::Fifo<std::shared_ptr<int>> held;
  auto item = std::make_shared<int>(1);
  held.push_back(item);
  held.push_back(std::make_shared<int>(2));
  // The two owners are the local pointer and the copy in the queue, so the count can fall to 1
  // only if popping destroys the stored copy.
  ASSERT_EQ(item.use_count(), 2);
  held.pop_front();
  EXPECT_EQ(item.use_count(), 1) << "a popped item is gone at once, not at the next compaction";
  EXPECT_EQ(*held.front(), 2);

  winplat::Fifo<char> bytes;
  const std::vector<char> first{'a', 'b', 'c'};
  bytes.append(first.begin(), first.end());
  bytes.pop_front();
  bytes.append(first.begin(), first.begin() + 1);
  // Popping 'a' leaves "bc", and appending the first element again puts a new 'a' at the back.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bca");
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
