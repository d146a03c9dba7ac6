// Replays the fuzz corpus and seeded mutations of it through the registry text round trip.
#include "registry_round_trip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::vector<std::string> Corpus() {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(REGISTRY_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

TEST(RegistryCorpus, EveryInputRoundTrips) {
  const std::vector<std::string> corpus = Corpus();
  ASSERT_FALSE(corpus.empty());
  for (const std::string& text : corpus) EXPECT_EQ(CheckRegistryRoundTrip(text), "") << text;
}

// Small edits with the format's own punctuation reach the reader's corners
// without a fuzzing engine; the seed keeps the run the same every time.
TEST(RegistryCorpus, MutatedInputsRoundTrip) {
  const std::vector<std::string> corpus = Corpus();
  const char kPieces[] = "[]\\\"=@-:,;\n\r\t (hex)dword:0aF";
  std::mt19937 random(20261222);
  for (int round = 0; round < 4000; ++round) {
    std::string text = corpus[random() % corpus.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text.insert(at, 1, kPieces[random() % (sizeof(kPieces) - 1)]); break;
        case 1: text.erase(at, 1 + random() % 3); break;
        default: text[at] = static_cast<char>(random() % 256); break;
      }
    }
    const std::string problem = CheckRegistryRoundTrip(text);
    ASSERT_EQ(problem, "") << "input:\n" << text;
  }
}

}  // namespace
