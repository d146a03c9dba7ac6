// Opening ports: the port map, exclusive opens, missing devices, mode strings, line settings and formats.
#include "comm/port_map.h"
#include "comm_test_support.h"

#include <winplat/loopback.h>

#include <functional>

namespace comm_test {
namespace {

using winplat::PortKind;
using winplat::PortTarget;

// Checks how a COM number is resolved to a device and what opening and configuring that device
// accepts or refuses. The port map turns a registry string into a target whose claim text decides
// which ports count as the same device. Tests that open a scripted loopback device first map a COM
// name to it in a scratch registry, then register the device under that name, and open the port
// inside a virtual-clock run. The handles close before the run ends, so the device's own records
// are read only afterwards. Mode-string parsing and character reframing are tested as plain calls
// with no port.
TEST(CommPortMap, LookupsAndTheTtySDefault) {
  ScratchRegistry registry;
  registry.Map("COM1", "/dev/ttyUSB0");
  registry.Map("COM2", "rfc2217://127.0.0.1:7000");
  registry.Map("COM3", "rfc2217://[::1]:2217");
  registry.Map("COM4", "loopback:rxemu");
  struct Case {
    int number;
    PortKind kind;
    std::string claim;
  };
  // COM5 and COM255 have no registry entry, so they fall back to a serial tty numbered one lower:
  // 5 gives ttyS4 and 255 gives ttyS254. The brackets around an IPv6 host do not reach the claim,
  // so [::1]:2217 is claimed as ::1:2217.
  const Case cases[] = {
      {1, PortKind::Tty, "tty:/dev/ttyUSB0"},
      {2, PortKind::Rfc2217, "rfc2217:127.0.0.1:7000"},
      {3, PortKind::Rfc2217, "rfc2217:::1:2217"},
      {4, PortKind::Loopback, "loopback:rxemu"},
      {5, PortKind::Tty, "tty:/dev/ttyS4"},
      {255, PortKind::Tty, "tty:/dev/ttyS254"},
  };
  for (const Case& c : cases) {
    PortTarget target;
    ASSERT_EQ(winplat::LookupPortTarget(c.number, target), 0u) << c.number;
    EXPECT_EQ(target.kind, c.kind) << c.number;
    EXPECT_EQ(target.Claim(), c.claim) << c.number;
  }
  PortTarget target;
  ASSERT_EQ(winplat::LookupPortTarget(2, target), 0u);
  EXPECT_EQ(target.host, "127.0.0.1");
  EXPECT_EQ(target.port, 7000);

  // Zero means "not a COM port". The device prefix and letter case are ignored, and COM0 and
  // COM256 fall just outside the accepted range.
  EXPECT_EQ(winplat::ComNumber("COM5"), 5);
  EXPECT_EQ(winplat::ComNumber("\\\\.\\com10"), 10);
  EXPECT_EQ(winplat::ComNumber("COM0"), 0);
  EXPECT_EQ(winplat::ComNumber("COM256"), 0);
  EXPECT_EQ(winplat::ComNumber("LPT1"), 0);
}

TEST(CommPortMap, BadValuesAreRefusedNotGuessed) {
  ScratchRegistry registry;
  // Among these are a path without a leading slash, a network address with no port, ports 0 and
  // 70000 on either side of the valid range, a missing host, a host with a space, and a loopback
  // with no name. A mapped but malformed value must fail, not fall back to the default tty.
  const char* bad[] = {"ttyUSB0", "rfc2217://127.0.0.1", "rfc2217://127.0.0.1:0", "rfc2217://127.0.0.1:70000",
                       "rfc2217://:7000", "rfc2217://a b:7000", "loopback:", ""};
  // Each value gets its own number from COM10 upwards, so no entry overwrites an earlier one.
  int number = 10;
  for (const char* text : bad) {
    registry.Map("COM" + std::to_string(number), text);
    PortTarget target;
    EXPECT_EQ(winplat::LookupPortTarget(number, target), ERROR_BAD_PATHNAME) << text;
    ++number;
  }
  // A value of the wrong registry type is refused as well: the four raw bytes of a REG_DWORD are
  // not read as text.
  const DWORD word = 7;
  registry.MapRaw("COM30", REG_DWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&word), reinterpret_cast<const BYTE*>(&word) + 4));
  PortTarget target;
  EXPECT_EQ(winplat::LookupPortTarget(30, target), ERROR_BAD_PATHNAME);
  // And CreateFileA reports it as such.
  Handle port(OpenPort("COM30"));
  EXPECT_FALSE(port.Valid());
  EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
}

