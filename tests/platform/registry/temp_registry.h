// A registry file of its own for each test, in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Points RECVDEV_REGISTRY at a file in the new directory for the length of one test. The variable
// belongs to the whole process, so tests sharing a process must run one after another.
class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "regtest.XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    // Only the path is set; no file exists until something writes one.
    m_file = m_dir / "registry.reg";
    ::setenv("RECVDEV_REGISTRY", m_file.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("RECVDEV_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  std::string ReadText() const { return ReadText(m_file); }
  // A file that can't be opened reads as an empty string.
  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void WriteText(const std::string& text) const { WriteText(m_file, text); }
  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_file;
};
