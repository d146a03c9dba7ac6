// Tests of DebugLog, byte for byte on the virtual clock: the ring, resuming at the oldest line, cutting, errors.
#include "config/debug_log.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/sync.h>

#include "file/file_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace recvdev;

namespace {

using recvdev_test::ReadAll;
using recvdev_test::TempDir;
using recvdev_test::WriteAll;

// Runs DebugLog against real files in a temporary directory and compares their bytes with the text
// expected, down to padding and line ends. Small helpers build what a ring of fixed-length lines
// should hold, and the fixture stops the clock, so that stamps are known in advance. Many tests
// use a ring of four 40-byte lines, which wraps after a few calls. The last test has two threads
// write on the real clock, so it checks the form of the lines and not their exact stamps. The 19
// is 40 less 17 for the stamp, 2 spaces and 2 for the line end.
constexpr DWORD kLen = 40;  // 19 characters of text per line
constexpr DWORD kCount = 4;

// `length` counts the line end too. resize cuts as well as pads, so the result has exactly
// `length` bytes even when the text is too long.
std::string Line(const std::string& stamp, const std::string& text, DWORD length = kLen) {
  std::string line = stamp + "  " + text;
  line.resize(length - 2, ' ');
  return line + "\r\n";
}

std::string Blank(DWORD length = kLen) { return std::string(length - 2, ' ') + "\r\n"; }

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l;
  return all;
}

// Stamps of the bubble's wall clock: it starts at 12/22/26 03:04:05 and
// moves only when a test advances it.
std::string At(int seconds_after_start) {
  char text[32];
  // Good for up to 54 seconds after the start, since nothing is carried into the minutes.
  std::snprintf(text, sizeof text, "12/22/26 03:04:%02d", 5 + seconds_after_start);
  return text;
}

class DebugLogTest : public testing::Test {
 protected:
  static winplat::VirtualClockOptions Options() {
    winplat::VirtualClockOptions options;
    // In SYSTEMTIME the weekday comes between month and day: the 2 is Tuesday, the 22 the day.
    options.wall_start = SYSTEMTIME{2026, 12, 2, 22, 3, 4, 5, 0};
    // Without this the clock could move by itself while a body waits, and the stamps would no
    // longer be exact.
    options.auto_advance = winplat::AutoAdvance::Off;
    return options;
  }
  void InBubble(const std::function<void()>& body) { m_clock.Run(body); }
  void Tick() { m_clock.AdvanceMs(1000); }

  TempDir m_dir;
  // Has to stay below m_dir, which it is built from: members are initialised in the order of their
  // declaration.
  std::string m_path = m_dir.Path("recvdev.log");
  winplat::VirtualClock m_clock{Options()};
};

TEST_F(DebugLogTest, MissingFileBecomesTheFullRingOfBlankLines) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), 128, 255));
    std::vector<std::string> lines(255, Blank(128));
    lines[0] = Line(At(0), "Opening Log", 128);
    EXPECT_EQ(ReadAll(m_path), Join(lines));
    // 128 x 255: the file has its full size from the first Open on, before the ring has been
    // filled.
    EXPECT_EQ(ReadAll(m_path).size(), 32640u);
    log.Close();
    lines[1] = Line(At(0), "Closing Log", 128);
    EXPECT_EQ(ReadAll(m_path), Join(lines));
    // A closed log reports 0 and leaves the file alone; an accepted text gives 1.
    EXPECT_EQ(log.Printf("after close\n"), 0);
  });
}

TEST_F(DebugLogTest, FileOfAnyOtherSizeIsResizedAndBlanked) {
  // One byte, one byte short of the ring's 160, and seven over it. The text built below is 168
  // bytes long, so each of these sizes cuts it.
  for (std::size_t size : {std::size_t{1}, std::size_t{kLen * kCount - 1}, std::size_t{kLen * kCount + 7}}) {
    SCOPED_TRACE(size);
    // Stamped lines that would otherwise be kept; the wrong size clears them.
    std::string old = Join({Line("12/21/26 00:00:00", "old"), Line("12/21/26 00:00:01", "old"),
                            Line("12/21/26 00:00:02", "old"), Line("12/21/26 00:00:03", "old"), "tail...."});
    old.resize(size, 'z');
    WriteAll(m_path, old);
    InBubble([&] {
      DebugLog log;
      ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    });
    // The closing line comes from the log's destructor, which ran at the end of the lambda.
    EXPECT_EQ(ReadAll(m_path),
              Join({Line(At(0), "Opening Log"), Line(At(0), "Closing Log"), Blank(), Blank()}));
  }
}

