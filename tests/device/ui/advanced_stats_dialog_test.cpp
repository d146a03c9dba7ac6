// The Advanced Statistics dialog: its counter formats, hiding on OK and close, and the Reset Stats button.
#include "status_ui_test_support.h"
#include "ui/advanced_stats_dialog.h"
#include "core/status_codes.h"

#include <winplat/shell.h>
#include <winplat/window.h>

using namespace recvdev;

namespace {

using status_ui_test::ItemText;
using status_ui_test::Pump;
using status_ui_test::RecordingOwner;
namespace ids = advanced_stats;

// Puts counters, codes and button messages into a real dialog window and reads back the texts of
// its controls, so the number formats are checked as a user would see them. SetUp creates the
// owner, then the dialog from template 110 with that owner, and the tests call its Show functions
// or send it window messages. Results appear in two places: in the control texts at once, and in
// the owner's recorded messages after Pump. Rows of a group have consecutive control ids, so row i
// is the base id plus i.
class AdvancedStatsDialogTest : public status_ui_test::StatusUiTest {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a missing
  // window.
  void SetUp() override {
    StatusUiTest::SetUp();
    ASSERT_TRUE(m_owner.Create());
    ASSERT_TRUE(m_dialog.Create(110, &m_owner));
  }
  std::string Text(int id) const { return ItemText(m_dialog.Handle(), id); }

  // Declared before the dialog and so destroyed after it: the dialog never outlives the owner it
  // was given.
  RecordingOwner m_owner;
  AdvancedStatsDialog m_dialog;
};

TEST_F(AdvancedStatsDialogTest, CreatedHiddenWithTemplateTextsAndActivationStatusZero) {
  EXPECT_FALSE(IsWindowVisible(m_dialog.Handle()));
  EXPECT_EQ(Text(ids::kActivationStatus), "0");
  EXPECT_EQ(Text(ids::kPacketCounts), "0000000000");
  // Nothing has been shown yet, so this 100.00% is a starting text, not a computed share.
  EXPECT_EQ(Text(ids::kPacketShares + 3), "100.00%");
  EXPECT_EQ(Text(ids::kResetCount), "00000000");
}

TEST_F(AdvancedStatsDialogTest, PacketCountersWithTheirSharesOfTheDelivered) {
  struct Case {
    // values[0] is the divisor and values[1] to values[4] are the four counts: 150 of 200 gives
    // 75.00%. The last two values, 9000 and 200 in the first case, must not appear in these rows.
    PacketCounters counters;
    const char* counts[4];
    const char* shares[4];
  };
  const Case cases[] = {
      {{{200, 150, 40, 0, 10, 9000, 200}}, {"150", "40", "0", "10"}, {"75.00%", "20.00%", "0.00%", "5.00%"}},
      {{{3, 1, 1, 1, 0, 0, 0}}, {"1", "1", "1", "0"}, {"33.33%", "33.33%", "33.33%", "0.00%"}},
      // Nothing delivered: no division, every share reads 0.00%.
      {{{0, 0, 0, 0, 0, 0, 0}}, {"0", "0", "0", "0"}, {"0.00%", "0.00%", "0.00%", "0.00%"}},
      {{{0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0}}, {"4294967295", "0", "0", "0"}, {"100.00%", "0.00%", "0.00%", "0.00%"}},
  };
  for (const Case& c : cases) {
    m_dialog.ShowPacketCounters(c.counters);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Text(ids::kPacketCounts + i), c.counts[i]) << "delivered " << c.counters.values[0] << " count " << i;
      EXPECT_EQ(Text(ids::kPacketShares + i), c.shares[i]) << "delivered " << c.counters.values[0] << " share " << i;
    }
  }
}

TEST_F(AdvancedStatsDialogTest, PhaseCountersWordsErrorsAndErrorShareWithoutPercentSign) {
  PhaseCounters phase;
  // Indexes 3 to 6 are the words of phases A to D and 7 to 10 their errors; index 0 is the data
  // words and 12 the status words. Phase A is 3 * 100 / 1000 = 0.30.
  phase.values = {5000, 1, 2, 1000, 0, 7, 4294967295u, 3, 0, 7, 1, 11, 42, 13};
  m_dialog.ShowPhaseCounters(phase);
  EXPECT_EQ(Text(ids::kDataWords), "5000");
  EXPECT_EQ(Text(ids::kStatusWords), "42");
  const char* words[] = {"1000", "0", "7", "4294967295"};
  const char* errors[] = {"3", "0", "7", "1"};
  // A: 3 of 1000; B: no words at all; C: every word in error; D: 1 of 2^32 - 1.
  const char* percent[] = {"0.30", "0.00", "100.00", "0.00"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Text(ids::kPhaseWords + i), words[i]) << "phase " << i;
    EXPECT_EQ(Text(ids::kPhaseErrors + i), errors[i]) << "phase " << i;
    EXPECT_EQ(Text(ids::kPhasePercent + i), percent[i]) << "phase " << i;
  }
}

TEST_F(AdvancedStatsDialogTest, ResetCodeIsSignedAndCountsAreUnsigned) {
  m_dialog.ShowResetCode(-2);
  m_dialog.ShowResetCount(0xFFFFFFFF);
  m_dialog.ShowActivationStatus(3);
  EXPECT_EQ(Text(ids::kResetCode), "-2");
  EXPECT_EQ(Text(ids::kResetCount), "4294967295");
  EXPECT_EQ(Text(ids::kActivationStatus), "3");
}

TEST_F(AdvancedStatsDialogTest, OkAndCloseOnlyHide) {
  for (UINT message : {static_cast<UINT>(WM_COMMAND), static_cast<UINT>(WM_CLOSE)}) {
    m_dialog.Show(SW_SHOWNORMAL);
    ASSERT_TRUE(IsWindowVisible(m_dialog.Handle()));
    SendMessageA(m_dialog.Handle(), message, message == WM_COMMAND ? IDOK : 0, 0);
    EXPECT_FALSE(IsWindowVisible(m_dialog.Handle())) << message;
    // The window must survive being hidden, because the second pass shows the same one again.
    EXPECT_NE(m_dialog.Handle(), nullptr);
  }
  // Without this, a message posted to the owner would still be queued and the empty check would
  // prove nothing.
  Pump();
  EXPECT_TRUE(m_owner.messages.empty());
}

TEST_F(AdvancedStatsDialogTest, ResetStatsPostsResetStatsThenResetDeviceToTheOwner) {
  SendMessageA(m_dialog.Handle(), WM_COMMAND, ids::kResetStatsButton, 0);
  SendMessageA(m_dialog.Handle(), WM_COMMAND, 1234, 0);  // not a button of the dialog: nothing
  Pump();
  // Comparing the whole vector fixes the order and also shows that id 1234 added nothing.
  EXPECT_EQ(m_owner.messages, (std::vector<UINT>{StatusMsgResetStats, StatusMsgResetDevice}));
}

}  // namespace
