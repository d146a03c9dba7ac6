// Tests of the RFC 2217 server session: negotiation, port commands and their replies, notifications, IAC doubling.
#include <gtest/gtest.h>

#include <winplat/comm.h>

#include "rfc2217_session.h"

namespace {

using namespace rxemu::telnet;
using Bytes = std::vector<std::uint8_t>;

// Checks the session by feeding it client bytes and comparing its reply bytes, its getters and the
// calls it makes on its port. Recorder keeps those calls in order, so a test can show that a
// request did or did not reach the port. Command builds the framing for requests and expected
// replies alike, and Feed returns what the session wrote for one read. A test's steps share one
// session, so later expectations depend on the state earlier steps left behind.
struct Recorder : rxemu::PortControl {
  Bytes data;
  std::vector<winplat::LoopbackLineSettings> settings;
  std::vector<DWORD> lines;
  std::vector<std::uint8_t> purges;
  void OnData(std::uint8_t value) override { data.push_back(value); }
  void OnSettings(const winplat::LoopbackLineSettings& s) override { settings.push_back(s); }
  void OnLines(DWORD l) override { lines.push_back(l); }
  void OnPurge(std::uint8_t what) override { purges.push_back(what); }
};

// Doubles 0xFF in the value because a lone one would read as the start of a Telnet command: {0, 0,
// 0x04, 0xFF} goes out as 00 00 04 FF FF. The closing IAC SE stays single, since it ends the
// subnegotiation. The server's reply codes are the request codes plus 100, hence the literals 101
// to 112 in the tests.
Bytes Command(std::uint8_t command, Bytes value) {
  Bytes out = {kIac, kSb, kOptComPort, command};
  for (std::uint8_t b : value) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  out.insert(out.end(), {kIac, kSe});
  return out;
}

struct SessionTest : ::testing::Test {
  // Must stay declared before session, whose initializer takes a reference to it; members are
  // built in declaration order and destroyed in reverse.
  Recorder port;
  rxemu::Rfc2217Session session{port};
  // Starts with an empty buffer on each call, so an empty result means the session stayed silent
  // for this input.
  Bytes Feed(const Bytes& in) {
    Bytes out;
    session.Receive(in, out);
    return out;
  }
};

TEST_F(SessionTest, NegotiationAnswersOnlyChanges) {
  Bytes hello;
  session.Start(hello);
  EXPECT_EQ(hello, (Bytes{kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptSga, kIac, kDo, kOptSga,
                          kIac, kWill, kOptComPort}));
  // What python3-serial sends: answers only for what is new or refused.
  EXPECT_EQ(Feed({kIac, kDo, kOptEcho}), (Bytes{kIac, kWont, kOptEcho}));
  // Both commands confirm what Start already offered. Answering a confirmation could make the two
  // ends acknowledge each other without end.
  EXPECT_EQ(Feed({kIac, kWill, kOptSga, kIac, kDo, kOptSga}), Bytes{});
  EXPECT_EQ(Feed({kIac, kDo, kOptComPort}), Bytes{});
  // The client's DO only accepts the server's offer. The option counts as active once the client
  // has also sent WILL, which the session has to answer with DO because Start did not ask for it.
  EXPECT_FALSE(session.ComPortActive());
  EXPECT_EQ(Feed({kIac, kWill, kOptComPort}), (Bytes{kIac, kDo, kOptComPort}));
  EXPECT_TRUE(session.ComPortActive());
  EXPECT_EQ(Feed({kIac, kWill, 24}), (Bytes{kIac, kDont, 24}));  // terminal type: not here
  // Start asked for binary with DO, so this refusal changes the option's state and is acknowledged
  // once. The repeat on the next line changes nothing and gets no answer.
  EXPECT_EQ(Feed({kIac, kWont, kOptBinary}), (Bytes{kIac, kDont, kOptBinary}));
  EXPECT_EQ(Feed({kIac, kWont, kOptBinary}), Bytes{});
}

TEST_F(SessionTest, LineSettingsAreAnsweredWithTheValueInForce) {
  // The baud rate travels as four bytes, high byte first: 0x00004B00 is 19200.
  EXPECT_EQ(Feed(Command(kSetBaudrate, {0, 0, 0x4B, 0x00})), Command(101, {0, 0, 0x4B, 0x00}));  // 19200
  EXPECT_EQ(Feed(Command(kSetDatasize, {7})), Command(102, {7}));
  EXPECT_EQ(Feed(Command(kSetParity, {3})), Command(103, {3}));    // even
  EXPECT_EQ(Feed(Command(kSetStopsize, {2})), Command(104, {2}));  // two
  // One callback for each accepted command, each carrying the full settings, so the last entry
  // holds all four changes together. The same count is checked again after the rejected values
  // below.
  ASSERT_EQ(port.settings.size(), 4u);
  EXPECT_EQ(port.settings.back(), (winplat::LoopbackLineSettings{19200, 7, EVENPARITY, TWOSTOPBITS}));
  // Queries and bad values change nothing and report what stands.
  EXPECT_EQ(Feed(Command(kSetBaudrate, {0, 0, 0, 0})), Command(101, {0, 0, 0x4B, 0x00}));
  // Data sizes run from 5 to 8 and parity codes from 1 to 5, so 9 and 6 are both just out of
  // range. The reply repeats the earlier 7 and 3.
  EXPECT_EQ(Feed(Command(kSetDatasize, {9})), Command(102, {7}));
  EXPECT_EQ(Feed(Command(kSetParity, {6})), Command(103, {3}));
  EXPECT_EQ(Feed(Command(kSetBaudrate, {0, 0, 0, 10})), Command(101, {0, 0, 0x4B, 0x00}));  // 10 baud
  EXPECT_EQ(Feed(Command(kSetBaudrate, {0x4B})), Command(101, {0, 0, 0x4B, 0x00}));         // short value
  EXPECT_EQ(port.settings.size(), 4u);
  // A value with 0xFF in it arrives doubled and is answered doubled.
  EXPECT_EQ(Feed(Command(kSetBaudrate, {0, 0, 0x04, 0xFF})), Command(101, {0, 0, 0x04, 0xFF}));
  // 0x04FF is 1279. Had the doubled byte been kept, the value would have had five bytes instead of
  // four.
  EXPECT_EQ(session.Settings().baud_rate, 0x04FFu);
}

TEST_F(SessionTest, ControlSetsAndReportsDtrRtsBreak) {
  struct Case {
    std::uint8_t request, reply;
    DWORD lines;
  };
  // The rows run in order on one session, so each row's lines include what the rows before it left
  // set. Requests 7 and 10 ask for the state of DTR and RTS and are answered with the matching on
  // or off code: 10 gives 11 while RTS is on, and 12 after request 12 has cleared it.
  const Case cases[] = {
      {8, 8, winplat::kLoopbackDtr},
      {7, 8, winplat::kLoopbackDtr},
      {11, 11, winplat::kLoopbackDtr | winplat::kLoopbackRts},
      {10, 11, winplat::kLoopbackDtr | winplat::kLoopbackRts},
      {9, 9, winplat::kLoopbackRts},
      {5, 5, winplat::kLoopbackRts | winplat::kLoopbackBreak},
      {6, 6, winplat::kLoopbackRts},
      {12, 12, 0},
      {10, 12, 0},
      {1, 1, 0},  // no flow control
      {3, 1, 0},  // hardware flow control is not offered
      {16, 14, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Feed(Command(kSetControl, {c.request})), Command(105, {c.reply})) << int(c.request);
    EXPECT_EQ(session.Lines(), c.lines) << int(c.request);
  }
  // DTR is 1, RTS 2 and break 4. Twelve requests leave six entries: 1, 1|2=3, 2, 2|4=6, 2 and 0.
  // Queries and flow control requests add none.
  EXPECT_EQ(port.lines, (std::vector<DWORD>{1, 3, 2, 6, 2, 0}));  // only changes reach the port
}

TEST_F(SessionTest, DataUndoublesIacAndKeepsCommandsApart) {
  // IAC IAC is one data byte 0xFF, while IAC NOP is a command and vanishes from the data. The 0x03
  // after it shows that the parser returns to plain data.
  EXPECT_EQ(Feed({0x01, kIac, kIac, 0x02, kIac, 241 /* NOP */, 0x03}), Bytes{});
  EXPECT_EQ(port.data, (Bytes{0x01, 0xFF, 0x02, 0x03}));
  // A subnegotiation split over two reads.
  const Bytes command = Command(kSetControl, {8});
  // The cut falls after IAC SB and the option, before the command code, so the session has to keep
  // its parser state between calls to Receive.
  EXPECT_EQ(Feed(Bytes(command.begin(), command.begin() + 3)), Bytes{});
  EXPECT_EQ(Feed(Bytes(command.begin() + 3, command.end())), Command(105, {8}));
  Bytes out;
  rxemu::Rfc2217Session::EncodeData(Bytes{0x85, 0xFF, 0x00, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{0x85, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
}

TEST_F(SessionTest, ModemNotificationsCarryDeltasUnderTheMask) {
  Bytes out;
  // The first report compares against all lines off, so CTS counts as a change and sets both its
  // state bit and its delta bit.
  session.ModemLines(MS_CTS_ON, out);
  EXPECT_EQ(out, Command(107, {kModemCts | kModemDeltaCts}));
  out.clear();
  session.ModemLines(MS_CTS_ON, out);
  EXPECT_TRUE(out.empty());  // nothing changed
  // CTS was already on, so its state bit is reported without a delta; only the two lines that rose
  // carry one.
  session.ModemLines(MS_CTS_ON | MS_RLSD_ON | MS_DSR_ON, out);
  EXPECT_EQ(out, Command(107, {kModemCts | kModemCd | kModemDsr | kModemDeltaCd | kModemDeltaDsr}));
  // A poll gets the state without deltas.
  EXPECT_EQ(Feed(Command(kNotifyModemstate, {})), Command(107, {kModemCts | kModemCd | kModemDsr}));
  // With a mask of CTS only, a change of RLSD alone says nothing.
  EXPECT_EQ(Feed(Command(kSetModemstateMask, {kModemCts | kModemDeltaCts})), Command(111, {0x11}));
  out.clear();
  session.ModemLines(MS_CTS_ON | MS_DSR_ON, out);
  EXPECT_TRUE(out.empty());
  // CTS falls, so its state bit is clear and its delta remains. DSR is still on, but the mask
  // hides it.
  session.ModemLines(MS_DSR_ON, out);
  EXPECT_EQ(out, Command(107, {kModemDeltaCts}));
}

TEST_F(SessionTest, LineErrorsNeedTheirMaskAndPurgesReachThePort) {
  Bytes out;
  session.LineErrors(CE_FRAME, out);
  EXPECT_TRUE(out.empty());  // the mask starts empty
  // The reply confirms the new mask. It lets through the four kinds of error checked below, each
  // translated from its CE_ flag to the protocol's own bit.
  EXPECT_EQ(Feed(Command(kSetLinestateMask, {0x1E})), Command(110, {0x1E}));
  session.LineErrors(CE_FRAME | CE_OVERRUN, out);
  EXPECT_EQ(out, Command(106, {kLineFraming | kLineOverrun}));
  out.clear();
  session.LineErrors(CE_RXPARITY | CE_BREAK, out);
  EXPECT_EQ(out, Command(106, {kLineParity | kLineBreak}));
  EXPECT_EQ(Feed(Command(kPurgeData, {3})), Command(112, {3}));
  // Purge codes run from 1 to 3. A 4 gets neither a reply nor a call on the port, so the list
  // below holds only the 3.
  EXPECT_EQ(Feed(Command(kPurgeData, {4})), Bytes{});
  EXPECT_EQ(port.purges, (std::vector<std::uint8_t>{3}));
}

}  // namespace
