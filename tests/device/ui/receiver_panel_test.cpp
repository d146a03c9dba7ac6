// The receiver document: its history of messages, rates and the link, and the status window publishing it only while the desktop shows documents.
#include "interface/device_context.h"
#include "core/status_codes.h"
#include "status_ui_test_support.h"
#include "ui/receiver_panel.h"
#include "ui/status_window.h"

#include <winplat/clock.h>
#include <winplat/time.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>

using namespace recvdev;

namespace {

using nlohmann::json;
using status_ui_test::Pump;

const json& Section(const json& doc, const std::string& title) {
  for (const json& s : doc.at("sections"))
    if (s.value("title", "") == title) return s;
  static const json none;
  ADD_FAILURE() << "no section " << title;
  return none;
}

std::string Field(const json& doc, const std::string& title, const std::string& label) {
  for (const json& f : Section(doc, title).at("fields"))
    if (f.at("label") == label) return f.at("value");
  ADD_FAILURE() << "no field " << label;
  return {};
}

const json& Series(const json& doc, const std::string& title, const std::string& name) {
  for (const json& s : Section(doc, title).at("series"))
    if (s.at("name") == name) return s.at("values");
  static const json none;
  ADD_FAILURE() << "no series " << name;
  return none;
}

tagWIRELESS_MESSINFO Info(DWORD length, DWORD kind, DWORD errors) { return {28, length, kind, 7, 9, errors, 0}; }

TEST(ReceiverPanelTest, KeepsTheLastFiftyMessagesNewestFirstWithAnyBytesAsValidJson) {
  ReceiverPanel panel;
  for (int i = 0; i < 51; ++i) {
    const std::string text = "message " + std::to_string(i);
    panel.RecordMessage(reinterpret_cast<const BYTE*>(text.c_str()), Info(text.size() + 1, 2, 0));
  }
  // Quotes, a control character, a Latin-1 byte and the terminator inside the length.
  const BYTE odd[] = {'"', 'a', '\\', 0x01, 0xE9, 0, 'x'};
  panel.RecordMessage(odd, Info(sizeof odd, 1, 0xFFFF));
  panel.RecordMessage(nullptr, Info(0, 0, 3));

  const json doc = json::parse(panel.Document(GetTickCount(), {}));
  const json& table = Section(doc, "Last 50 Messages");
  const json& rows = table.at("rows");
  ASSERT_EQ(rows.size(), ReceiverPanel::kMessageRows);
  EXPECT_EQ(rows[0][2], "Other");
  EXPECT_EQ(rows[0][3], "3");
  EXPECT_EQ(rows[0][4], "");
  EXPECT_EQ(rows[1][1], "000007/000009");
  EXPECT_EQ(rows[1][2], "Numeric");
  EXPECT_EQ(rows[1][3], "Incomplete");
  EXPECT_EQ(rows[1][4], "\"a\\\x01\xC3\xA9");
  EXPECT_EQ(rows[2][4], "message 50");
  EXPECT_EQ(rows[49][4], "message 3");  // 0 to 2 have gone
  EXPECT_EQ(rows[2][2], "Alphanumeric");
  // Only the text column is private, so the page's switch hides texts alone.
  std::vector<bool> privacy;
  for (const json& c : table.at("columns")) privacy.push_back(c.value("private", false));
  EXPECT_EQ(privacy, (std::vector<bool>{false, false, false, false, true}));
}

TEST(ReceiverPanelTest, RatesPerPhaseAndQualityComeFromTheSnapshotsKept) {
  ReceiverPanel panel;
  const DWORD start = 0xFFFFF000;  // the tick count wraps during the run
  for (DWORD s = 0; s <= 120; ++s) {
    PhaseCounters phase;
    phase.values[0] = s * 320;
    phase.values[3] = s * 100;  // phase A: 100 words a second, 5 of them with errors
    phase.values[7] = s * 5;
    phase.values[4] = s * 40;  // phase B: no errors
    panel.RecordPhase(start + s * 1000, phase);
  }
  PacketCounters early, late;
  early.values[5] = 8000;
  early.values[6] = 30;
  late.values[5] = 9307;
  late.values[6] = 120;
  panel.RecordPackets(start + 60000, early);
  panel.RecordPackets(start + 100000, late);

  const DWORD now = start + 120000;
  const json doc = json::parse(panel.Document(now, {}));
  EXPECT_EQ(Field(doc, "Link", "Packets per Second"), "320");

  const json& words_a = Series(doc, "Words per Second by Phase", "Phase A");
  const json& words_b = Series(doc, "Words per Second by Phase", "Phase B");
  const json& errors_a = Series(doc, "Word Errors by Phase", "Phase A");
  const json& errors_b = Series(doc, "Word Errors by Phase", "Phase B");
  ASSERT_EQ(words_a.size(), 120u);  // 10 minutes at 5 s a point
  // The last two minutes hold data; before them nothing was recorded.
  for (std::size_t p = 120 - 23; p < 120 - 1; ++p) {
    SCOPED_TRACE(p);
    EXPECT_DOUBLE_EQ(words_a[p].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(words_b[p].get<double>(), 40.0);
    EXPECT_DOUBLE_EQ(errors_a[p].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(errors_b[p].get<double>(), 0.0);
  }
  EXPECT_TRUE(words_a[0].is_null());
  EXPECT_TRUE(words_a[119 - 25].is_null());

  const json& quality = Series(doc, "Signal Quality, Last 10 Minutes", "Quality");
  ASSERT_EQ(quality.size(), ReceiverPanel::kHistorySeconds);
  const std::size_t last = quality.size() - 1;
  EXPECT_DOUBLE_EQ(quality[last].get<double>(), 93.07);       // now
  EXPECT_DOUBLE_EQ(quality[last - 20].get<double>(), 93.07);  // 100 s in
  EXPECT_DOUBLE_EQ(quality[last - 21].get<double>(), 80.0);   // 99 s in
  EXPECT_DOUBLE_EQ(quality[last - 60].get<double>(), 80.0);   // 60 s in
  EXPECT_TRUE(quality[last - 61].is_null());                  // before the first snapshot
}

TEST(ReceiverPanelTest, TheLinkHistoryKeepsStateChangesAndTheLogLinesAboutThem) {
  ReceiverPanel panel;
  panel.RecordLinkChange("Receiver: OK");
  panel.RecordLinkChange("Receiver: OK");  // the same state (another flag changed): no line
  panel.RecordLogLine("Opening Log");
  panel.RecordLogLine("WARNING: Cable Disconnected");
  panel.RecordLinkChange("Receiver: Cable Unplugged");
  const json doc = json::parse(panel.Document(GetTickCount(), {}));
  const json& lines = Section(doc, "Link History").at("lines");
  ASSERT_EQ(lines.size(), 3u);
  const auto ends_with = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(ends_with(lines[0], "  State: Receiver: OK")) << lines[0];
  EXPECT_TRUE(ends_with(lines[1], "  WARNING: Cable Disconnected")) << lines[1];
  EXPECT_TRUE(ends_with(lines[2], "  State: Receiver: Cable Unplugged")) << lines[2];
}

// Shows documents when told to and keeps what was published.
class DocumentHost : public winplat::RecordingHost {
 public:
  bool ShowsDocuments() override { return showing; }
  void PublishDocument(const std::string& name, const std::string& text) override { published[name].push_back(text); }
  bool showing = false;
  std::map<std::string, std::vector<std::string>> published;
};

// The document host goes over the fixture's recording one.
class StatusWindowPanelTest : public status_ui_test::StatusUiTest {
 protected:
  void Start() {
    m_context = std::make_unique<DeviceContext>();
    const tagWIRELESS_SOURCE source{20, 0, 0x1234, 0, 0};
    ASSERT_EQ(m_context->Messages().AddSource(&source), 0);
    ASSERT_EQ(m_context->Status().Start(), 0u);
    Pump();
  }
  json Latest() {
    const auto& docs = m_documents->published["receiver"];
    if (docs.empty()) return json();
    return json::parse(docs.back());
  }

  std::shared_ptr<DocumentHost> m_documents = std::make_shared<DocumentHost>();
  winplat::ScopedHost m_scoped_documents{m_documents};
  std::unique_ptr<DeviceContext> m_context;
};

// Pumps messages until `done` or `limit_ms` of the thread's clock.
template <typename Done>
void PumpUntil(Done done, DWORD limit_ms) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < limit_ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    Pump();
  }
}

TEST_F(StatusWindowPanelTest, PublishesNothingUntilTheDesktopShowsDocumentsThenFollowsTheLink) {
  winplat::VirtualClock clock;
  clock.Run([&] {
  Start();
  ASSERT_TRUE(m_context->Status().PostEvent(StatusCableDisconnected));
  Pump();
  EXPECT_TRUE(m_documents->published.empty());

  m_documents->showing = true;
  ASSERT_TRUE(m_context->Status().PostEvent(StatusCableConnected));
  Pump();
  // Not yet noticed: the next 5-second tick starts the publishing.
  EXPECT_TRUE(m_documents->published.empty());
  PumpUntil([&] { return !m_documents->published.empty(); }, 10000);
  ASSERT_FALSE(m_documents->published.empty());
  json doc = Latest();
  EXPECT_EQ(doc.at("title"), "Receiver");
  EXPECT_EQ(Field(doc, "Link", "State"), "Receiver: OK");
  EXPECT_EQ(Field(doc, "Link", "Cable"), "OK");

  // Once publishing, a change is published at once, with the dialog's texts.
  const std::size_t before = m_documents->published["receiver"].size();
  ASSERT_TRUE(m_context->Status().PostEvent(StatusCableDisconnected));
  Pump();
  ASSERT_GT(m_documents->published["receiver"].size(), before);
  doc = Latest();
  EXPECT_EQ(Field(doc, "Link", "State"), "Receiver: Cable Unplugged");
  EXPECT_EQ(Field(doc, "Link", "Cable"), "Cable Disconnected");
  const json& lines = Section(doc, "Link History").at("lines");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().get<std::string>().find("Receiver: Cable Unplugged"), std::string::npos);

  // A desktop that stops showing gets nothing more, even on changes.
  m_documents->showing = false;
  PumpUntil([] { return false; }, 1500);
  const std::size_t after = m_documents->published["receiver"].size();
  ASSERT_TRUE(m_context->Status().PostEvent(StatusCableConnected));
  PumpUntil([] { return false; }, 12000);
  EXPECT_EQ(m_documents->published["receiver"].size(), after);
  m_context.reset();
  });
}

