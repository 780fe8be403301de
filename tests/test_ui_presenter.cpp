// The settings window's and the notification icon's behaviour, headless: a
// recording host and view stand in for the plug-in and the toolkit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "config/ConfigFields.h"
#include "support/UiFakes.h"
#include "ui/ConfigDlg.h"
#include "ui/Texts.h"

namespace sn {
namespace {

using test::FakeHost;
using test::FakeView;
using ui::Button;
using ui::Ctl;

// Copies each UTF-16 code unit into one char, so ASCII text comes through unchanged; every text
// compared through it here is ASCII.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Each test gets a fresh FakeHost and FakeView; the presenter is built only by Make, so a test can
// set the host's state first and the constructor fills the form from it.
class Presenter : public ::testing::Test {
 protected:
  // Builds the window's behaviour over the current host state, as the
  // user-interface thread does when it starts.
  void Make() {
    // Destroys the previous presenter before the next is constructed, so two presenters never hold
    // the same host and view at once.
    dlg.reset();
    dlg = std::make_unique<ui::ConfigDlg>(host, view);
  }
  // Goes through the event sink reached from the fake view, the same route a toolkit event takes,
  // rather than calling the presenter directly.
  void Edit(Ctl c, int32_t v) { view.events->ValueChanged(c, v); }
  void Click(Button b) { view.events->ButtonClicked(b); }