TEST_F(DebugLogTest, ReopenResumesAtTheOldestLine) {
  struct Case {
    const char* name;
    std::vector<std::string> stamps;  // "" for a blank line, else a stamp or junk
    DWORD resume;
    bool blanks_from_resume;
  };
  // Two-digit years from 70 on count as 19xx and lower ones as 20xx, so in "across 2000" the line
  // of 98 is the oldest and Open resumes at 3. A line without a valid stamp is where writing
  // resumes, even if stamped lines follow it.
  const Case cases[] = {
      {"all in order", {"12/20/26 10:00:00", "12/20/26 10:00:01", "12/20/26 10:00:01", "12/21/26 00:00:00"}, 0, false},
      {"wrapped", {"12/21/26 10:00:00", "12/21/26 11:00:00", "12/20/26 09:00:00", "12/20/26 09:30:00"}, 2, false},
      {"across 2000", {"12/31/99 23:59:59", "01/01/00 00:00:00", "06/01/26 00:00:00", "12/31/98 00:00:00"}, 3, false},
      {"1970 follows 2069", {"12/31/68 00:00:00", "12/31/69 00:00:00", "01/01/70 00:00:00", "01/02/70 00:00:00"}, 2, false},
      {"junk line", {"12/21/26 10:00:00", "not a stamp at all", "12/21/26 11:00:00", "12/21/26 12:00:00"}, 1, true},
      {"month 13", {"12/21/26 10:00:00", "13/01/26 00:00:00", "12/21/26 11:00:00", ""}, 1, true},
      {"never written", {"", "", "", ""}, 0, true},
      {"partly written", {"12/21/26 10:00:00", "12/21/26 10:00:00", "", ""}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (const auto& s : c.stamps) lines.push_back(s.empty() ? Blank() : Line(s, "old"));
    WriteAll(m_path, Join(lines));
    InBubble([&] {
      DebugLog log;
      ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
      if (c.blanks_from_resume) {
        for (DWORD i = c.resume; i < kCount; ++i) lines[i] = Blank();
      }
      // Set after the blanking, which covers this same line.
      lines[c.resume] = Line(At(0), "Opening Log");
      EXPECT_EQ(ReadAll(m_path), Join(lines));
      // Closing adds a line of its own, so the file is compared before it.
      log.Close();
    });
  }
}

TEST_F(DebugLogTest, LinesStampsOpenLinesAndTheRing) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    Tick();
    EXPECT_EQ(log.Printf("first %d\n", 1), 1);
    Tick();
    EXPECT_EQ(log.Printf("part A "), 1);
    Tick();  // the line keeps the stamp of its first piece
    EXPECT_EQ(log.Printf("part B\n"), 1);
    Tick();
    EXPECT_EQ(log.Printf("\n"), 1);
    // Empty text counts as accepted but uses no line; the "\n" before it did use one, leaving a
    // stamp with no text.
    EXPECT_EQ(log.Printf("%s", ""), 1);
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(0), "Opening Log"), Line(At(1), "first 1"),
                                     Line(At(2), "part A part B"), Line(At(4), "")}));
    Tick();
    EXPECT_EQ(log.Printf("this piece is longer than the room\nnext\nopen"), 1);
    // `open` covers only the first four characters of "part A part B"; the rest of the old line
    // shows until the open line is finished and padded.
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(5), "this piece is longe"), Line(At(5), "next"),
                                     Line(At(5), "open A part B"), Line(At(4), "")}))
        << "the ring wraps to line 0; the open line's stamp and text are in the file at once, over the old line";
    Tick();
    // Finishing the open line pads it but keeps its stamp of second 5; only the closing line gets
    // second 6.
    log.Close();
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(5), "this piece is longe"), Line(At(5), "next"),
                                     Line(At(5), "open"), Line(At(6), "Closing Log")}));

    // Reopened, it goes on after the newest line, which is line 3.
    Tick();
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(7), "Opening Log"), Line(At(5), "next"), Line(At(5), "open"),
                                     Line(At(6), "Closing Log")}));
  });
}

TEST_F(DebugLogTest, TheLineTapGetsEachFinishedLineAsWrittenWithoutItsStamp) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    std::vector<std::string> tapped;
    // Set after Open, so the opening line is not among those collected.
    log.SetLineTap([&](const char* line) { tapped.push_back(line); });
    EXPECT_EQ(log.Printf("part A "), 1);
    EXPECT_TRUE(tapped.empty()) << "an open line is not finished";
    EXPECT_EQ(log.Printf("part B\nthis piece is longer than the room\n"), 1);
    log.WriteLine("whole");
    EXPECT_EQ(tapped, (std::vector<std::string>{"part A part B", "this piece is longe", "whole"}))
        << "each line as the file holds it, cut where the file's line ends";
    // `tapped` is destroyed before `log`. With the tap removed, nothing the log writes on its way
    // out can reach the dead vector.
    log.SetLineTap(nullptr);
    EXPECT_EQ(log.Printf("not tapped\n"), 1);
    EXPECT_EQ(tapped.size(), 3u);
  });
}