TEST_F(StatusWindowPanelTest, ShowsTheNetworkTimeOnceTheNetworkSendsIt) {
  winplat::VirtualClock clock;
  clock.Run([&] {
  Start();
  m_documents->showing = true;
  PumpUntil([&] { return !m_documents->published.empty(); }, 10000);
  ASSERT_FALSE(m_documents->published.empty());
  EXPECT_EQ(Field(Latest(), "Link", "Network Time"), "unknown");

  // Date and time words (block information functions 1 and 2) for 12:00:07.5 on 2 March of the
  // host's year, then an address packet in the same frame, 2.
  SYSTEMTIME today{};
  GetLocalTime(&today);
  const std::uint32_t year_field = (today.wYear - 1994u) % 32u;
  MessageManager& messages = m_context->Messages();
  ASSERT_EQ(messages.StartSession(), 0u);
  for (std::uint32_t word : {0x7F820010u, (1u << 16) | (3u << 10) | (2u << 5) | year_field,
                             (2u << 16) | (1u << 11) | (0u << 5) | 12u, 0x01000005u}) {
    BYTE bytes[4] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                     static_cast<BYTE>(word >> 24)};
    ASSERT_EQ(messages.ProcessPacket(bytes), 0u);
  }
  messages.EndSession();
  // A change publishes at once.
  ASSERT_TRUE(m_context->Status().PostEvent(StatusCableDisconnected));
  Pump();
  EXPECT_EQ(Field(Latest(), "Link", "Network Time"), std::to_string(today.wYear) + "-03-02 12:00:11.250");
  m_context.reset();
  });
}

}  // namespace