  // Declared before dlg so that, with members destroyed in reverse order, the presenter is gone
  // before the host and view it refers to.
  FakeHost host;
  FakeView view;
  std::unique_ptr<ui::ConfigDlg> dlg;
};

// Every setting is set to a non-default value first, so a control that was filled from a default
// rather than from the live settings would show up as a mismatch.
TEST_F(Presenter, FillsEveryControlFromTheLiveSettingsAndStaysHidden) {
  Config& c = host.live;
  c.Mode = kModeEncoder;
  c.MasterGain = -4;
  c.SurroundMode = 0;
  c.CentreWeight = 40;
  c.SurroundDelayMusic = 7;
  c.SurroundDelayMovie = 33;
  c.MusicSurroundShelf = 1;
  c.HeadphonesMode = 1;
  c.HeadphonesDecodeMusic = 0;
  c.DelaySR = 99;
  c.TrimSub = -12;
  c.LFERedir = 0;
  c.LFECutoff = 80;
  c.LFEInvert = 1;
  c.SlaveRes = 24;
  c.ShowIcon = 0;
  c.LastTab = 3;
  SetSlavePath(c, u"/opt/slaves/out_test.so");
  Make();

  // Radio pairs and lists read back as derived values: SurroundMode 0 checks the movie button;
  // HeadphonesMode 1 checks the movie button; a SlaveRes of 24 is list index 1.
  const struct {
    Ctl ctl;
    int32_t want;
  } rows[] = {
      {Ctl::ModeList, 4},        {Ctl::IconModeList, 4},     {Ctl::MasterGain, -4},       {Ctl::SurroundMusic, 0},
      {Ctl::SurroundMovie, 1},   {Ctl::CentreWeight, 40},    {Ctl::SurroundDelayMusic, 7}, {Ctl::SurroundDelayMovie, 33},
      {Ctl::MusicShelf, 1},      {Ctl::HeadphonesMusic, 0},  {Ctl::HeadphonesMovie, 1},   {Ctl::DecodeMusic, 0},
      {Ctl::DecodeMovie, 1},     {Ctl::DelaySR, 99},         {Ctl::DelayL, 0},            {Ctl::TrimSub, -12},
      {Ctl::LFERedir, 0},        {Ctl::LFECutoff, 80},       {Ctl::LFEInvert, 1},         {Ctl::Precision, 1},
      {Ctl::SSE2Enable, 1},      {Ctl::CUDAEnable, 1},       {Ctl::ShowIcon, 0},          {Ctl::ShowIconPlaying, 0},
      {Ctl::ShowDecoderInactive, 1},
  };
  // On failure the control's enum number is printed, since Ctl has no printer of its own.
  for (const auto& r : rows) EXPECT_EQ(view.Value(r.ctl), r.want) << "control " << static_cast<int>(r.ctl);
  EXPECT_EQ(U8(view.texts[Ctl::SlaveFile]), "/opt/slaves/out_test.so");
  EXPECT_EQ(U8(view.texts[Ctl::SSE2Label]), "SSE2 is supported");
  EXPECT_EQ(U8(view.texts[Ctl::AboutDescription]), "Tamberlin Sonavel v1.00");
  // rfind with position 0 can match only at the start, so this is a starts-with test; the rest of
  // the line depends on when the code was built.
  EXPECT_EQ(U8(view.texts[Ctl::AboutBuilt]).rfind("Built on: ", 0), 0u);
  // The main configure link is hidden for the encoder mode; only modes 2 and 3 show it, as the
  // link test below lays out.
  EXPECT_FALSE(view.visible[Ctl::LinkMain]);
  // LFERedir 0 disables the cutoff and invert boxes, and ShowIcon 0 disables both icon options
  // that depend on it.
  EXPECT_FALSE(view.enabled[Ctl::LFECutoff]);
  EXPECT_FALSE(view.enabled[Ctl::LFEInvert]);
  EXPECT_FALSE(view.enabled[Ctl::ShowIconPlaying]);
  EXPECT_FALSE(view.enabled[Ctl::ShowDecoderInactive]);
  // Filling the form is not an edit, so Apply stays off.
  EXPECT_FALSE(view.enabled[Ctl::Apply]);
  EXPECT_EQ(view.tab, 3);
  EXPECT_EQ(U8(view.iconText), "Sonavel - Sonavel Encoder");
  // No stream is open on a fresh host, which gives the closed-stream status.
  EXPECT_EQ(U8(view.status), "Inactive");
  EXPECT_FALSE(view.shown);
  EXPECT_EQ(host.cudaAsks, 0) << "a window not shown probes no GPU";
  // Filling the form changes no setting and touches neither the engine nor the store.
  EXPECT_EQ(host.resets, 0);
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(host.live.LastTab, 3);
}

// One row per control of the window: what the user sets, the field it writes
// and the value that field then holds.
struct ControlRow {
  // Names the row in test output through PrintTo and in the generated test name.
  const char* name;
  Ctl ctl;
  int32_t value;
  // Pointer to an int32_t member of Config, so one table can check any setting through
  // host.live.*(field).
  int32_t Config::*field;
  // Differs from value where the control clamps or maps: 9 becomes 6 for MasterGain, 3 becomes 10
  // for the movie delay, and Precision index 1 becomes 24 bits.
  int32_t want;
};

// Lets gtest print the row's name in failure messages instead of a byte dump of the struct.
void PrintTo(const ControlRow& r, std::ostream* os) { *os << r.name; }

class PresenterControl : public Presenter, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(PresenterControl, WritesItsFieldLiveAndEnablesApply) {
  const ControlRow& r = GetParam();
  Make();
  dlg->Show();
  // Taken after Show, so only the recompute caused by the edit itself is counted.
  const int recomputes = host.recomputes;
  Edit(r.ctl, r.value);
  EXPECT_EQ(host.live.*(r.field), r.want);
  // The edit reaches the engine at once, not only at Apply.
  EXPECT_GT(host.recomputes, recomputes) << "the settings entry recomputes the engine's constants";
  EXPECT_TRUE(dlg->ApplyEnabled());
  EXPECT_TRUE(view.enabled[Ctl::Apply]);
  EXPECT_EQ(host.saves, 0) << "nothing is stored before Apply or OK";
}

// The name generator uses each row's name, which must stay unique and made of letters and digits
// for gtest to accept it.
INSTANTIATE_TEST_SUITE_P(
    Table, PresenterControl,
    ::testing::Values(
        ControlRow{"ModeList", Ctl::ModeList, 1, &Config::Mode, 1},
        ControlRow{"MasterGain", Ctl::MasterGain, -5, &Config::MasterGain, -5},
        ControlRow{"MasterGainAboveRange", Ctl::MasterGain, 9, &Config::MasterGain, 6},
        ControlRow{"SurroundMovie", Ctl::SurroundMovie, 1, &Config::SurroundMode, 0},
        ControlRow{"SurroundDelayMusic", Ctl::SurroundDelayMusic, 37, &Config::SurroundDelayMusic, 37},
        ControlRow{"SurroundDelayMovieBelowRange", Ctl::SurroundDelayMovie, 3, &Config::SurroundDelayMovie, 10},
        ControlRow{"CentreWeight", Ctl::CentreWeight, 40, &Config::CentreWeight, 40},
        ControlRow{"MusicShelf", Ctl::MusicShelf, 1, &Config::MusicSurroundShelf, 1},
        ControlRow{"HeadphonesMovie", Ctl::HeadphonesMovie, 1, &Config::HeadphonesMode, 1},
        ControlRow{"DecodeMusic", Ctl::DecodeMusic, 0, &Config::HeadphonesDecodeMusic, 0},
        ControlRow{"DecodeMovie", Ctl::DecodeMovie, 0, &Config::HeadphonesDecodeMovie, 0},
        ControlRow{"DelayL", Ctl::DelayL, 1, &Config::DelayL, 1},
        ControlRow{"DelayR", Ctl::DelayR, 2, &Config::DelayR, 2},
        ControlRow{"DelayC", Ctl::DelayC, 3, &Config::DelayC, 3},
        ControlRow{"DelaySub", Ctl::DelaySub, 4, &Config::DelaySub, 4},
        ControlRow{"DelaySL", Ctl::DelaySL, 5, &Config::DelaySL, 5},
        ControlRow{"DelaySR", Ctl::DelaySR, 100, &Config::DelaySR, 100},
        ControlRow{"TrimL", Ctl::TrimL, -12, &Config::TrimL, -12},
        ControlRow{"TrimR", Ctl::TrimR, 12, &Config::TrimR, 12},
        ControlRow{"TrimC", Ctl::TrimC, 3, &Config::TrimC, 3},
        ControlRow{"TrimSub", Ctl::TrimSub, -3, &Config::TrimSub, -3},
        ControlRow{"TrimSL", Ctl::TrimSL, 7, &Config::TrimSL, 7},
        ControlRow{"TrimSRAboveRange", Ctl::TrimSR, 20, &Config::TrimSR, 12},
        ControlRow{"LFERedir", Ctl::LFERedir, 1, &Config::LFERedir, 1},
        ControlRow{"LFECutoff", Ctl::LFECutoff, 80, &Config::LFECutoff, 80},
        ControlRow{"LFEInvert", Ctl::LFEInvert, 1, &Config::LFEInvert, 1},
        ControlRow{"Precision24", Ctl::Precision, 1, &Config::SlaveRes, 24},
        ControlRow{"SSE2Enable", Ctl::SSE2Enable, 0, &Config::SSE2Enable, 0},
        ControlRow{"CUDAEnable", Ctl::CUDAEnable, 0, &Config::CUDAEnable, 0},
        ControlRow{"ShowIcon", Ctl::ShowIcon, 0, &Config::ShowIcon, 0},
        ControlRow{"ShowIconPlaying", Ctl::ShowIconPlaying, 1, &Config::ShowIconPlaying, 1},
        ControlRow{"ShowDecoderInactive", Ctl::ShowDecoderInactive, 0, &Config::ShowDecoderInactive, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A radio button's unchecking event, value 0, writes nothing and marks no edit; only the button
// that becomes checked writes.
TEST_F(Presenter, RadioButtonsWriteOnlyAsTheyBecomeChecked) {
  host.live.SurroundMode = 0;
  Make();
  Edit(Ctl::SurroundMovie, 0);  // the other one's unchecking
  EXPECT_EQ(host.live.SurroundMode, 0);
  EXPECT_FALSE(dlg->ApplyEnabled());
  // The two pairs map in opposite directions: music checked gives SurroundMode 1 but
  // HeadphonesMode 0.
  Edit(Ctl::SurroundMusic, 1);
  EXPECT_EQ(host.live.SurroundMode, 1);
  Edit(Ctl::HeadphonesMovie, 1);
  Edit(Ctl::HeadphonesMusic, 1);
  EXPECT_EQ(host.live.HeadphonesMode, 0);
}

// The list index and the bit depth convert both ways: index 0 is 16 bits, index 1 is 24 bits.
TEST_F(Presenter, PrecisionListMapsIndexToBitsBothWays) {
  host.live.SlaveRes = 24;
  Make();
  EXPECT_EQ(view.Value(Ctl::Precision), 1);
  Edit(Ctl::Precision, 0);
  EXPECT_EQ(host.live.SlaveRes, 16);
}

// Only the enabled state of the dependent boxes follows LFERedir; the cutoff keeps its value, 120
// here.
TEST_F(Presenter, BassRedirectionEnablesCutoffAndInvertWithoutTouchingThem) {
  Make();
  Edit(Ctl::LFERedir, 1);
  EXPECT_TRUE(view.enabled[Ctl::LFECutoff]);
  EXPECT_TRUE(view.enabled[Ctl::LFEInvert]);
  EXPECT_EQ(host.live.LFECutoff, 120);
  Edit(Ctl::LFERedir, 0);
  EXPECT_FALSE(view.enabled[Ctl::LFECutoff]);
  EXPECT_FALSE(view.enabled[Ctl::LFEInvert]);
}

// With the host's starting settings the icon is shown as soon as the presenter is built.
TEST_F(Presenter, ShowInTaskbarHidesTheIconAndDisablesItsDependents) {
  Make();
  EXPECT_TRUE(view.iconShown);
  Edit(Ctl::ShowIcon, 0);
  EXPECT_FALSE(view.iconShown);
  EXPECT_FALSE(view.enabled[Ctl::ShowIconPlaying]);
  EXPECT_FALSE(view.enabled[Ctl::ShowDecoderInactive]);
  Edit(Ctl::ShowIcon, 1);
  EXPECT_TRUE(view.iconShown);
  EXPECT_TRUE(view.enabled[Ctl::ShowIconPlaying]);
  Edit(Ctl::ShowIconPlaying, 1);
  // ShowIconPlaying 1 shows the icon only while a stream is open, and host.open is false here.
  EXPECT_FALSE(view.iconShown) << "no stream is open";
}

// The tab is remembered in the live settings but is not a setting the user confirms, so Apply
// stays off.
TEST_F(Presenter, TabSelectionRemembersTheTabWithoutEnablingApply) {
  Make();
  view.events->TabSelected(4);
  EXPECT_EQ(host.live.LastTab, 4);
  EXPECT_FALSE(dlg->ApplyEnabled());
}

// A stored tab outside the window's tabs, 9 here, opens the first tab instead.
TEST_F(Presenter, StoredTabOutsideTheSixShowsTheFirst) {
  host.live.LastTab = 9;
  Make();
  EXPECT_EQ(view.tab, 0);
}

// The mode from the window's list and from the icon's list: both lists follow,
// the engine is reset, the icon's text changes; only the window's list counts
// as an edit for Apply.
TEST_F(Presenter, ModeFromTheWindowEnablesApplyModeFromTheIconDoesNot) {
  // The window's list and the icon's list both write Mode; each keeps the other list in step and
  // resets the engine once.
  Make();
  dlg->Show();
  Edit(Ctl::ModeList, kModeEncoder);
  EXPECT_EQ(host.live.Mode, kModeEncoder);
  EXPECT_EQ(view.Value(Ctl::IconModeList), kModeEncoder);
  EXPECT_EQ(host.resets, 1);
  EXPECT_EQ(U8(view.iconText), "Sonavel - Sonavel Encoder");
  EXPECT_TRUE(dlg->ApplyEnabled());

  // Clears the pending edit so the next checks show that the icon's list alone leaves Apply off.
  Click(Button::Apply);
  Edit(Ctl::IconModeList, kModeHeadphones);
  EXPECT_EQ(host.live.Mode, kModeHeadphones);
  EXPECT_EQ(view.Value(Ctl::ModeList), kModeHeadphones);
  EXPECT_EQ(host.resets, 2);
  // Headphone mode is one of the two modes that show the configure link.
  EXPECT_TRUE(view.visible[Ctl::LinkMain]);
  EXPECT_EQ(U8(view.iconText), "Sonavel - Sonavel Headphone");
  EXPECT_FALSE(dlg->ApplyEnabled());
}

// Mode values 0 to 4 index texts in list order.
TEST_F(Presenter, IconTextFollowsEveryModeAndIgnoresOthers) {
  const char* texts[] = {"Sonavel - Bypass", "Sonavel - Passive decoding", "Sonavel - Sonavel-SN",
                         "Sonavel - Sonavel Headphone", "Sonavel - Sonavel Encoder"};
  Make();
  for (int m = 0; m < 5; ++m) {
    Edit(Ctl::IconModeList, m);
    EXPECT_EQ(U8(view.iconText), texts[m]);
  }
  // After the loop the text is the encoder's; a mode outside the list leaves it unchanged rather
  // than choosing a text for it.
  host.live.Mode = 9;
  dlg->UpdateNotifyIconText();
  EXPECT_EQ(U8(view.iconText), texts[4]);
}

TEST_F(Presenter, ConfigureLinkShowsOnlyForTheSteeredModesAndLeadsToTheirTab) {
  const struct {
    int mode;
    bool visible;
    int tab;
  } rows[] = {{0, false, -1}, {1, false, -1}, {2, true, ui::kTabSurround}, {3, true, ui::kTabHeadphones}, {4, false, -1}};
  for (const auto& r : rows) {
    Make();
    // A tab value that no click can select, so a click that leaves the tab alone can be told apart
    // from one that selects it.
    view.tab = -1;
    Edit(Ctl::ModeList, r.mode);
    EXPECT_EQ(view.visible[Ctl::LinkMain], r.visible) << "mode " << r.mode;
    view.events->LinkClicked(ui::Link::Main);
    EXPECT_EQ(view.tab, r.tab) << "mode " << r.mode;
    if (r.tab >= 0) {
      // Following the link also writes LastTab, as selecting the tab by hand does.
      EXPECT_EQ(host.live.LastTab, r.tab);
    }
  }
  // Both headphone links lead to the surround tab, whatever the mode is.
  for (ui::Link l : {ui::Link::HeadphonesMusic, ui::Link::HeadphonesMovie}) {
    view.tab = -1;
    view.events->LinkClicked(l);
    EXPECT_EQ(view.tab, ui::kTabSurround);
  }
}

TEST_F(Presenter, CentreWeightPictureGreysFollowTheWeight) {
  const struct {
    int weight, box, arrows;
  } rows[] = {{40, 153, 102}, {100, 0, 255}, {0, 255, 0}, {1, 253, 2}, {99, 3, 252}};
  host.live.CentreWeight = 40;
  Make();
  // Checked before any edit, so this pair comes from filling the form.
  EXPECT_EQ(view.greys, std::make_pair(153, 102)) << "drawn when the form is filled";
  for (const auto& r : rows) {
    Edit(Ctl::CentreWeight, r.weight);
    EXPECT_EQ(view.greys, std::make_pair(r.box, r.arrows)) << "weight " << r.weight;
  }
}

// An extension the machine lacks is shown off. The SSE2 setting follows the
// box; the CUDA setting stays as the user set it (a GPU missing or failed now
// may work at the next start), and storing the settings keeps it. The GPU is
// asked about only once the window is shown.
TEST_F(Presenter, MachineWithoutAnExtensionShowsItOffAndKeepsTheCudaSetting) {
  host.sse2 = false;
  host.cuda = false;
  // The user's CUDA choice is on, so the checks below can show the box reads off while the setting
  // stays on.
  host.live.CUDAEnable = 1;
  Make();
  EXPECT_EQ(host.cudaAsks, 0) << "a window not shown probes no GPU";
  dlg->Show();
  // The probe happens at Show; how many times it runs is not fixed, only that it runs.
  EXPECT_GE(host.cudaAsks, 1);
  EXPECT_EQ(view.Value(Ctl::SSE2Enable), 0);
  EXPECT_FALSE(view.enabled[Ctl::SSE2Enable]);
  EXPECT_EQ(U8(view.texts[Ctl::SSE2Label]), "No SSE2 support");
  // SSE2, unlike CUDA, has its live setting switched off to match the box.
  EXPECT_EQ(host.live.SSE2Enable, 0);
  EXPECT_EQ(view.Value(Ctl::CUDAEnable), 0);
  EXPECT_FALSE(view.enabled[Ctl::CUDAEnable]);
  EXPECT_EQ(U8(view.texts[Ctl::CUDALabel]), "No CUDA support");
  EXPECT_EQ(host.live.CUDAEnable, 1) << "the user's choice survives a missing GPU";
  Click(Button::Apply);
  Click(Button::OK);
  // has_value shows that Apply reached the store, so the stored copy can be inspected.
  ASSERT_TRUE(host.stored.has_value());
  EXPECT_EQ(host.stored->CUDAEnable, 1);

  // A second host and view with their starting capabilities, where CUDA is reported present.
  FakeHost other;
  FakeView otherView;
  other.live.CUDAEnable = 0;
  ui::ConfigDlg d(other, otherView);
  d.Show();
  EXPECT_EQ(U8(otherView.texts[Ctl::CUDALabel]), "CUDA is supported");
  // With the extension present the box shows the user's choice, here off, and stays enabled.
  EXPECT_EQ(otherView.Value(Ctl::CUDAEnable), 0);
  EXPECT_TRUE(otherView.enabled[Ctl::CUDAEnable]);
}

// Apply stores the settings, refreshes the copy that Cancel restores, reloads the output module
// once, and leaves the window open.
TEST_F(Presenter, ApplyStoresPushesFlagsTheSlaveAndDisablesItself) {
  Make();
  dlg->Show();
  Edit(Ctl::DelayC, 12);
  Click(Button::Apply);
  ASSERT_TRUE(host.stored.has_value());
  EXPECT_EQ(host.stored->DelayC, 12);
  EXPECT_EQ(host.saved.DelayC, 12);
  EXPECT_EQ(host.reloads, 1);
  EXPECT_FALSE(dlg->ApplyEnabled());
  EXPECT_TRUE(view.shown);
  Click(Button::OK);
  // OK stores again even with no pending edit: one store from Apply, one from OK.
  EXPECT_EQ(host.saves, 2);
  EXPECT_FALSE(view.shown);
}

// The copy restored by Cancel is taken at Show, before the edits, so DelayC 5, the active mode and
// weight 100 come back.
TEST_F(Presenter, CancelAfterEditsRestoresTheShownSettingsAndTheEngineFollows) {
  host.live.DelayC = 5;
  Make();
  dlg->Show();
  Edit(Ctl::DelayC, 40);
  Edit(Ctl::ModeList, kModeBypass);
  Edit(Ctl::CentreWeight, 40);
  // Counted after the edits so that only the work done by Cancel is measured.
  const int resets = host.resets, recomputes = host.recomputes;
  Click(Button::Cancel);
  EXPECT_EQ(host.live.DelayC, 5);
  EXPECT_EQ(host.live.Mode, kModeActive);
  EXPECT_EQ(host.live.CentreWeight, 100);
  // pops counts restores from the copy taken at Show; one Cancel uses it once.
  EXPECT_EQ(host.pops, 1);
  EXPECT_GT(host.recomputes, recomputes) << "the restored values reach the engine's constants";
  EXPECT_EQ(host.resets, resets + 1) << "the restored mode resets the engine";
  EXPECT_EQ(host.reloads, 1);
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(view.Value(Ctl::DelayC), 5);
  EXPECT_EQ(view.Value(Ctl::ModeList), kModeActive);
  EXPECT_EQ(view.Value(Ctl::IconModeList), kModeActive);
  // The picture and the icon text are redrawn from the restored weight and mode, not left at the
  // edited values.
  EXPECT_EQ(view.greys, std::make_pair(0, 255));
  EXPECT_EQ(U8(view.iconText), "Sonavel - Sonavel-SN");
  EXPECT_FALSE(dlg->ApplyEnabled());
  EXPECT_FALSE(view.shown);
}

// Apply refreshes the restore copy, so Cancel goes back to the applied 3 rather than the value at
// Show.
TEST_F(Presenter, CancelRestoresTheSettingsAsLastApplied) {
  Make();
  dlg->Show();
  Edit(Ctl::TrimL, 3);
  Click(Button::Apply);
  Edit(Ctl::TrimL, -9);
  Click(Button::Cancel);
  EXPECT_EQ(host.live.TrimL, 3);
}

// Closing the window only hides it: edits stay live, nothing is stored or restored, and the
// restore copy keeps its old DelayL of 0.
TEST_F(Presenter, CloseButtonHidesAndKeepsTheEditsLiveAndUnconfirmed) {
  Make();
  dlg->Show();
  Edit(Ctl::DelayL, 30);
  view.events->CloseRequested();
  EXPECT_FALSE(view.shown);
  EXPECT_EQ(host.live.DelayL, 30);
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(host.pops, 0);
  EXPECT_EQ(host.saved.DelayL, 0);
}

// Every setting is moved off its default first, so any field that Default fails to reset would
// break the byte comparison below.
TEST_F(Presenter, DefaultAsksThenLoadsEveryDefaultButTheTab) {
  Config& c = host.live;
  c.Mode = kModeEncoder;
  c.MasterGain = 3;
  c.DelaySL = 20;
  c.TrimC = -2;
  c.LFERedir = 1;
  c.ShowIcon = 0;
  c.SlaveRes = 24;
  c.LastTab = 4;
  SetSlavePath(c, u"/x/out_other.so");
  Make();
  dlg->Show();
  Click(Button::Default);
  // Exactly one confirmation is asked; the fake view answers yes unless answerYes is cleared.
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(U8(view.questions[0]), "Sonavel: Are you sure you want to load all default values?");
  Config want = DefaultConfig();
  want.LastTab = 4;
  // A byte comparison over the whole struct covers the slave path buffer too, so the path is reset
  // along with the numbers; only LastTab keeps its value.
  EXPECT_EQ(std::memcmp(&host.live, &want, sizeof want), 0);
  EXPECT_EQ(view.Value(Ctl::ModeList), kModeActive);
  EXPECT_EQ(view.Value(Ctl::DelaySL), 0);
  EXPECT_EQ(view.tab, 4);
  EXPECT_TRUE(dlg->ApplyEnabled());
  EXPECT_EQ(host.saves, 0);
  // Mode moves from the encoder to the default mode, which resets the engine once; the defaults
  // are not stored until Apply or OK.
  EXPECT_EQ(host.resets, 1);
  EXPECT_TRUE(view.iconShown);

  // Cancel after Default restores every field, the slave path included, from the copy taken at
  // Show.
  Click(Button::Cancel);
  EXPECT_EQ(host.live.Mode, kModeEncoder);
  EXPECT_EQ(host.live.DelaySL, 20);
  EXPECT_EQ(host.live.TrimC, -2);
  EXPECT_EQ(host.SlavePath(), u"/x/out_other.so");
}

TEST_F(Presenter, DefaultAnsweredNoChangesNothing) {
  host.live.DelaySL = 20;
  Make();
  dlg->Show();
  // The fake view answers no, so nothing may change and Apply stays off.
  view.answerYes = false;
  Click(Button::Default);
  EXPECT_EQ(host.live.DelaySL, 20);
  EXPECT_FALSE(dlg->ApplyEnabled());
}

TEST_F(Presenter, ShowingAgainOnlyActivatesAndKeepsUnconfirmedEdits) {
  Make();
  dlg->Show();
  Edit(Ctl::DelayR, 17);
  dlg->Show();
  // Both calls activate the window, but the restore copy is taken only on the first, counted by
  // pushes.
  EXPECT_EQ(view.activations, 2);
  EXPECT_EQ(host.pushes, 1);
  EXPECT_TRUE(dlg->ApplyEnabled());
  Click(Button::Cancel);
  // Cancel returns to the copy from the first Show, not to the state at the second.
  EXPECT_EQ(host.live.DelayR, 0);
}

TEST_F(Presenter, IconOpensTheWindowWithAFreshSavedCopy) {
  Make();
  // Changed after the presenter was built and while the window is hidden.
  host.live.DelayR = 8;  // changed while hidden, e.g. by the icon's mode list
  // Opening from the icon takes a new restore copy from the live settings and refills the controls
  // from them.
  view.events->IconOpenRequested();
  EXPECT_TRUE(view.shown);
  EXPECT_EQ(host.saved.DelayR, 8);
  EXPECT_EQ(view.Value(Ctl::DelayR), 8);
}

TEST_F(Presenter, SelectValidatesTheModuleBeforeTakingIt) {
  Make();
  dlg->Show();
  view.picked = u"/usr/lib/out_new.so";
  const std::string before = U8(host.SlavePath());
  Click(Button::SlaveSelect);
  // The picker request joins title, filter label, pattern and starting path with '|'; the starting
  // path is the current module.
  EXPECT_EQ(U8(view.pickAsked), "Select Slave Module File|Shared modules (*.so)|*.so|" + before);
  ASSERT_EQ(host.slaveCalls.size(), 1u);
  // The chosen module is checked before its path is written, and only a check, not a load for
  // playing, is asked of the host.
  EXPECT_EQ(host.slaveCalls[0].second, ui::SettingsHost::SlaveCall::Check);
  EXPECT_EQ(host.SlavePath(), u"/usr/lib/out_new.so");
  EXPECT_EQ(U8(view.texts[Ctl::SlaveFile]), "/usr/lib/out_new.so");
  EXPECT_TRUE(dlg->ApplyEnabled());
  // The module that plays is reloaded only at Apply or Cancel, so choosing one does not reload it.
  EXPECT_EQ(host.reloads, 0) << "the playing slave changes only at Apply or Cancel";
}

TEST_F(Presenter, SelectRefusesAModuleWithTheLoadersMessage) {
  Make();
  dlg->Show();
  const std::u16string before = host.SlavePath();
  // A non-empty slaveMessage makes the fake host's module call fail with that text.
  host.slaveMessage = u"Slave module is not a valid Winamp out module.";
  view.picked = u"/tmp/libjunk.so";
  Click(Button::SlaveSelect);
  ASSERT_EQ(view.errors.size(), 1u);
  // The host's message is shown after the error prefix; the path keeps its value and no edit is
  // marked.
  EXPECT_EQ(U8(view.errors[0]), "Sonavel Error: Slave module is not a valid Winamp out module.");
  EXPECT_EQ(host.SlavePath(), before);
  EXPECT_FALSE(dlg->ApplyEnabled());
}

TEST_F(Presenter, SelectRefusesAPathThatDoesNotFitAndIgnoresCancel) {
  Make();
  dlg->Show();
  const std::u16string before = host.SlavePath();
  // nullopt is a cancelled picker: no error and no change.
  view.picked = std::nullopt;
  Click(Button::SlaveSelect);
  EXPECT_TRUE(view.errors.empty());
  // One character longer than kSlavePathChars, counting the leading slash, so it cannot fit the
  // settings buffer and is refused before the host is asked.
  view.picked = u"/" + std::u16string(kSlavePathChars, u'a');
  Click(Button::SlaveSelect);
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(U8(view.errors[0]), "Sonavel Error: The slave module's path is longer than 259 characters.");
  EXPECT_TRUE(host.slaveCalls.empty());
  EXPECT_EQ(host.SlavePath(), before);
}

// Configure and About work without Show and pass the path currently in the settings.
TEST_F(Presenter, SlaveConfigureAndAboutUseTheShownFileAndReportErrors) {
  SetSlavePath(host.live, u"/m/out_x.so");
  Make();
  Click(Button::SlaveConfigure);
  Click(Button::SlaveAbout);
  ASSERT_EQ(host.slaveCalls.size(), 2u);
  EXPECT_EQ(host.slaveCalls[0], std::make_pair(std::u16string(u"/m/out_x.so"), ui::SettingsHost::SlaveCall::Config));
  EXPECT_EQ(host.slaveCalls[1].second, ui::SettingsHost::SlaveCall::About);
  EXPECT_TRUE(view.errors.empty());
  host.slaveMessage = u"Slave module could not be opened.";
  Click(Button::SlaveAbout);
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(U8(view.errors[0]), "Sonavel Error: Slave module could not be opened.");
  // A failed About is reported but is not an edit.
  EXPECT_FALSE(dlg->ApplyEnabled());
}

// The status line, every 100 ms: one row per state.
struct StatusRow {
  const char* name;
  bool open;
  int mode, channels;
  uint32_t rate;
  const char* text;
  const char* tip;
};

void PrintTo(const StatusRow& r, std::ostream* os) { *os << r.name; }

class PresenterStatus : public Presenter, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(PresenterStatus, TickShowsTheStreamStateInTheMode) {
  const StatusRow& r = GetParam();
  Make();
  // Preset so that a mode outside the list can be seen to leave both texts untouched.
  view.status = u"previous";
  view.statusTip = u"previous tip";
  host.live.Mode = r.mode;
  host.open = r.open;
  host.channels = r.channels;
  host.rate = r.rate;
  // Calls the tick through the event sink, as the 100 ms timer does.
  view.events->TimerTick();
  EXPECT_EQ(U8(view.status), r.text);
  EXPECT_EQ(U8(view.statusTip), r.tip);
}

// The rows give the rules: passive and active need 2 channels, headphones need 44.1 or 48 kHz at
// any channel count, the encoder needs 5 or 6 channels, and bypass reports its tooltip as
// inactive.
INSTANTIATE_TEST_SUITE_P(
    Table, PresenterStatus,
    ::testing::Values(
        StatusRow{"Closed", false, 2, 2, 44100, "Inactive", "Inactive"},
        StatusRow{"Bypass", true, 0, 2, 44100, "Bypass - Active", "Inactive"},
        StatusRow{"PassiveStereo", true, 1, 2, 44100, "Passive - Decoding", "Working"},
        StatusRow{"PassiveSix", true, 1, 6, 44100, "Passive - Invalid format, bypass active", "Source must have 2 channels"},
        StatusRow{"ActiveStereo", true, 2, 2, 96000, "Sonavel-SN - Decoding", "Working"},
        StatusRow{"ActiveMono", true, 2, 1, 44100, "Sonavel-SN - Invalid format, bypass active",
                  "Source must have 2 channels"},
        StatusRow{"Headphones44", true, 3, 2, 44100, "Sonavel Headphone - Decoding", "Working"},
        StatusRow{"HeadphonesSix48", true, 3, 6, 48000, "Sonavel Headphone - Decoding", "Working"},
        StatusRow{"Headphones96", true, 3, 2, 96000, "Sonavel Headphone - Invalid format, bypass active",
                  "Source must have a sample rate of 44.1 or 48 KHz"},
        StatusRow{"EncoderFive", true, 4, 5, 44100, "Sonavel Encoder - Encoding", "Working"},
        StatusRow{"EncoderSix", true, 4, 6, 44100, "Sonavel Encoder - Encoding", "Working"},
        StatusRow{"EncoderStereo", true, 4, 2, 44100, "Sonavel Encoder - Invalid format, bypass active",
                  "Source must have 5 or 6 channels"},
        StatusRow{"OtherModeKeepsTheText", true, 7, 2, 44100, "previous", "previous tip"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows give the rule: the icon shows when ShowIcon is on, a notification area exists, and
// either ShowIconPlaying is off or a stream is open.
TEST_F(Presenter, IconVisibilityFollowsTheSettingsAndTheStream) {
  const struct {
    int icon, playingOnly;
    bool open, area, visible;
  } rows[] = {
      {0, 0, false, true, false}, {0, 1, true, true, false}, {1, 0, false, true, true},  {1, 0, true, true, true},
      {1, 1, false, true, false}, {1, 1, true, true, true},  {1, 0, true, false, false},
  };
  for (const auto& r : rows) {
    FakeHost h;
    FakeView v;
    v.area = r.area;
    h.live.ShowIcon = r.icon;
    h.live.ShowIconPlaying = r.playingOnly;
    ui::ConfigDlg d(h, v);
    // Set after construction, so only the later UpdateNotifyIcon sees the stream.
    h.open = r.open;
    d.UpdateNotifyIcon();
    EXPECT_EQ(v.iconShown, r.visible) << r.icon << r.playingOnly << r.open << r.area;
    EXPECT_EQ(d.IconVisible(), r.visible);
    // Hiding is checked in every row, including rows where the icon was never shown.
    d.HideNotifyIcon();
    EXPECT_FALSE(v.iconShown);
  }
}

// The balloon after an Open: by mode and source, at most once per stream,
// never while the icon is hidden or the setting is off.
struct BalloonRow {
  const char* name;
  int mode, channels;
  uint32_t rate;
  // Without the "Sonavel: " prefix that the check adds.
  const char* text;  // null: no balloon
};

void PrintTo(const BalloonRow& r, std::ostream* os) { *os << r.name; }

class PresenterBalloon : public Presenter, public ::testing::WithParamInterface<BalloonRow> {};

// The check runs twice to show that a stream gets at most one balloon.
TEST_P(PresenterBalloon, OneWarningPerStreamWhenTheModeCannotProcessIt) {
  const BalloonRow& r = GetParam();
  host.live.Mode = r.mode;
  Make();
  host.OpenStream(r.channels, r.rate);
  // The balloon needs the icon as it is after the Open, so the icon is updated first.
  dlg->UpdateNotifyIcon();
  dlg->DecoderInactiveCheck();
  dlg->DecoderInactiveCheck();
  if (r.text) {
    ASSERT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(U8(view.balloons[0]), std::string("Sonavel: ") + r.text);
  } else {
    EXPECT_TRUE(view.balloons.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PresenterBalloon,
    ::testing::Values(
        BalloonRow{"BypassNever", 0, 6, 96000, nullptr},
        BalloonRow{"PassiveStereoFine", 1, 2, 44100, nullptr},
        BalloonRow{"PassiveMono", 1, 1, 44100, "Passive decoder inactive\n\nSource must be 2 channels"},
        BalloonRow{"ActiveStereoFine", 2, 2, 96000, nullptr},
        BalloonRow{"ActiveSix", 2, 6, 44100, "Sonavel-SN inactive\n\nSource must be 2 channels"},
        BalloonRow{"Headphones48Fine", 3, 6, 48000, nullptr},
        BalloonRow{"Headphones96", 3, 2, 96000,
                   "Sonavel Headphone inactive\n\nSource must have a sample rate of 44.1 or 48 KHz"},
        BalloonRow{"EncoderFiveFine", 4, 5, 44100, nullptr},
        BalloonRow{"EncoderStereo", 4, 2, 44100, "Sonavel Encoder inactive\n\nSource must be 5 or 6 channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each OpenStream starts a new stream, so one balloon is allowed for each: two streams give two
// balloons.
TEST_F(Presenter, BalloonAgainForTheNextStream) {
  host.live.Mode = kModeActive;
  Make();
  for (int stream = 0; stream < 2; ++stream) {
    host.OpenStream(6, 44100);
    dlg->UpdateNotifyIcon();
    dlg->DecoderInactiveCheck();
    dlg->DecoderInactiveCheck();
  }
  EXPECT_EQ(view.balloons.size(), 2u);
}

TEST_F(Presenter, NoBalloonWhileTheIconIsHiddenOrTheSettingIsOff) {
  const struct {
    const char* name;
    int icon, playingOnly, warn;
    bool area, iconUpdated;
    // claims -1 means a balloon is expected and the count is not checked.
    int claims;  // the stream's balloon is used up as soon as the setting asks for it
  } rows[] = {
      {"IconOff", 0, 0, 1, true, true, 1},
      {"NoNotificationArea", 1, 0, 1, false, true, 1},
      {"WarningsOff", 1, 0, 0, true, true, 0},
      {"PlayingOnlyShownAtOpen", 1, 1, 1, true, true, -1},
      {"PlayingOnlyNotYetShown", 1, 1, 1, true, false, 1},
  };
  for (const auto& r : rows) {
    FakeHost h;
    FakeView v;
    v.area = r.area;
    h.live.Mode = kModeActive;
    h.live.ShowIcon = r.icon;
    h.live.ShowIconPlaying = r.playingOnly;
    // With warnings off nothing claims the stream's balloon, so claims stays 0.
    h.live.ShowDecoderInactive = r.warn;
    ui::ConfigDlg d(h, v);
    h.OpenStream(1, 44100);
    // In the playing-only row that skips this update the icon was never shown, so the balloon is
    // used up without being shown.
    if (r.iconUpdated) d.UpdateNotifyIcon();
    d.DecoderInactiveCheck();
    const bool expectBalloon = r.claims < 0;
    EXPECT_EQ(v.balloons.size(), expectBalloon ? 1u : 0u) << r.name;
    if (r.claims >= 0) {
      EXPECT_EQ(h.claims, r.claims) << r.name;
    }
  }
}

TEST_F(Presenter, NoBalloonOnceTheStreamHasClosed) {
  host.live.Mode = kModeActive;
  Make();
  host.OpenStream(1, 44100);
  dlg->UpdateNotifyIcon();
  // The stream is over before the check, so no balloon is shown for it.
  host.open = false;
  dlg->DecoderInactiveCheck();
  EXPECT_TRUE(view.balloons.empty());
}

// The Headphones tab's filter file row: the file dialog filtered to response
// files, the file checked before it is taken, back to the built-in responses.
TEST_F(Presenter, FilterFileRowChoosesChecksAndGoesBackToBuiltIn) {
  Make();
  dlg->Show();
  // With no filter file the row names the built-in responses, and the built-in button is disabled
  // because it is already in use.
  EXPECT_EQ(U8(view.texts[Ctl::FilterFile]), "Built-in (MIT KEMAR, two rooms)");
  EXPECT_FALSE(view.enabled[Ctl::FilterBuiltIn]);

  view.picked = std::nullopt;  // cancelled
  Click(Button::FilterChoose);
  EXPECT_EQ(U8(view.pickAsked), "Select Headphones Filter File|Response files (*.wav *.sofa)|*.wav;*.sofa|");
  // A cancelled picker asks nothing of the host's file check.
  EXPECT_TRUE(host.filterChecks.empty());

  // A non-empty filterProblem makes the fake host's check refuse the file with that text.
  host.filterProblem = u"\"seven.wav\" has 7 channels; a HeSuVi file has 14, an FFmpeg-order file 10 or 12.";
  view.picked = u"/home/u/seven.wav";
  Click(Button::FilterChoose);
  ASSERT_EQ(view.errors.size(), 1u);
  // The checker's text is shown after the error prefix, and the setting keeps its empty value.
  EXPECT_EQ(U8(view.errors[0]), "Sonavel Error: " + U8(host.filterProblem));
  EXPECT_EQ(std::u16string(host.live.HeadphonesFilterFile), u"");
  EXPECT_FALSE(dlg->ApplyEnabled());

  // Too long for the settings buffer, so it is refused with a length error.
  view.picked = std::u16string(300, u'x');
  Click(Button::FilterChoose);
  ASSERT_EQ(view.errors.size(), 2u);
  EXPECT_EQ(U8(view.errors[1]), "Sonavel Error: The filter file's path is longer than 259 characters.");

  host.filterProblem.clear();
  view.picked = u"C:\\HRIR\\room hesuvi.wav";
  Click(Button::FilterChoose);
  EXPECT_EQ(host.filterChecks.back(), u"C:\\HRIR\\room hesuvi.wav");
  EXPECT_EQ(std::u16string(host.live.HeadphonesFilterFile), u"C:\\HRIR\\room hesuvi.wav");
  // Only the part after the last separator, here a backslash, is shown as the file's name.
  EXPECT_EQ(U8(view.texts[Ctl::FilterFile]), "room hesuvi.wav");
  EXPECT_TRUE(view.enabled[Ctl::FilterBuiltIn]);
  EXPECT_TRUE(dlg->ApplyEnabled());
  view.picked = u"/x/other.sofa";
  Click(Button::FilterChoose);
  // The current file becomes the picker's starting path.
  EXPECT_EQ(U8(view.pickAsked), "Select Headphones Filter File|Response files (*.wav *.sofa)|*.wav;*.sofa|C:\\HRIR\\room hesuvi.wav");

  Click(Button::FilterBuiltIn);
  EXPECT_EQ(std::u16string(host.live.HeadphonesFilterFile), u"");
  EXPECT_EQ(U8(view.texts[Ctl::FilterFile]), "Built-in (MIT KEMAR, two rooms)");
  EXPECT_FALSE(view.enabled[Ctl::FilterBuiltIn]);

  // Cancel takes a chosen file back with the rest.
  Click(Button::Apply);
  view.picked = u"/x/room.wav";
  Click(Button::FilterChoose);
  Click(Button::Cancel);
  EXPECT_EQ(std::u16string(host.live.HeadphonesFilterFile), u"");
}

// The status line and the balloon in headphone mode with a filter file.
TEST_F(Presenter, FilterFileStatusAndBalloon) {
  // The same problem text is used in both broken rows.
  const std::u16string problem = u"\"room.wav\" could not be read.";
  const struct {
    const char* name;
    uint32_t rate;
    // Whether the file's responses are in use; a broken file leaves the built-in responses playing
    // at 44.1 or 48 kHz, and bypass at other rates.
    bool inUse;
    std::u16string problem;
    const char* status;
    const char* balloon;  // null: none
  } rows[] = {
      {"InUse96k", 96000, true, u"", "Sonavel Headphone - Decoding with room.wav", nullptr},
      {"Broken48k", 48000, false, problem,
       "Sonavel Headphone - Decoding with the built-in responses: \"room.wav\" could not be read.",
       "Sonavel: Sonavel Headphone\n\n\"room.wav\" could not be read.\nThe built-in responses play."},
      {"Broken96k", 96000, false, problem,
       "Sonavel Headphone - Invalid format, bypass active: \"room.wav\" could not be read.",
       "Sonavel: Sonavel Headphone\n\n\"room.wav\" could not be read.\nSource must have a sample rate of 44.1 or 48 KHz"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost h;
    FakeView v;
    h.live.Mode = kModeHeadphones;
    // The file's problem balloon appears even with the inactive warning switched off.
    h.live.ShowDecoderInactive = 0;  // the file's balloon comes all the same
    // The fake host reports the file's path, whether it is in use and its problem text.
    h.fileState = {u"/music/hrir/room.wav", r.inUse, r.problem};
    ui::ConfigDlg d(h, v);
    h.OpenStream(6, r.rate);
    d.UpdateNotifyIcon();
    // Called directly on the presenter, not through the view's sink.
    d.TimerTick();
    EXPECT_EQ(U8(v.status), r.status);
    d.DecoderInactiveCheck();
    d.DecoderInactiveCheck();
    ASSERT_EQ(v.balloons.size(), r.balloon ? 1u : 0u);
    if (r.balloon) EXPECT_EQ(U8(v.balloons[0]), r.balloon);
  }
  // A file in use: no "inactive" balloon at a rate without built-in responses.
  FakeHost h;
  FakeView v;
  h.live.Mode = kModeHeadphones;
  h.fileState = {u"/music/hrir/room.wav", true, u""};
  ui::ConfigDlg d(h, v);
  h.OpenStream(2, 96000);
  d.UpdateNotifyIcon();
  d.DecoderInactiveCheck();
  EXPECT_TRUE(v.balloons.empty());
}

// The weekday is worked out from the date text, and the single-digit day keeps its padding space.
TEST(UiTexts, BuildLineReadsTheCompilersDateAndTime) {
  EXPECT_EQ(ui::BuildLine("Mar 26 2009", "20:05:37"), u"Built on: Thu Mar 26 20:05:37 2009");
  EXPECT_EQ(ui::BuildLine("Jan 29 2009", "17:15:02"), u"Built on: Thu Jan 29 17:15:02 2009");
  EXPECT_EQ(ui::BuildLine("Feb  1 2000", "00:00:00"), u"Built on: Tue Feb  1 00:00:00 2000");
  EXPECT_EQ(ui::BuildLine("Dec 31 2024", "23:59:59"), u"Built on: Tue Dec 31 23:59:59 2024");
  // A placeholder date that cannot be read is passed through without a weekday.
  EXPECT_EQ(ui::BuildLine("??? ?? ????", "??:??:??"), u"Built on: ??? ?? ???? ??:??:??");
}

// ModeName takes the mode value, and list index and mode value are the same number.
TEST(UiTexts, ModeNamesInListOrder) {
  EXPECT_EQ(std::u16string(ui::ModeName(0)), u"Bypass");
  EXPECT_EQ(std::u16string(ui::ModeName(1)), u"Passive decoding (3/1) = L,R,C,S");
  EXPECT_EQ(std::u16string(ui::ModeName(2)), u"Sonavel-SN (3/2) = L,R,C,SL,SR");
  EXPECT_EQ(std::u16string(ui::ModeName(3)), u"Sonavel Headphone (2/0) = L,R");
  EXPECT_EQ(std::u16string(ui::ModeName(4)), u"Sonavel Encoder (2/0) = L,R");
}

}  // namespace
}  // namespace sn

namespace sn {
namespace {

// What a numeric box's text stands for while typing, and what it becomes once
// committed, the same in every view.
TEST(TypedNumber, TypingAndCommittingAgainstTheBoxsRange) {
  // Delay box 10 to 100, trim box -12 to 12, both in steps of 1.
  const ui::NumberRange delay{10, 100, 1}, trim{-12, 12, 1};
  const struct {
    const char16_t* text;
    ui::NumberRange range;
    ui::Typed typed;
    // Typed text that gives no number keeps the box's previous value.
    int32_t committed;  // from a box holding 50 (delay) or 3 (trim)
  } rows[] = {
      {u"100", delay, ui::Typed::Acceptable, 100},
      {u" 42 ", delay, ui::Typed::Acceptable, 42},
      {u"+42", delay, ui::Typed::Acceptable, 42},
      {u"150", delay, ui::Typed::Intermediate, 100},
      {u"5", delay, ui::Typed::Intermediate, 10},
      {u"-5", delay, ui::Typed::Intermediate, 10},
      {u"99999999999999999999", delay, ui::Typed::Intermediate, 100},
      {u"-12", trim, ui::Typed::Acceptable, -12},
      {u"-20", trim, ui::Typed::Intermediate, -12},
      {u"-99999999999999999999", trim, ui::Typed::Intermediate, -12},
      {u"", trim, ui::Typed::Intermediate, 3},
      {u"-", trim, ui::Typed::Intermediate, 3},
      {u"1-", trim, ui::Typed::Invalid, 3},
      {u"1 2", trim, ui::Typed::Invalid, 3},
      {u"x", trim, ui::Typed::Invalid, 3},
      {u"0x10", delay, ui::Typed::Invalid, 50},
  };
  for (const auto& r : rows) {
    const std::u16string text = r.text;
    EXPECT_EQ(ui::CheckTyped(text, r.range), r.typed) << U8(text);
    // The previous value is 3 for ranges that go below zero and 50 otherwise, as the rows assume.
    EXPECT_EQ(ui::CommitTyped(text, r.range, r.range.lo < 0 ? 3 : 50), r.committed) << U8(text);
  }
}

// The window's numbers take range and step from the settings table, and a
// number beyond it from any view becomes its limit.
TEST_F(Presenter, NumbersTakeTheirRangeFromTheSettingsTable) {
  const struct {
    Ctl c;
    int32_t Config::*field;
  } boxes[] = {{Ctl::MasterGain, &Config::MasterGain}, {Ctl::SurroundDelayMovie, &Config::SurroundDelayMovie},
               {Ctl::TrimR, &Config::TrimR}, {Ctl::LFECutoff, &Config::LFECutoff}};
  Make();
  for (const auto& b : boxes) {
    // Looks up the settings-table row for this member pointer; null would mean the field has no
    // rule.
    const detail::FieldRule* row = detail::FieldOf(b.field);
    ASSERT_NE(row, nullptr);
    // Only numeric boxes have a range; lists and check boxes return none.
    const std::optional<ui::NumberRange> r = ui::RangeOf(b.c);
    ASSERT_TRUE(r.has_value()) << row->name;
    EXPECT_EQ(r->lo, row->lo);
    EXPECT_EQ(r->hi, row->hi);
    EXPECT_EQ(r->step, row->step);
    // Values 1000 past either limit are clamped to that limit, whichever view sends them.
    Edit(b.c, row->hi + 1000);
    EXPECT_EQ(host.live.*(b.field), row->hi) << row->name;
    Edit(b.c, row->lo - 1000);
    EXPECT_EQ(host.live.*(b.field), row->lo) << row->name;
  }
  // A list and a check box report no range.
  EXPECT_FALSE(ui::RangeOf(Ctl::ModeList).has_value());
  EXPECT_FALSE(ui::RangeOf(Ctl::LFERedir).has_value());
}

}  // namespace
}  // namespace sn
