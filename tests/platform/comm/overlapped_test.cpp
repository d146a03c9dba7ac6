// Overlapped reads, writes and comm-event waits completing through their events, purges and comm errors.
#include "comm_test_support.h"

#include <cstring>

namespace comm_test {
namespace {

// Runs overlapped reads, writes and event waits against a scripted device and checks their results
// and, in several tests, the exact virtual time at which they finish. A test usually fills the
// device's script with timed actions, then hands its body to the helper below, which opens the
// port, sets the format and runs the body under the virtual clock. Script times count from the
// start of that run, and one character's duration is the unit for expected times. What the device
// recorded is read after the helper returns, when the port is closed.
const Ns kChar = CharacterTime(k19200);

// Opens COM2 on `device` inside a bubble at 19200 8N1 and runs `body`.
void RunOnPort(const std::shared_ptr<ScriptDevice>& device, const std::function<void(HANDLE, VirtualClock&)>& body) {
  ScratchRegistry registry;
  registry.Map("COM2", "loopback:model");
  winplat::ScopedLoopbackDevice registration("model", device);
  VirtualClock clock;
  clock.Run([&] {
    // The handle lives inside the run, so the port closes before the clock, the registration and
    // the registry go away. If the open fails, the assertion leaves this lambda and the body is
    // not run.
    Handle port(OpenPort("COM2"));
    ASSERT_TRUE(port.Valid()) << GetLastError();
    SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1");
    body(port.Get(), clock);
  });
}

TEST(CommOverlapped, ReadCompletesThroughItsEvent) {
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({100ms, [](LoopbackLine& line) { line.Send(BytesOf("hello")); }});
  RunOnPort(device, [](HANDLE port, VirtualClock& clock) {
    AsyncRecord read;
    char buffer[5] = {};
    // The preset 99 shows that a pending read stores a count of 0 at once.
    DWORD got = 99;
    ASSERT_FALSE(ReadFile(port, buffer, 5, &got, &read.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(read.Signalled());
    EXPECT_FALSE(GetOverlappedResult(port, &read.overlapped, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_EQ(WaitForSingleObject(read.event.Get(), INFINITE), WAIT_OBJECT_0);
    // Sending starts at 100 ms and the read needs all five characters, so it ends after 5 x 520833
    // ns more, at about 102.6 ms.
    EXPECT_EQ(clock.Elapsed(), 100ms + 5 * kChar);
    ASSERT_TRUE(GetOverlappedResult(port, &read.overlapped, &got, FALSE));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // A read that finds its bytes queued completes at once and still sets
    // its event, which the call reset when it started.
    Sleep(500);
    ASSERT_TRUE(ResetEvent(read.event.Get()));
    // These time-outs make a read return at once with whatever is queued. The five bytes were
    // already taken, so it succeeds with a count of 0.
    SetTimeouts(port, MAXDWORD, 0, 0);
    EXPECT_TRUE(ReadFile(port, buffer, 5, &got, &read.overlapped));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(read.Signalled());
  });
}

TEST(CommOverlapped, WriteArrivesPacedAndWaitedResultGivesTheCount) {
  auto device = std::make_shared<ScriptDevice>();
  device->echo = true;
  RunOnPort(device, [](HANDLE port, VirtualClock& clock) {
    AsyncRecord write;
    const BYTE frame[6] = {0x85, 0x11, 0x22, 0x33, 0x44, 0x55};
    // No count pointer is passed; the count is fetched from the overlapped record once the write
    // has ended.
    ASSERT_FALSE(WriteFile(port, frame, 6, nullptr, &write.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD written = 0;
    ASSERT_TRUE(GetOverlappedResult(port, &write.overlapped, &written, TRUE));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(write.Signalled());

    // The echo comes back one character after each byte arrived.
    BYTE echo[6] = {};
    DWORD got = 0;
    AsyncRecord read;
    ASSERT_FALSE(ReadFile(port, echo, 6, &got, &read.overlapped));
    ASSERT_TRUE(GetOverlappedResult(port, &read.overlapped, &got, TRUE));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::memcmp(echo, frame, 6), 0);
    // The six bytes reach the device at 1 to 6 character times and their echoes arrive at 2 to 7,
    // as the two directions overlap. The echoes that came before the read was issued wait in the
    // input queue.
    EXPECT_EQ(clock.Elapsed(), 7 * kChar);
  });
  const auto bytes = device->Bytes();
  ASSERT_EQ(bytes.size(), 6u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The write starts at virtual time 0, so byte 0 has fully arrived after one character time and
    // byte 5 after six.
    EXPECT_EQ(bytes[i].at, static_cast<long>(i + 1) * kChar) << i;
    EXPECT_EQ(bytes[i].errors, 0u);
  }
}

TEST(CommOverlapped, CommEventsCtsAndErrorsAndMaskChange) {
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({2s, [](LoopbackLine& line) { line.SetModemLines(MS_CTS_ON | MS_DSR_ON); }});
  device->script.push_back({3s, [](LoopbackLine& line) { line.InjectErrors(CE_FRAME | CE_OVERRUN); }});
  device->script.push_back({4s, [](LoopbackLine& line) { line.SetModemLines(MS_DSR_ON); }});
  RunOnPort(device, [](HANDLE port, VirtualClock& clock) {
    ASSERT_TRUE(SetCommMask(port, EV_ERR | EV_CTS));
    AsyncRecord wait;
    // The wait stores its result here when it completes, not when it is issued, so the variable
    // must outlive the wait.
    DWORD mask = 0xFFFF;
    ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(wait.event.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock.Elapsed(), 2s);
    // The byte count means nothing for an event wait; what happened is reported through the mask.
    DWORD unused = 0;
    EXPECT_TRUE(GetOverlappedResult(port, &wait.overlapped, &unused, FALSE));
    EXPECT_EQ(mask, EV_CTS);  // DSR changed too, but is not in the mask

    // The record is used again without a manual reset. Issuing the wait must clear the event, or
    // the next line would return at 2 s instead of 3 s.
    ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.overlapped));
    ASSERT_EQ(WaitForSingleObject(wait.event.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock.Elapsed(), 3s);
    EXPECT_EQ(mask, EV_ERR);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
    // Reading the errors also clears them, so a second call finds none.
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, 0u);

    // The CTS drop at 4 s happens with no wait outstanding; the next wait
    // sees it at once.
    Sleep(2000);
    EXPECT_TRUE(WaitCommEvent(port, &mask, &wait.overlapped));
    EXPECT_EQ(mask, EV_CTS);
    EXPECT_TRUE(wait.Signalled());

    // SetCommMask ends an outstanding wait with an empty mask.
    mask = 0xFFFF;
    // The CTS change was consumed by the wait above, so this one has nothing to report and stays
    // pending.
    ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.overlapped));
    // Setting the very same mask still ends the wait, and the wait counts as successful.
    ASSERT_TRUE(SetCommMask(port, EV_ERR | EV_CTS));
    EXPECT_TRUE(GetOverlappedResult(port, &wait.overlapped, &unused, FALSE));
    EXPECT_EQ(mask, 0u);

    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    // The modem status shows the current levels whatever the mask: CTS has dropped, and DSR is
    // still on although its events were never asked for.
    EXPECT_EQ(status, MS_DSR_ON);
  });
}

TEST(CommOverlapped, PurgeAbortsThePendingReadAndClearsTheQueue) {
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({100ms, [](LoopbackLine& line) { line.Send(BytesOf("abc")); }});
  device->script.push_back({300ms, [](LoopbackLine& line) { line.Send(BytesOf("wxyz")); }});
  RunOnPort(device, [&](HANDLE port, VirtualClock&) {
    AsyncRecord read;
    char buffer[10] = {};
    DWORD got = 0;
    // Ten bytes are asked for but only three arrive before the purge, so the read is still pending
    // at 200 ms.
    ASSERT_FALSE(ReadFile(port, buffer, 10, &got, &read.overlapped));
    Sleep(200);
    EXPECT_FALSE(read.Signalled());
    ASSERT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_TRUE(read.Signalled());
    EXPECT_FALSE(GetOverlappedResult(port, &read.overlapped, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // An aborted read still reports the bytes it had already received and leaves them in the
    // caller's buffer.
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // Moves on to 400 ms, past the second send at 300 ms. With no read outstanding, its four bytes
    // stay in the queue.
    Sleep(200);
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_EQ(errors, 0u);
    // 0x10 is none of the four purge flags and must be refused.
    EXPECT_FALSE(PurgeComm(port, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  });
  // Only the two valid purges reach the device; the refused one leaves no record.
  ASSERT_EQ(device->Purges().size(), 2u);
  EXPECT_EQ(device->Purges()[1], PURGE_RXCLEAR | PURGE_TXCLEAR);
}

TEST(CommOverlapped, QueueOverflowCountsAndLosesOnlyTheExcess) {
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({10ms, [](LoopbackLine& line) { line.Send(BytesOf("0123456789ABCDEFGHIJ")); }});
  RunOnPort(device, [](HANDLE port, VirtualClock&) {
    // The input queue holds 16 bytes while the device sends 20, so the last four have no room.
    ASSERT_TRUE(SetupComm(port, 16, 16));
    // An empty input queue is refused, and the size set just before stays in force, as the count
    // of 16 below shows.
    EXPECT_FALSE(SetupComm(port, 0, 16));
    // Twenty characters take about 10.4 ms from 10 ms on, so the whole burst is over well before
    // this ends.
    Sleep(100);
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, CE_RXOVER);
    EXPECT_EQ(stat.cbInQue, 16u);
    EXPECT_EQ(stat.cbOutQue, 0u);
    SetTimeouts(port, MAXDWORD, 0, 0);
    char buffer[32] = {};
    DWORD got = 0;
    AsyncRecord read;
    ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &got, &read.overlapped));
    // The oldest bytes are kept and the late ones, "GHIJ", are dropped; nothing already queued is
    // overwritten.
    EXPECT_EQ(std::string(buffer, got), "0123456789ABCDEF");
  });
}

TEST(CommOverlapped, OneCallOfEachKindCancelAndCloseEndThem) {
  auto device = std::make_shared<ScriptDevice>();
  // The record and its buffer are declared outside the body because the port closes only after the
  // body has returned. The read that ends at that point still writes to them.
  std::shared_ptr<AsyncRecord> orphan = std::make_shared<AsyncRecord>();
  char orphan_buffer[4];
  RunOnPort(device, [&](HANDLE port, VirtualClock&) {
    AsyncRecord read;
    AsyncRecord second;
    char buffer[4];
    DWORD got = 0;
    ASSERT_FALSE(ReadFile(port, buffer, 4, &got, &read.overlapped));
    // Only one read may be outstanding on a port. The second is turned away and the first stays
    // pending.
    EXPECT_FALSE(ReadFile(port, buffer, 4, &got, &second.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    AsyncRecord wait;
    DWORD mask = 0;
    // A wait is a different kind of call, so it can be pending beside the read; CancelIo then ends
    // both.
    ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.overlapped));
    ASSERT_TRUE(CancelIo(port));
    EXPECT_TRUE(read.Signalled());
    EXPECT_TRUE(wait.Signalled());
    EXPECT_FALSE(GetOverlappedResult(port, &wait.overlapped, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // Closing the handle ends what is outstanding.
    ASSERT_FALSE(ReadFile(port, orphan_buffer, 4, &got, &orphan->overlapped));
  });
  // Signalled by the close alone, as nothing was ever sent to satisfy this read.
  EXPECT_TRUE(orphan->Signalled());
  EXPECT_EQ(device->Opens(), 1);
  EXPECT_EQ(device->Closes(), 1);
}

// A thread blocked in ReadFile on a port opened without FILE_FLAG_OVERLAPPED
// is woken by TerminateThread; its port closes as the stack unwinds, and the
// port can be opened again.
TEST(CommBlocking, TerminateThreadEndsABlockedReadAndFreesThePort) {
  auto device = std::make_shared<ScriptDevice>();
  ScratchRegistry registry;
  registry.Map("COM2", "loopback:blocking");
  winplat::ScopedLoopbackDevice registration("blocking", device);
  VirtualClock clock;
  clock.Run([&] {
    struct Shared {
      HANDLE opened = nullptr;
      // Set only if ReadFile returns normally, so it must still be false after the thread has been
      // terminated.
      bool returned = false;
    } shared;
    shared.opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto& s = *static_cast<Shared*>(p);
          // Flags of 0 open the port without overlapped mode, which makes the read below block its
          // thread.
          Handle port(OpenPort("COM2", 0));
          // Signals after the open, so the main thread goes on only once the port is held.
          SetEvent(s.opened);
          BYTE buffer[4];
          DWORD got = 0;
          ReadFile(port.Get(), buffer, 4, &got, nullptr);  // no time-outs: waits for ever
          s.returned = true;
          return 0;
        },
        &shared, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared.opened, INFINITE), WAIT_OBJECT_0);
    // Gives the reader time to enter ReadFile, so that it is ended inside the blocked call.
    Sleep(1000);
    ASSERT_TRUE(TerminateThread(reader, 77));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(reader, &code));
    // The code is the 77 given to TerminateThread, not the 0 the thread would have returned. It is
    // read without a wait, so the thread must have ended by the time TerminateThread returns.
    EXPECT_EQ(code, 77u);
    EXPECT_FALSE(shared.returned);
    CloseHandle(reader);
    CloseHandle(shared.opened);
    // This open works only if the terminated thread's Handle was destroyed on the way out;
    // otherwise the port would still be claimed.
    Handle again(OpenPort("COM2"));
    EXPECT_TRUE(again.Valid()) << GetLastError();
  });
  EXPECT_EQ(device->Opens(), 2);
  EXPECT_EQ(device->Closes(), 2);
}

TEST(CommLines, EscapesAndDcbControlReachTheDeviceAndLoopBack) {
  auto device = std::make_shared<ScriptDevice>();
  // The device feeds the host's outputs back: DTR returns as DSR and RTS as CTS.
  device->loop_lines = true;
  RunOnPort(device, [](HANDLE port, VirtualClock&) {
    DWORD status = 0xFF;
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(EscapeCommFunction(port, SETDTR));
    ASSERT_TRUE(EscapeCommFunction(port, SETRTS));
    // The looped-back levels need virtual time to pass before the modem status shows them.
    Sleep(1);
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);
    ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
    ASSERT_TRUE(EscapeCommFunction(port, SETBREAK));
    ASSERT_TRUE(EscapeCommFunction(port, CLRBREAK));
    EXPECT_FALSE(EscapeCommFunction(port, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Sleep(1);
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_EQ(status, MS_DSR_ON);

    // SetCommState drives both lines from its control fields.
    DCB dcb{};
    // Starts from the current settings so that only the two line controls differ.
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port, &dcb));
  });
  using winplat::kLoopbackBreak;
  using winplat::kLoopbackDtr;
  using winplat::kLoopbackRts;
  // One entry per change of the lines: DTR on, RTS on, RTS off, break on, break off. The final
  // SetCommState swaps DTR for RTS in a single entry, with no state in between. The refused escape
  // code adds nothing.
  const std::vector<DWORD> expected = {kLoopbackDtr, kLoopbackDtr | kLoopbackRts, kLoopbackDtr,
                                       kLoopbackDtr | kLoopbackBreak, kLoopbackDtr, kLoopbackRts};
  EXPECT_EQ(device->Lines(), expected);
}

// The device speaks 1200 baud 7N1 (identification) while the host listens
// at 19200 8N1: every byte is a framing error and garbled; once the host
// switches to 1200 7N1 the text comes through clean.
TEST(CommLines, BytesInAnotherFormatArriveAsFramingErrors) {
  const LoopbackLineSettings k1200_7n1{CBR_1200, 7, NOPARITY, ONESTOPBIT};
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({0ms, [&](LoopbackLine& line) { line.SetDeviceSettings(k1200_7n1); }});
  device->script.push_back({10ms, [](LoopbackLine& line) { line.Send(BytesOf("(")); }});
  device->script.push_back({500ms, [](LoopbackLine& line) { line.Send(BytesOf("(CVN")); }});
  RunOnPort(device, [&](HANDLE port, VirtualClock&) {
    ASSERT_TRUE(SetCommMask(port, EV_ERR));
    // At 1200 baud the character sent at 10 ms takes 7.5 ms, so it has arrived long before this
    // ends.
    Sleep(100);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, CE_FRAME);
    EXPECT_EQ(stat.cbInQue, 1u);
    // The host switches at 100 ms, ahead of the second send at 500 ms, so that text is received in
    // the matching format.
    SetFormat(port, "baud=1200 parity=N data=7 stop=1");
    // Drops the garbled byte, which would otherwise come first in the read below. Its error flag
    // was already cleared by ClearCommError.
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    // Runs to 600 ms. The four characters take 4 x 7.5 = 30 ms and are complete at 530 ms.
    Sleep(500);
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    SetTimeouts(port, MAXDWORD, 0, 0);
    char buffer[8] = {};
    DWORD got = 0;
    AsyncRecord read;
    ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &got, &read.overlapped));
    EXPECT_EQ(std::string(buffer, got), "(CVN");
  });
}

}  // namespace
}  // namespace comm_test