TEST_F(DebugLogTest, HexDumpAppendsToTheOpenLineAndIsCut) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    const unsigned char two[] = {0x0A, 0xFF};
    EXPECT_EQ(log.Printf("bytes: "), 1);
    // Each byte becomes two hex digits and a space, hence the gap before the "!" that follows.
    EXPECT_EQ(log.HexDump(two, 2), 1);
    EXPECT_EQ(log.Printf("!\n"), 1);
    const unsigned char ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ten bytes make 30 characters. Six whole groups take 18 of the 19 available, so one digit of
    // the seventh is left.
    EXPECT_EQ(log.HexDump(ten, 10), 1);
    // HexDump wrote no newline; WriteLine ends that open line first and then puts its text on the
    // next one.
    log.WriteLine("whole");
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(0), "Opening Log"), Line(At(0), "bytes: 0a ff !"),
                                     Line(At(0), "00 01 02 03 04 05 0"), Line(At(0), "whole")}));
  });
}

TEST_F(DebugLogTest, FormattedTextIsCutToItsBuffer) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), 600, 3));
    // A 600-byte line has room for 579 characters, so the cut at 511 comes from the formatting
    // buffer and not from the line. The newline is lost with the rest.
    const std::string long_text(700, 'x');
    EXPECT_EQ(log.Printf("%s\n", long_text.c_str()), 1);
    log.Close();
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(0), "Opening Log", 600), Line(At(0), std::string(511, 'x'), 600),
                                     Line(At(0), "Closing Log", 600)}))
        << "511 characters and no newline: the line stayed open until Close";
  });
}

TEST_F(DebugLogTest, FailedOpenLeavesALogThatDropsEverything) {
  struct {
    std::string path;
    DWORD length;
    DWORD count;
  } cases[] = {
      {m_path, 29, 4},
      {m_path, 30, 0},
      {m_path, 0x10000, 0x10000},
      {m_dir.Path("missing/recvdev.log"), kLen, kCount},
  };
  // The cases are a line one byte too short, a ring of no lines, a size of 0x10000 x 0x10000 that
  // does not fit in 32 bits, and a directory that does not exist.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.length) + "x" + std::to_string(c.count));
    DebugLog log;
    EXPECT_FALSE(log.Open(c.path.c_str(), c.length, c.count));
    const unsigned char byte = 1;
    EXPECT_EQ(log.Printf("dropped\n"), 0);
    EXPECT_EQ(log.HexDump(&byte, 1), 0);
    log.Close();
  }
  // The first three cases name this path, so a refused ring must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(m_path));
  DebugLog ok;
  EXPECT_TRUE(ok.Open(m_path.c_str(), 30, 1)) << "the smallest ring";
}

// Takes the place of the system's write call and fails as a full disk would; the tests expect it
// to surface as ERROR_DISK_FULL.
struct FullDisk {
  static ssize_t Write(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
  }
};

TEST_F(DebugLogTest, FirstWriteErrorClosesTheLogForGood) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    EXPECT_EQ(log.Printf("kept\n"), 1);
    // Taken before the failure, to show at the end that nothing was added, not even a closing
    // line.
    const std::string before = ReadAll(m_path);
    const unsigned char byte = 0x42;
    {
      winplat::FileSystemOps ops = winplat::SystemFileSystemOps();
      ops.write = FullDisk::Write;
      // In force only to the end of this block. The checks after it run with writing possible
      // again, so a log that is still silent there has been closed by the error.
      winplat::ScopedFileSystemOps full(ops);
      DWORD thrown = 0;
      try {
        log.HexDump(&byte, 1);
      } catch (DWORD code) {
        thrown = code;
      }
      EXPECT_EQ(thrown, ERROR_DISK_FULL) << "HexDump hands file errors to its caller";
      EXPECT_EQ(log.Printf("lost\n"), 0);
    }
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Printf("also lost\n"), 0);
    EXPECT_EQ(log.HexDump(&byte, 1), 0);
    log.Close();
    EXPECT_EQ(ReadAll(m_path), before);
  });
}

TEST_F(DebugLogTest, CloseLetsGoOfTheFileEvenWhenItsLastLineFails) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    {
      winplat::FileSystemOps ops = winplat::SystemFileSystemOps();
      ops.write = FullDisk::Write;
      winplat::ScopedFileSystemOps full(ops);
      // An exception from here would end the test: unlike HexDump, Close has to keep the write
      // error to itself.
      log.Close();
    }
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Printf("after\n"), 0);
    DebugLog next;
    EXPECT_TRUE(next.Open(m_path.c_str(), kLen, kCount)) << "the file is free for the next log";
  });
}

