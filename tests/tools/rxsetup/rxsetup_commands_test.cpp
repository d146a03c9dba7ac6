// rxsetup's subcommands in-process: install finds the receiver on COM3, enumerate installs it through
// its port's node, list shows it, remove takes the node and its software key and nothing else, and a
// failed install leaves nothing behind.
#include "installer_bench.h"
#include "setup_commands.h"

#include <winplat/clock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A subcommand's standard output and error, captured in memory files.
struct Captured {
  int exit_code = -1;
  std::string out;
  std::string err;
};

template <typename Command>
Captured RunCommand(Command command) {
  Captured c;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const rxsetup::Output output{out, err};
  winplat::VirtualClock clock;
  clock.Run([&] { c.exit_code = command(output); });
  for (auto [file, text] : {std::pair{out, &c.out}, std::pair{err, &c.err}}) {
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    std::fclose(file);
  }
  return c;
}

class RxsetupCommands : public setup_test::InstallerBench {
 protected:
  void SetUp() override {
    // The class starts unregistered, as on a fresh machine: rxsetup registers it from the INF.
    RegisterReceiver();
  }
  static constexpr char kInf[] = RECEIVER_INF;
};

TEST_F(RxsetupCommands, InstallFindsTheReceiverOnCom3AndListAndRemoveSeeIt) {
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}, {3, kReceiverTarget}});
  const Captured install =
      RunCommand([](const rxsetup::Output& o) { return rxsetup::Install(kInf, rxsetup::Desktop::Nobody, o); });
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(install.out,
            "installed Root\\Wireless\\0000\nclass key: Wireless\\0000\nport: COM3\nsuspend setting: 1\n"
            "low power setting: 0\n");
  EXPECT_TRUE(m_host->MessageBoxes().empty());
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM3\"");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "LowPowerSetting"), "\"LowPowerSetting\"=hex:00,00");
  EXPECT_EQ(Text("System\\CurrentControlSet\\Services\\Class\\Wireless", "Installer"), "RXCLASS.DLL");

  const Captured json = RunCommand([](const rxsetup::Output& o) { return rxsetup::List(true, o); });
  EXPECT_EQ(json.out,
            "[{\"device\": \"Root\\\\Wireless\\\\0000\", \"description\": \"Corvane FLEX Receiver\", \"class_key\": "
            "\"Wireless\\\\0000\", \"port\": \"COM3\", \"suspend\": 1, \"low_power\": 0}]\n");

  // With nobody at the sheet it is closed with Cancel: the settings are shown and nothing is written.
  const std::string before = recvdev_test::ReadAll(m_registry.Dir() / "registry.reg");
  const Captured shown = RunCommand(
      [](const rxsetup::Output& o) { return rxsetup::Properties("Root\\Wireless\\0000", rxsetup::Desktop::Nobody, o); });
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "nothing applied\nport: COM3\nsuspend setting: 1\nlow power setting: 0\n");
  EXPECT_EQ(shown.err,
            "Corvane FLEX Receiver Properties: closed with Cancel (nobody at the desktop; --web shows it)\n");
  EXPECT_EQ(recvdev_test::ReadAll(m_registry.Dir() / "registry.reg"), before);

  struct Case {
    const char* device;
    int exit_code;
  };
  // By class key, then (gone) by device ID.
  const Case removals[] = {{"wireless\\0000", 0}, {"Root\\Wireless\\0000", 1}};
  for (const Case& c : removals) {
    const Captured removed = RunCommand([&](const rxsetup::Output& o) { return rxsetup::Remove(c.device, o); });
    EXPECT_EQ(removed.exit_code, c.exit_code) << c.device << removed.err;
  }
  EXPECT_FALSE(KeyExists("ENUM\\Root\\Wireless\\0000"));
  EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Wireless\\0000"));
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Wireless")) << "removed more than the device";
  EXPECT_EQ(Text("Software\\Recvdev\\Ports", "COM3"), kReceiverTarget) << "the port map is not the device's";
  const Captured empty = RunCommand([](const rxsetup::Output& o) { return rxsetup::List(false, o); });
  EXPECT_EQ(empty.out, "no Wireless device is installed\n");
}

TEST_F(RxsetupCommands, WithNobodyAtTheDesktopThePromptTakesThePortItComesUpWith) {
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}});
  const Captured r =
      RunCommand([](const rxsetup::Output& o) { return rxsetup::Install(kInf, rxsetup::Desktop::Nobody, o); });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Port Settings: closed with OK (nobody at the desktop; --web shows it)\n");
  EXPECT_NE(r.out.find("port: COM1\n"), std::string::npos) << r.out;
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM1\"");
}

TEST_F(RxsetupCommands, EnumerateInstallsTheReceiverThroughItsPortsNodeOnce) {
  MapPorts({{1, "loopback:setup-silent-a"}, {3, kReceiverTarget}});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Captured r = RunCommand([](const rxsetup::Output& o) { return rxsetup::Enumerate(kInf, o); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("COM1: no receiver (code 0x20000001)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM3: receiver found: SERENUM\\CVN0400\\Root&Ports&0002\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("installed Root\\Wireless\\0000 (class key Wireless\\0000) on COM3\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(Text("ENUM\\Root\\Ports\\0002", "PortName"), "COM3");
    EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0400\\Root&Ports&0002", "Class"), "OTHER");
    EXPECT_EQ(Subkeys("ENUM\\Root\\Wireless"), std::vector<std::string>{"0000"});
    EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM3\"");
  }
  EXPECT_EQ(Subkeys("ENUM\\Root\\Ports"), (std::vector<std::string>{"0000", "0002"}));
}

TEST_F(RxsetupCommands, AFailedInstallLeavesNoDeviceBehind) {
  MapPorts({{3, kReceiverTarget}});
  struct Case {
    std::string inf;
    std::string error;
  };
  // An install section that is not there fails setup's install after detection found the port.
  std::string broken = setup_test::ReceiverInf();
  broken.replace(broken.find("[Receiver.Install]"), 18, "[Elsewhere]");
  const Case cases[] = {
      {WriteInf("broken.inf", broken), "rxsetup: the install failed: "},
      {(m_registry.Dir() / "missing.inf").string(), "missing.inf: "},
  };
  for (const Case& c : cases) {
    const Captured r =
        RunCommand([&](const rxsetup::Output& o) { return rxsetup::Install(c.inf, rxsetup::Desktop::Nobody, o); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Subkeys("ENUM").empty()) << "a half-written device";
    EXPECT_TRUE(Subkeys("System\\CurrentControlSet\\Services\\Class\\Wireless").empty());
  }
}

}  // namespace
