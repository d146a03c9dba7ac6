// The web desktop's address as programs and the environment give it: 127.0.0.1 only, and the --web option.
#include <winplat/host.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks the ways an address reaches the web desktop. ParseWebDesktopAddress judges the text
// alone, TakeWebDesktopOption turns a program argument into WINPLAT_HOST, and GetHost reads that
// variable to choose the host. The variable is state of the whole process, so the tests unset it
// after use, and those that obtain a host end with SetHost(nullptr).
TEST(WebAddress, OnlyLoopbackAddressesWithAPortAreTaken) {
  struct Case {
    const char* text;
    bool ok;
    int port;
  };
  // Empty text is accepted and gives port 0. In the refused rows the port is a filler that isn't
  // compared.
  const Case cases[] = {
      {"", true, 0},
      {"127.0.0.1:8080", true, 8080},
      {"127.0.0.1:0", true, 0},
      {"0.0.0.0:8080", false, 0},
      {"192.168.1.2:8080", false, 0},
      {"localhost:8080", false, 0},
      {"127.0.0.1", false, 0},
      {"127.0.0.1:65536", false, 0},
      {"127.0.0.1:-1", false, 0},
      {"127.0.0.1:80x", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    winplat::WebDesktopAddress address;
    std::string error;
    EXPECT_EQ(winplat::ParseWebDesktopAddress(c.text, address, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(address.host, "127.0.0.1");
      EXPECT_EQ(address.port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(WebAddress, TheWebOptionChoosesTheWebHostThroughTheEnvironment) {
  unsetenv("WINPLAT_HOST");
  std::string error;
  // Starting with "--web" isn't enough: the option has to end there or go on with "=".
  EXPECT_EQ(winplat::TakeWebDesktopOption("--webby", error), winplat::WebOption::NotIt);
  EXPECT_EQ(winplat::TakeWebDesktopOption("--jsonl", error), winplat::WebOption::NotIt);
  EXPECT_EQ(std::getenv("WINPLAT_HOST"), nullptr);
  EXPECT_EQ(winplat::TakeWebDesktopOption("--web=0.0.0.0:80", error), winplat::WebOption::Bad);
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  // A bad address must leave the environment as it was.
  EXPECT_EQ(std::getenv("WINPLAT_HOST"), nullptr);
  EXPECT_EQ(winplat::TakeWebDesktopOption("--web", error), winplat::WebOption::Taken);
  EXPECT_STREQ(std::getenv("WINPLAT_HOST"), "web");
  // Replaces the value set by the plain option and appends the address after "web:".
  EXPECT_EQ(winplat::TakeWebDesktopOption("--web=127.0.0.1:8123", error), winplat::WebOption::Taken);
  EXPECT_STREQ(std::getenv("WINPLAT_HOST"), "web:127.0.0.1:8123");
  unsetenv("WINPLAT_HOST");
}

// The process's first request for a host loads the web desktop from its
// library beside the layer (ctest runs each case in a process of its own).
TEST(WebAddress, WinplatHostWebInstallsTheWebDesktop) {
  setenv("WINPLAT_HOST", "web", 1);
  std::shared_ptr<winplat::Host> host = winplat::GetHost();
  unsetenv("WINPLAT_HOST");
  // The name is mangled but still contains the class name, so a search is enough.
  EXPECT_NE(std::string(typeid(*host).name()).find("WebDesktop"), std::string::npos) << typeid(*host).name();
  winplat::SetHost(nullptr);
}

TEST(WebAddress, AWebHostThatCannotStartLeavesTheDefaultHost) {
  setenv("WINPLAT_HOST", "web:0.0.0.0:80", 1);
  // Capturing has to start before GetHost, which writes the message while it falls back.
  testing::internal::CaptureStderr();
  std::shared_ptr<winplat::Host> host = winplat::GetHost();
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("WINPLAT_HOST");
  EXPECT_NE(dynamic_cast<winplat::DefaultHost*>(host.get()), nullptr);
  EXPECT_NE(said.find("127.0.0.1 only"), std::string::npos) << said;
  EXPECT_NE(said.find("default host"), std::string::npos) << said;
  winplat::SetHost(nullptr);
}

}  // namespace