// Two threads at full speed, outside any bubble (real clock). Half the
// lines are written in two pieces, so the other thread often comes in while
// a line is open: every line must still hold one thread's text, one stamp
// and its padding.
// Runs `body` on a thread of the bubble, so that its stamps are virtual too.
void OnAnotherThread(std::function<void()> body) {
  // The lambda captures nothing so that it can convert to a plain thread function; `body` reaches
  // it through the parameter.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { (*static_cast<std::function<void()>*>(p))(); return 0; }, &body, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // `body` lives in this call's frame, so the function must not return before the thread is done
  // with it.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// An open line is its thread's: another thread's text ends it first, and an
// empty text, which writes nothing, leaves it open.
TEST_F(DebugLogTest, AnotherThreadsTextEndsTheOpenLineButAnEmptyOneDoesNot) {
  InBubble([&] {
    DebugLog log;
    ASSERT_TRUE(log.Open(m_path.c_str(), kLen, kCount));
    EXPECT_EQ(log.Printf("mine "), 1);
    OnAnotherThread([&] { EXPECT_EQ(log.Printf("%s", ""), 1); });
    EXPECT_EQ(log.Printf("still\n"), 1);
    EXPECT_EQ(log.Printf("cut "), 1);
    // The newline belongs to the other thread's text, so `cut` ends up on a line alone.
    OnAnotherThread([&] { EXPECT_EQ(log.Printf("other\n"), 1); });
    EXPECT_EQ(ReadAll(m_path), Join({Line(At(0), "Opening Log"), Line(At(0), "mine still"), Line(At(0), "cut"),
                                     Line(At(0), "other")}));
  });
}

TEST(DebugLogThreads, ConcurrentWritersKeepEveryLineWhole) {
  TempDir dir;
  const std::string path = dir.Path("threads.log");
  constexpr DWORD kLineLength = 64;
  // Each thread needs at most 2000 lines for its whole messages and 4000 for split ones, so 12002
  // with the opening and closing lines. The ring does not wrap.
  constexpr DWORD kLines = 20000;  // room for every line: all of them are checked
  constexpr int kPerThread = 4000;
  DebugLog log;
  ASSERT_TRUE(log.Open(path.c_str(), kLineLength, kLines));
  auto writer = [&](char who) {
    for (int i = 0; i < kPerThread; ++i) {
      if (i % 2 == 0) {
        log.Printf("writer %c line %c%05d\n", who, who, i);
      } else {
        log.Printf("writer %c ", who);
        log.Printf("line %c%05d\n", who, i);
      }
    }
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  log.Close();

  const std::string all = ReadAll(path);
  ASSERT_EQ(all.size(), std::size_t{kLineLength} * kLines);
  int message_ends = 0;
  for (DWORD i = 0; i < kLines; ++i) {
    const std::string line = all.substr(i * kLineLength, kLineLength);
    SCOPED_TRACE(line);
    // The unused rest of the ring.
    if (line == Blank(kLineLength)) continue;
    int mo, d, y, h, mi, s;
    ASSERT_EQ(line.substr(kLineLength - 2), "\r\n");
    ASSERT_EQ(std::sscanf(line.c_str(), "%2d/%2d/%2d %2d:%2d:%2d", &mo, &d, &y, &h, &mi, &s), 6);
    ASSERT_EQ(line.substr(17, 2), "  ");
    // The text starts after the 17-character stamp and two spaces; 21 also takes off the line end.
    // Trailing padding is removed next.
    std::string text = line.substr(19, kLineLength - 21);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text == "Opening Log" || text == "Closing Log") continue;
    // Whole line, or one of the two pieces alone when the other thread came in.
    char w1 = 0, w2 = 0;
    // `used` receives the number of characters scanned, which sscanf does not count in its result.
    // Comparing it with the text's size exposes anything left over behind the number.
    int n = -1, used = 0;
    const bool whole = std::sscanf(text.c_str(), "writer %c line %c%5d%n", &w1, &w2, &n, &used) == 3 &&
                       used == static_cast<int>(text.size()) && w1 == w2;
    // "writer A" is 8 characters: the space that ended the piece went with the padding.
    const bool first_piece = text.size() == 8 && std::sscanf(text.c_str(), "writer %c", &w1) == 1;
    // A space in a scan format also matches nothing at all, so the prefix is compared separately
    // to insist on "line ".
    const bool second_piece = std::sscanf(text.c_str(), "line %c%5d%n", &w1, &n, &used) == 2 &&
                              used == static_cast<int>(text.size()) && text.rfind("line ", 0) == 0;
    EXPECT_TRUE(whole || first_piece || second_piece) << "mixed or damaged line";
    EXPECT_TRUE(w1 == 'A' || w1 == 'B');
    // A first piece is not counted, as its message ends with the second piece on a later line.
    if (whole || second_piece) ++message_ends;
  }
  EXPECT_EQ(message_ends, 2 * kPerThread) << "every message ends exactly once";
}

}  // namespace