TEST(CommOpen, ExclusiveUnderAnySpellingAndFreeAfterClose) {
  ScratchRegistry registry;
  registry.Map("COM3", "loopback:excl");
  // COM4 names the same target as COM3, so its refusal below shows that the claim belongs to the
  // device and not to the COM number.
  registry.Map("COM4", "loopback:excl");
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("excl", device);
  winplat::VirtualClock clock;
  clock.Run([&] {
    Handle first(OpenPort("COM3"));
    ASSERT_TRUE(first.Valid()) << GetLastError();
    for (const char* name : {"COM3", "\\\\.\\com3", "COM4"}) {
      Handle again(OpenPort(name));
      EXPECT_FALSE(again.Valid()) << name;
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << name;
    }
    // Closing the first handle must release the claim at once, since the reopen follows with no
    // wait.
    first.Reset();
    Handle reopened(OpenPort("\\\\.\\COM3"));
    EXPECT_TRUE(reopened.Valid()) << GetLastError();
  });
  // Five opens were tried but only the first and the reopened one reached the device; the three
  // refusals were decided before it was called. Both handles are closed by now, hence two closes.
  EXPECT_EQ(device->Opens(), 2);
  EXPECT_EQ(device->Closes(), 2);
}

TEST(CommOpen, MissingDevicesAndBadArguments) {
  ScratchRegistry registry;
  // No device is registered as "nobody" yet; that happens further down, once the missing case has
  // been checked.
  registry.Map("COM6", "loopback:nobody");
  registry.Map("COM7", "/dev/winplat-no-such-tty");
  registry.Map("COM8", "loopback:null-model");
  // A factory that yields a null device counts as a missing device, with the same error as an
  // unregistered name.
  winplat::ScopedLoopbackDevice null_model("null-model", winplat::LoopbackFactory([] { return std::shared_ptr<winplat::LoopbackDevice>(); }));
  for (const char* name : {"COM6", "COM7", "COM8"}) {
    Handle port(OpenPort(name));
    EXPECT_FALSE(port.Valid()) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  auto device = std::make_shared<ScriptDevice>();
  // With the device registered, COM6 could now be opened, so the failure below comes from
  // CREATE_ALWAYS alone: a port must exist already.
  winplat::ScopedLoopbackDevice registration("nobody", device);
  Handle created(CreateFileA("COM6", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  EXPECT_FALSE(created.Valid());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A tty or a network port inside a bubble would stop its clock.
  winplat::VirtualClock clock;
  clock.Run([&] {
    // Outside the clock run this same name gave ERROR_FILE_NOT_FOUND. Here the kind of port is
    // refused ahead of the missing path.
    Handle tty(OpenPort("COM7"));
    EXPECT_FALSE(tty.Valid());
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  });

  // The calls refuse handles that are not ports.
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The event is a live handle of another kind, while the modem status call below gets a null one;
  // both must give ERROR_INVALID_HANDLE.
  DCB dcb{};
  EXPECT_FALSE(GetCommState(event.Get(), &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Every port call on a closed port's handle, and every record-taking call
// with no record, fails with its error instead of touching anything.
TEST(CommOpen, StaleHandlesAndMissingRecordsAreRefused) {
  ScratchRegistry registry;
  registry.Map("COM3", "loopback:records");
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("records", device);
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  DWORD word = 0;
  OVERLAPPED overlapped{};
  // One port call wrapped so that it needs only a handle. takes_record marks the entries that pass
  // null for their record; those must fail even on an open port.
  struct Call {
    const char* name;
    std::function<BOOL(HANDLE)> call;
    bool takes_record;
  };
  // The DCB stays all zero, which SetCommState would reject on an open port. Expecting
  // ERROR_INVALID_HANDLE from it later therefore also checks that the handle is tested before the
  // contents.
  const Call calls[] = {
      {"GetCommState", [&](HANDLE h) { return GetCommState(h, &dcb); }, false},
      {"SetCommState", [&](HANDLE h) { return SetCommState(h, &dcb); }, false},
      {"SetupComm", [&](HANDLE h) { return SetupComm(h, 1024, 1024); }, false},
      {"SetCommMask", [&](HANDLE h) { return SetCommMask(h, EV_ERR); }, false},
      {"GetCommMask", [&](HANDLE h) { return GetCommMask(h, &word); }, false},
      {"WaitCommEvent", [&](HANDLE h) { return WaitCommEvent(h, &word, &overlapped); }, false},
      {"ClearCommError", [&](HANDLE h) { return ClearCommError(h, &word, nullptr); }, false},
      {"GetCommTimeouts", [&](HANDLE h) { return GetCommTimeouts(h, &timeouts); }, false},
      {"SetCommTimeouts", [&](HANDLE h) { return SetCommTimeouts(h, &timeouts); }, false},
      {"PurgeComm", [&](HANDLE h) { return PurgeComm(h, PURGE_RXCLEAR); }, false},
      {"EscapeCommFunction", [&](HANDLE h) { return EscapeCommFunction(h, SETDTR); }, false},
      {"GetCommModemStatus", [&](HANDLE h) { return GetCommModemStatus(h, &word); }, false},
      {"GetOverlappedResult", [&](HANDLE h) { return GetOverlappedResult(h, &overlapped, &word, FALSE); }, false},
      {"CancelIo", [&](HANDLE h) { return CancelIo(h); }, false},
      {"GetCommState(null)", [](HANDLE h) { return GetCommState(h, nullptr); }, true},
      {"SetCommState(null)", [](HANDLE h) { return SetCommState(h, nullptr); }, true},
      {"GetCommMask(null)", [](HANDLE h) { return GetCommMask(h, nullptr); }, true},
      {"GetCommTimeouts(null)", [](HANDLE h) { return GetCommTimeouts(h, nullptr); }, true},
      {"SetCommTimeouts(null)", [](HANDLE h) { return SetCommTimeouts(h, nullptr); }, true},
      {"GetCommModemStatus(null)", [](HANDLE h) { return GetCommModemStatus(h, nullptr); }, true},
  };
  winplat::VirtualClock clock;
  clock.Run([&] {
    HANDLE stale = INVALID_HANDLE_VALUE;
    {
      Handle port(OpenPort("COM3"));
      ASSERT_TRUE(port.Valid()) << GetLastError();
      for (const Call& c : calls) {
        if (!c.takes_record) continue;
        // Clearing the last error keeps a code left by the previous entry from passing for this
        // one's.
        SetLastError(0);
        EXPECT_FALSE(c.call(port.Get())) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
      }
      // Keeps the raw handle value past the end of this block, where the Handle closes the port
      // and the value goes stale.
      stale = port.Get();
    }
    // The null-record entries run again here and must now report the handle, not the parameter, so
    // the handle check comes first.
    for (const Call& c : calls) {
      SetLastError(0);
      EXPECT_FALSE(c.call(stale)) << c.name;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
    }
  });
}

TEST(CommState, ModeStrings) {
  struct Case {
    const char* mode;
    DWORD baud;
    BYTE parity;
    BYTE data;
    BYTE stop;
  };
  // Keys may come in any order and either case, and stop=1.5 is a value of its own.
  const Case good[] = {
      {"baud=19200 parity=N data=8 stop=1", 19200, NOPARITY, 8, ONESTOPBIT},
      {"baud=1200 parity=N data=7 stop=1", 1200, NOPARITY, 7, ONESTOPBIT},
      {"BAUD=9600 PARITY=e DATA=7 STOP=2", 9600, EVENPARITY, 7, TWOSTOPBITS},
      {"stop=1.5 data=5 parity=o baud=110", 110, ODDPARITY, 5, ONE5STOPBITS},
  };
  for (const Case& c : good) {
    DCB dcb{};
    // Two fields are preset to show what parsing touches: the CTS flow flag must be cleared, while
    // XonLim must keep its 77.
    dcb.fOutxCtsFlow = 1;
    dcb.XonLim = 77;
    ASSERT_TRUE(BuildCommDCBA(c.mode, &dcb)) << c.mode;
    EXPECT_EQ(dcb.BaudRate, c.baud) << c.mode;
    EXPECT_EQ(dcb.Parity, c.parity) << c.mode;
    EXPECT_EQ(dcb.ByteSize, c.data) << c.mode;
    EXPECT_EQ(dcb.StopBits, c.stop) << c.mode;
    EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u) << c.mode;
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.XonLim, 77);
  }
  DCB lines{};
  // dtr and rts are optional keys; without dtr, as in the strings above, DTR ends up disabled.
  ASSERT_TRUE(BuildCommDCBA("baud=1200 dtr=on rts=off", &lines));
  EXPECT_EQ(lines.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(lines.fRtsControl, RTS_CONTROL_DISABLE);

  // These cover a key without a value, digits followed by junk, unknown keys and letters, data
  // sizes just outside 5 to 8, and a rate that is too large.
  const char* bad[] = {"", "baud=", "baud=12x00", "parity=X", "data=9", "data=4", "stop=3", "speed=9600",
                       "baud=19200 parity", "baud=99999999"};
  for (const char* mode : bad) {
    DCB dcb{};
    // A marker value: a failed parse must leave the DCB alone. "baud=19200 parity" shows why, as
    // its first half is valid and would replace 4242 if fields were stored while parsing.
    dcb.BaudRate = 4242;
    EXPECT_FALSE(BuildCommDCBA(mode, &dcb)) << mode;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << mode;
    EXPECT_EQ(dcb.BaudRate, 4242u) << mode;
  }
}

TEST(CommState, SetCommStateChecksAndReportsToTheDevice) {
  ScratchRegistry registry;
  registry.Map("COM2", "loopback:state");
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("state", device);
  winplat::VirtualClock clock;
  clock.Run([&] {
    Handle port(OpenPort("COM2"));
    ASSERT_TRUE(port.Valid());
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("baud=1200 parity=N data=7 stop=1", &dcb));
    ASSERT_TRUE(SetCommState(port.Get(), &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(port.Get(), &back));
    EXPECT_EQ(back.BaudRate, 1200u);
    EXPECT_EQ(back.ByteSize, 7);
    // GetCommState fills in the length itself; the record passed in was all zero.
    EXPECT_EQ(back.DCBlength, sizeof(DCB));

    struct Bad {
      const char* what;
      void (*change)(DCB&);
      DWORD error;
    };
    // Values that make no sense give ERROR_INVALID_PARAMETER, while valid settings that this port
    // layer does not carry out give ERROR_NOT_SUPPORTED.
    const Bad bad[] = {
        {"not binary", [](DCB& d) { d.fBinary = 0; }, ERROR_INVALID_PARAMETER},
        {"9 bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
        {"baud 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        {"xon/xoff", [](DCB& d) { d.fOutX = 1; }, ERROR_NOT_SUPPORTED},
        {"dsr flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED},
        {"rts handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED},
        {"dtr handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED},
    };
    for (const Bad& b : bad) {
      DCB changed = dcb;
      // The new rate would show up in a later GetCommState if a refused call were applied in part.
      // It is set before the change so that the "baud 0" case can still override it.
      changed.BaudRate = 19200;
      b.change(changed);
      EXPECT_FALSE(SetCommState(port.Get(), &changed)) << b.what;
      EXPECT_EQ(GetLastError(), b.error) << b.what;
    }
    ASSERT_TRUE(GetCommState(port.Get(), &back));
    EXPECT_EQ(back.BaudRate, 1200u);
    // Lets virtual time move on before the port closes, so the settings have had a chance to reach
    // the device.
    Sleep(1);
  });
  // Just one entry is expected: neither the open itself nor any of the eight refused calls may
  // report settings to the device.
  const std::vector<LoopbackLineSettings> expected = {{CBR_1200, 7, NOPARITY, ONESTOPBIT}};
  EXPECT_EQ(device->Settings(), expected);
}

TEST(CommFormat, CharacterTimesAndReframing) {
  // A character is one start bit plus data, parity and stop bits. For 7N1 that is 1 + 7 + 0 + 1 =
  // 9 bits, and 9 / 1200 s is 7.5 ms.
  EXPECT_EQ(winplat::CharacterTime({CBR_1200, 7, NOPARITY, ONESTOPBIT}), Ns(7'500'000));
  // Ten bits at 19200 baud take 520833.33 ns; the fraction is dropped.
  EXPECT_EQ(winplat::CharacterTime({CBR_19200, 8, NOPARITY, ONESTOPBIT}), Ns(520'833));
  EXPECT_EQ(winplat::CharacterTime({CBR_9600, 8, EVENPARITY, TWOSTOPBITS}), Ns(12 * 1'000'000'000LL / 9600));

  const LoopbackLineSettings s8n1{CBR_1200, 8, NOPARITY, ONESTOPBIT};
  const LoopbackLineSettings s7n1{CBR_1200, 7, NOPARITY, ONESTOPBIT};
  const LoopbackLineSettings s7e1{CBR_1200, 7, EVENPARITY, ONESTOPBIT};
  const LoopbackLineSettings s7o1{CBR_1200, 7, ODDPARITY, ONESTOPBIT};
  const LoopbackLineSettings fast{CBR_19200, 8, NOPARITY, ONESTOPBIT};
  struct Case {
    BYTE value;
    LoopbackLineSettings sent;
    LoopbackLineSettings taken;
    BYTE expect;
    DWORD errors;
  };
  // 0x41 has two ones, so even parity sends 0; an odd-parity reader wants 1 and flags CE_RXPARITY
  // but still delivers 0x41. In the last row the rates differ, and the expected byte is the
  // complement, 0xBE, with a framing error.
  const Case cases[] = {
      {0x41, s8n1, s8n1, 0x41, 0},
      {0x41, s7n1, s7n1, 0x41, 0},
      {0xC1, s8n1, s7n1, 0x41, 0},            // bit 7 (1) sits where the stop bit is read
      {0x41, s8n1, s7n1, 0x41, CE_FRAME},     // bit 7 (0) there is a framing error
      {0x41, s7n1, s8n1, 0xC1, 0},            // the stop bit reads as data bit 7
      {0x41, s7e1, s7e1, 0x41, 0},
      {0x41, s7e1, s7o1, 0x41, CE_RXPARITY},
      {0x43, s7n1, s7e1, 0x43, 0},            // stop bit (1) read as parity: even, 0x43 has 3 ones
      {0x41, s7n1, s7e1, 0x41, CE_RXPARITY},  // 0x41 has 2 ones: parity wants 0, reads 1
      {0x41, s7n1, fast, static_cast<BYTE>(~0x41), CE_FRAME},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so the call has to store 0 when there is no error.
    DWORD errors = 99;
    EXPECT_EQ(winplat::ReframeCharacter(c.value, c.sent, c.taken, errors), c.expect)
        << int(c.value) << " " << int(c.sent.data_bits) << "->" << int(c.taken.data_bits);
    EXPECT_EQ(errors, c.errors) << int(c.value) << " " << int(c.sent.data_bits) << "->" << int(c.taken.data_bits);
  }
}

}  // namespace
}  // namespace comm_test
