// A registry file of its own for each test, in a fresh temporary directory.
#pragma once

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_temp = std::make_unique<recvdev_test::TempDir>();
    m_dir = m_temp->Dir();
    m_file = m_dir / "registry.reg";
    ::setenv("RECVDEV_REGISTRY", m_file.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("RECVDEV_REGISTRY");
    m_temp.reset();
  }

  std::string ReadText() const { return ReadText(m_file); }
  static std::string ReadText(const std::filesystem::path& path) { return recvdev_test::ReadAll(path); }
  void WriteText(const std::string& text) const { WriteText(m_file, text); }
  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    recvdev_test::WriteAll(path, text);
  }

  std::unique_ptr<recvdev_test::TempDir> m_temp;
  std::filesystem::path m_dir;
  std::filesystem::path m_file;
};
