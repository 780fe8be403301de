// The Qt view of the settings window, offscreen: every widget reaches the
// window's behaviour, the buttons and keys do what they say, and an edit made
// in a widget is heard at once in a stream that plays through the real module.
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "host/Sonavel.h"
#include "config/ConfigFields.h"
#include "host/UiHost.h"
#include "support/HostHarness.h"
#include "support/UiFakes.h"
#include "ui/ConfigDlg.h"
#include "ui/Texts.h"
#include "ui/qt/AboutDlg.h"
#include "ui/qt/QtConfigView.h"

namespace sn {
namespace {

using test::FakeHost;
using ui::Button;
using ui::Ctl;

// One application object for the whole program, on the test's main thread.
QApplication* App() {
  // argc and argv are static because QApplication keeps references to them for its whole life;
  // locals would be gone once App returns.
  static int argc = 1;
  static char name[] = "test_ui_qt";
  static char* argv[] = {name, nullptr};
  // The lambda runs once, on the first call, so every fixture in the program shares this one
  // application; it is never deleted, so it outlives every widget the tests make.
  static QApplication* app = [] {
    // The variable has to be set before QApplication is built, because the platform plugin is
    // chosen in its constructor; offscreen lets the widgets work with no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return app;
}

// Answers the next message box with `button` once it is up.
void AnswerNextBox(QMessageBox::StandardButton button) {
  // A zero-delay single shot fires from the next turn of an event loop. A message box opened by
  // the following click runs its own loop before the click returns, so the timer, queued first,
  // finds the box already up.
  QTimer::singleShot(0, [button] {
    // Only a QMessageBox that is the active modal widget is answered; if none is up when the timer
    // fires, nothing is clicked.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(button)->click();
  });
}

class QtView : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  // The old dialog is reset before the view is replaced, so it is gone before the view it was made
  // with is destroyed. The new dialog starts from host.live, so tests set host.live before calling
  // Make.
  void Make() {
    dlg.reset();
    view = std::make_unique<ui::qt::QtConfigView>();
    dlg = std::make_unique<ui::ConfigDlg>(host, *view);
  }
  template <class W>
  W* Get(Ctl c) {
    // A missing widget, or one of another class, records a failure naming the control's number and
    // returns null; the test goes on, so callers that use the result depend on this check passing.
    W* w = qobject_cast<W*>(view->Widget(c));
    EXPECT_NE(w, nullptr) << "control " << static_cast<int>(c);
    return w;
  }

  // The fake host's live, stored, saves, resets and recomputes members are what the tests read to
  // see what the dialog did.
  FakeHost host;
  std::unique_ptr<ui::qt::QtConfigView> view;
  std::unique_ptr<ui::ConfigDlg> dlg;
};

// The fixed look: title, on top with no minimise or maximise button, the six tab names in order,
// OK as the default button, Apply off before any edit, five modes and the ranges of a sample of
// spin boxes.
TEST_F(QtView, WindowCarriesItsTitleTabsAndButtons) {
  Make();
  EXPECT_EQ(view->windowTitle(), QStringLiteral("Sonavel Configuration"));
  EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(view->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(view->windowFlags() & Qt::WindowMaximizeButtonHint);
  QStringList tabs;
  for (int i = 0; i < view->Tabs()->count(); ++i) tabs << view->Tabs()->tabText(i);
  EXPECT_EQ(tabs.join(u','), QStringLiteral("Main,Surround,Headphones,Room,System,About"));
  EXPECT_EQ(view->ButtonWidget(Button::OK)->text(), QStringLiteral("OK"));
  EXPECT_TRUE(view->ButtonWidget(Button::OK)->isDefault());
  EXPECT_EQ(view->ButtonWidget(Button::Apply)->text(), QStringLiteral("&Apply"));
  EXPECT_FALSE(view->ButtonWidget(Button::Apply)->isEnabled());
  auto* modes = Get<QComboBox>(Ctl::ModeList);
  ASSERT_EQ(modes->count(), 5);
  EXPECT_EQ(modes->itemText(2), QStringLiteral("Sonavel-SN (3/2) = L,R,C,SL,SR"));
  // Each row names a spin box with its expected minimum and maximum; every one of them must step
  // by one.
  const struct {
    Ctl c;
    int lo, hi;
  } ranges[] = {{Ctl::MasterGain, -6, 6},       {Ctl::SurroundDelayMusic, 0, 100}, {Ctl::CentreWeight, 0, 100},
                {Ctl::SurroundDelayMovie, 10, 100}, {Ctl::DelaySub, 0, 100},   {Ctl::TrimSL, -12, 12},
                {Ctl::LFECutoff, 20, 200}};
  for (const auto& r : ranges) {
    auto* s = Get<QSpinBox>(r.c);
    EXPECT_EQ(s->minimum(), r.lo);
    EXPECT_EQ(s->maximum(), r.hi);
    EXPECT_EQ(s->singleStep(), 1);
  }
  EXPECT_TRUE(Get<QLineEdit>(Ctl::SlaveFile)->isReadOnly());
}

// Every control, moved as a user would move it, writes its field.
TEST_F(QtView, EveryWidgetWritesItsFieldAndEnablesApply) {
  // value is what the widget is set to and want is what the field must then hold. They differ
  // where the widget maps its meaning: checking the movie surround button gives SurroundMode 0,
  // and precision index 1 gives SlaveRes 24.
  const struct {
    Ctl c;
    int value;
    // A pointer to member, so one loop can read any of the int32_t settings off host.live.
    int32_t Config::*field;
    int want;
  } rows[] = {
      {Ctl::ModeList, 4, &Config::Mode, 4},
      {Ctl::MasterGain, -3, &Config::MasterGain, -3},
      {Ctl::SurroundMovie, 1, &Config::SurroundMode, 0},
      {Ctl::SurroundDelayMusic, 25, &Config::SurroundDelayMusic, 25},
      {Ctl::CentreWeight, 60, &Config::CentreWeight, 60},
      {Ctl::MusicShelf, 1, &Config::MusicSurroundShelf, 1},
      {Ctl::SurroundDelayMovie, 44, &Config::SurroundDelayMovie, 44},
      {Ctl::HeadphonesMovie, 1, &Config::HeadphonesMode, 1},
      {Ctl::DecodeMusic, 0, &Config::HeadphonesDecodeMusic, 0},
      {Ctl::DecodeMovie, 0, &Config::HeadphonesDecodeMovie, 0},
      {Ctl::DelayL, 1, &Config::DelayL, 1},       {Ctl::DelayR, 2, &Config::DelayR, 2},
      {Ctl::DelayC, 3, &Config::DelayC, 3},       {Ctl::DelaySub, 4, &Config::DelaySub, 4},
      {Ctl::DelaySL, 5, &Config::DelaySL, 5},     {Ctl::DelaySR, 6, &Config::DelaySR, 6},
      {Ctl::TrimL, -1, &Config::TrimL, -1},       {Ctl::TrimR, -2, &Config::TrimR, -2},
      {Ctl::TrimC, 3, &Config::TrimC, 3},         {Ctl::TrimSub, 4, &Config::TrimSub, 4},
      {Ctl::TrimSL, -12, &Config::TrimSL, -12},   {Ctl::TrimSR, 12, &Config::TrimSR, 12},
      {Ctl::LFERedir, 1, &Config::LFERedir, 1},
      {Ctl::LFECutoff, 90, &Config::LFECutoff, 90},
      {Ctl::LFEInvert, 1, &Config::LFEInvert, 1},
      {Ctl::Precision, 1, &Config::SlaveRes, 24},
      {Ctl::SSE2Enable, 0, &Config::SSE2Enable, 0},
      {Ctl::CUDAEnable, 0, &Config::CUDAEnable, 0},
      {Ctl::ShowIconPlaying, 1, &Config::ShowIconPlaying, 1},
      {Ctl::ShowDecoderInactive, 0, &Config::ShowDecoderInactive, 0},
      {Ctl::ShowIcon, 0, &Config::ShowIcon, 0},
  };
  Make();
  dlg->Show();
  for (const auto& r : rows) {
    QWidget* w = view->Widget(r.c);
    ASSERT_NE(w, nullptr) << static_cast<int>(r.c);
    // Spin boxes are driven through the keyboard so the commit path runs; selectAll makes the
    // typed digits replace the old text.
    if (auto* s = qobject_cast<QSpinBox*>(w)) {
      s->setFocus();
      s->selectAll();
      QTest::keyClicks(s, QString::number(r.value));
      s->interpretText();  // as Enter or leaving the box does
    } else if (auto* l = qobject_cast<QComboBox*>(w)) {
      // For a combo box, value is a row index.
      l->setCurrentIndex(r.value);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // A check box or radio button is clicked only when its state differs from the wanted one.
      // Clicking a checked radio button leaves it checked, and clicking a check box that is
      // already right would toggle it away.
      if (b->isChecked() != (r.value != 0)) b->click();
    }
    // The field is checked right after each widget moves, so every edit must reach host.live
    // without Apply.
    EXPECT_EQ(host.live.*(r.field), r.want) << "control " << static_cast<int>(r.c);
  }
  EXPECT_TRUE(view->ButtonWidget(Button::Apply)->isEnabled());
  // ShowIcon is 0 by the end of the loop, and that disables the ShowIconPlaying box. The
  // ShowIconPlaying row therefore has to come before the ShowIcon row.
  EXPECT_FALSE(Get<QCheckBox>(Ctl::ShowIconPlaying)->isEnabled());
}

// One spin box is taken through every way of ending an edit. Apply stores and keeps the window,
// Cancel and Escape put the value back, and OK stores and hides.
TEST_F(QtView, ApplyOkCancelAndEscape) {
  Make();
  dlg->Show();
  auto* delay = Get<QSpinBox>(Ctl::DelayC);
  // setValue changes the live field at once without storing anything.
  delay->setValue(30);
  EXPECT_EQ(host.live.DelayC, 30);
  QTest::mouseClick(view->ButtonWidget(Button::Apply), Qt::LeftButton);
  EXPECT_EQ(host.saves, 1);
  EXPECT_FALSE(view->ButtonWidget(Button::Apply)->isEnabled());

  delay->setValue(50);
  QTest::mouseClick(view->ButtonWidget(Button::Cancel), Qt::LeftButton);
  // Cancel goes back to 30, the value at the last Apply, and not to the value the window first
  // showed.
  EXPECT_EQ(host.live.DelayC, 30);
  EXPECT_EQ(delay->value(), 30);
  EXPECT_FALSE(view->isVisible());

  // Each later Show begins a new edit from the current live values.
  dlg->Show();
  delay->setValue(70);
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_EQ(host.live.DelayC, 30) << "Escape is Cancel";
  EXPECT_FALSE(view->isVisible());

  dlg->Show();
  delay->setValue(80);
  QTest::mouseClick(view->ButtonWidget(Button::OK), Qt::LeftButton);
  EXPECT_EQ(host.saves, 2);
  // OK stores the live value: stored now holds 80.
  EXPECT_EQ(host.stored->DelayC, 80);
  EXPECT_FALSE(view->isVisible());
}

TEST_F(QtView, CloseButtonHidesWithoutRevertingOrDestroying) {
  Make();
  dlg->Show();
  Get<QSpinBox>(Ctl::DelayL)->setValue(12);
  // close() reports false when the close is ignored. Either way the window must end up hidden, and
  // the view object must still work, as the Show below proves.
  EXPECT_TRUE(view->close() == false || !view->isVisible());
  EXPECT_FALSE(view->isVisible());
  // The close button neither puts the live edit back nor stores it.
  EXPECT_EQ(host.live.DelayL, 12);
  EXPECT_EQ(host.saves, 0);
  dlg->Show();
  EXPECT_TRUE(view->isVisible());
}

// TrimR starts at 5 and LastTab at Room, so a TrimR of 0 afterwards and an unchanged tab show that
// Default acted on the settings but not on the tab.
TEST_F(QtView, DefaultAsksThenFillsTheDefaults) {
  host.live.TrimR = 5;
  host.live.LastTab = ui::kTabRoom;
  Make();
  dlg->Show();
  // The answer is queued before the click, because the click does not return until the box has
  // closed.
  AnswerNextBox(QMessageBox::No);
  QTest::mouseClick(view->ButtonWidget(Button::Default), Qt::LeftButton);
  EXPECT_EQ(host.live.TrimR, 5);
  AnswerNextBox(QMessageBox::Yes);
  QTest::mouseClick(view->ButtonWidget(Button::Default), Qt::LeftButton);
  EXPECT_EQ(host.live.TrimR, 0);
  EXPECT_EQ(Get<QSpinBox>(Ctl::TrimR)->value(), 0);
  EXPECT_EQ(view->Tabs()->currentIndex(), ui::kTabRoom);
  // Loaded defaults count as an unapplied edit.
  EXPECT_TRUE(view->ButtonWidget(Button::Apply)->isEnabled());
}

TEST_F(QtView, OpensOnTheLastTabAndRemembersTheChosenOne) {
  host.live.LastTab = ui::kTabSystem;
  Make();
  EXPECT_EQ(view->Tabs()->currentIndex(), ui::kTabSystem);
  view->Tabs()->setCurrentIndex(ui::kTabHeadphones);
  // Changing the tab writes LastTab to live at once but is not an edit, so Apply stays off.
  EXPECT_EQ(host.live.LastTab, ui::kTabHeadphones);
  EXPECT_FALSE(view->ButtonWidget(Button::Apply)->isEnabled());
  // The Main tab's link takes the user to the steered mode's tab.
  host.live.Mode = kModeActive;
  // A fresh view and dialog pick up kModeActive, whose settings live on the Surround tab the link
  // leads to.
  Make();
  auto* link = Get<QLabel>(Ctl::LinkMain);
  EXPECT_FALSE(link->isHidden());
  // Emitting linkActivated directly stands in for a click on the link.
  emit link->linkActivated(QStringLiteral("#"));
  EXPECT_EQ(view->Tabs()->currentIndex(), ui::kTabSurround);
  // Bypass has no tab of its own, so the link hides as soon as the list changes to it.
  Get<QComboBox>(Ctl::ModeList)->setCurrentIndex(kModeBypass);
  EXPECT_TRUE(link->isHidden());
}

TEST_F(QtView, CentreWeightPictureStatusLineAndAboutTab) {
  host.live.CentreWeight = 40;
  host.live.Mode = kModeHeadphones;
  // The 96 kHz stereo stream is opened before the window is made, so the very first status already
  // reports that the headphone mode rejects this format.
  host.OpenStream(2, 96000);
  Make();
  // At a weight of 40 the centre box must be grey 153 and each arrow grey 102; only the style
  // sheets are checked for these colours.
  EXPECT_TRUE(view->CentreBox()->styleSheet().contains(QStringLiteral("rgb(153, 153, 153)")));
  EXPECT_TRUE(view->Arrow(0)->styleSheet().contains(QStringLiteral("rgb(102, 102, 102)")));
  EXPECT_TRUE(view->Arrow(1)->styleSheet().contains(QStringLiteral("rgb(102, 102, 102)")));
  EXPECT_EQ(view->StatusLabel()->text(), QStringLiteral("Sonavel Headphone - Invalid format, bypass active"));
  EXPECT_EQ(view->StatusLabel()->toolTip(), QStringLiteral("Source must have a sample rate of 44.1 or 48 KHz"));
  // A change to live.Mode made outside the window reaches the status line only through its timer,
  // hence the wait.
  host.live.Mode = kModeBypass;
  // The status timer runs every 100 ms; wait for its next tick (bounded).
  for (int i = 0; i < 250 && view->StatusLabel()->text() != QStringLiteral("Bypass - Active"); ++i) QTest::qWait(20);
  EXPECT_EQ(view->StatusLabel()->text(), QStringLiteral("Bypass - Active"));
  EXPECT_EQ(Get<QLabel>(Ctl::AboutDescription)->text(), QStringLiteral("Tamberlin Sonavel v1.00"));
  EXPECT_TRUE(Get<QLabel>(Ctl::AboutBuilt)->text().startsWith(QStringLiteral("Built on: ")));
}

// The icon menu: "Configuration" in bold, a separator and the five modes as
// plain checkable items in one exclusive group (no widget embedded in the menu,
// which a notification area that draws the menu itself could not show).
TEST_F(QtView, IconMenuOpensTheWindowAndSwitchesTheModeWithoutApply) {
  Make();
  QMenu* menu = view->IconMenu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> items = menu->actions();
  // Two leading entries, Configuration and the separator, come before one action per mode, so mode
  // m sits at index 2 + m.
  ASSERT_EQ(items.size(), 2 + ui::kModeCount);
  QAction* open = items[0];
  EXPECT_EQ(open->text(), QStringLiteral("Configuration"));
  EXPECT_TRUE(open->font().bold());
  EXPECT_TRUE(items[1]->isSeparator());
  for (int m = 0; m < ui::kModeCount; ++m) {
    QAction* a = items[2 + m];
    EXPECT_EQ(qobject_cast<QWidgetAction*>(a), nullptr) << m;
    EXPECT_EQ(a->text(), QString::fromUtf16(ui::ModeName(m)));
    EXPECT_TRUE(a->isCheckable());
    ASSERT_NE(a->actionGroup(), nullptr);
    EXPECT_TRUE(a->actionGroup()->isExclusive());
    // The fake host starts in kModeActive, whose name Sonavel-SN also ends the tray tool tip.
    EXPECT_EQ(a->isChecked(), m == kModeActive) << m;
  }
  EXPECT_EQ(view->TrayIcon()->toolTip(), QStringLiteral("Sonavel - Sonavel-SN"));
  // trigger stands in for choosing the item; it must show the window.
  open->trigger();
  EXPECT_TRUE(view->isVisible());

  // resets is read just before the menu choice so exactly one engine reset is counted for it.
  const int resets = host.resets;
  items[2 + kModeEncoder]->trigger();
  EXPECT_EQ(host.live.Mode, kModeEncoder);
  EXPECT_EQ(host.resets, resets + 1) << "the engine is reset once";
  // The menu choice moves the window's list as well, yet the check below shows it is not an edit.
  EXPECT_EQ(Get<QComboBox>(Ctl::ModeList)->currentIndex(), kModeEncoder);
  EXPECT_EQ(view->TrayIcon()->toolTip(), QStringLiteral("Sonavel - Sonavel Encoder"));
  EXPECT_FALSE(view->ButtonWidget(Button::Apply)->isEnabled()) << "no Apply for the icon's menu";
  for (int m = 0; m < ui::kModeCount; ++m) EXPECT_EQ(items[2 + m]->isChecked(), m == kModeEncoder) << m;

  // The window's list moves the check in the menu.
  Get<QComboBox>(Ctl::ModeList)->setCurrentIndex(kModePassive);
  // The combo box moves the check in the menu too, and unlike the menu it is an edit, so Apply
  // turns on.
  for (int m = 0; m < ui::kModeCount; ++m) EXPECT_EQ(items[2 + m]->isChecked(), m == kModePassive) << m;
  EXPECT_TRUE(view->ButtonWidget(Button::Apply)->isEnabled());
}

// Every numeric box of the window, read back from its widget: range and step
// are the settings table's.
TEST_F(QtView, EveryNumberBoxTakesItsRangeFromTheSettingsTable) {
  // There are seventeen rows, and the count below must match every spin box the view owns, so a
  // new box without a row fails.
  const struct {
    Ctl c;
    int32_t Config::*field;
  } boxes[] = {
      {Ctl::MasterGain, &Config::MasterGain},   {Ctl::SurroundDelayMusic, &Config::SurroundDelayMusic},
      {Ctl::CentreWeight, &Config::CentreWeight}, {Ctl::SurroundDelayMovie, &Config::SurroundDelayMovie},
      {Ctl::DelayL, &Config::DelayL},           {Ctl::DelayR, &Config::DelayR},
      {Ctl::DelayC, &Config::DelayC},           {Ctl::DelaySub, &Config::DelaySub},
      {Ctl::DelaySL, &Config::DelaySL},         {Ctl::DelaySR, &Config::DelaySR},
      {Ctl::TrimL, &Config::TrimL},             {Ctl::TrimR, &Config::TrimR},
      {Ctl::TrimC, &Config::TrimC},             {Ctl::TrimSub, &Config::TrimSub},
      {Ctl::TrimSL, &Config::TrimSL},           {Ctl::TrimSR, &Config::TrimSR},
      {Ctl::LFECutoff, &Config::LFECutoff},
  };
  Make();
  EXPECT_EQ(view->findChildren<QSpinBox*>().size(), static_cast<qsizetype>(std::size(boxes))) << "every box is listed";
  for (const auto& b : boxes) {
    // FieldOf finds the settings table row for a Config member; a null row means the member has no
    // rule.
    const detail::FieldRule* row = detail::FieldOf(b.field);
    ASSERT_NE(row, nullptr);
    auto* s = Get<QSpinBox>(b.c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minimum(), row->lo) << row->name;
    EXPECT_EQ(s->maximum(), row->hi) << row->name;
    EXPECT_EQ(s->singleStep(), row->step) << row->name;
  }
}

// Typed as a user types, key by key into the real boxes, then committed by
// Enter, by leaving the box or by an arrow: a number beyond a limit becomes the
// limit (never what was typed before the last key), and text that is no number
// gives way to the box's value.
TEST_F(QtView, TypedNumbersBeyondALimitBecomeTheLimit) {
  enum class Commit { Enter, Tab, Up, Down };
  const struct {
    Ctl c;
    int32_t Config::*field;
    const char* keys;
    Commit commit;
    // want is the value after the commit. A number beyond a limit becomes that limit before any
    // arrow step, so 150 then Up on a 0..100 box gives 100, and -11 then Down on TrimSL (-12..12)
    // gives -12, one step down. Text that is no number brings back the box's default: 100 for
    // CentreWeight, 120 for LFECutoff, 0 for DelayL.
    int want;
  } rows[] = {
      {Ctl::SurroundDelayMusic, &Config::SurroundDelayMusic, "150", Commit::Tab, 100},
      {Ctl::SurroundDelayMusic, &Config::SurroundDelayMusic, "150", Commit::Enter, 100},
      {Ctl::SurroundDelayMusic, &Config::SurroundDelayMusic, "150", Commit::Up, 100},
      {Ctl::SurroundDelayMusic, &Config::SurroundDelayMusic, "99", Commit::Up, 100},
      {Ctl::LFECutoff, &Config::LFECutoff, "250", Commit::Tab, 200},
      {Ctl::LFECutoff, &Config::LFECutoff, "5", Commit::Tab, 20},
      {Ctl::LFECutoff, &Config::LFECutoff, "5", Commit::Down, 20},
      {Ctl::MasterGain, &Config::MasterGain, "99", Commit::Enter, 6},
      {Ctl::MasterGain, &Config::MasterGain, "-9", Commit::Tab, -6},
      {Ctl::TrimSL, &Config::TrimSL, "-20", Commit::Tab, -12},
      {Ctl::TrimSL, &Config::TrimSL, "-11", Commit::Down, -12},
      {Ctl::TrimC, &Config::TrimC, "13", Commit::Enter, 12},
      {Ctl::SurroundDelayMovie, &Config::SurroundDelayMovie, "5", Commit::Tab, 10},
      {Ctl::SurroundDelayMovie, &Config::SurroundDelayMovie, "100000000000", Commit::Tab, 100},
      {Ctl::DelaySR, &Config::DelaySR, "-3", Commit::Tab, 0},
      {Ctl::CentreWeight, &Config::CentreWeight, "300", Commit::Tab, 100},
      // No number: the box's value (its default) comes back.
      {Ctl::CentreWeight, &Config::CentreWeight, "-", Commit::Tab, 100},
      {Ctl::LFECutoff, &Config::LFECutoff, "", Commit::Tab, 120},
      {Ctl::DelayL, &Config::DelayL, "x", Commit::Tab, 0},
  };
  for (const auto& r : rows) {
    // Each row starts from the defaults with a fresh window, so one row's commit cannot carry into
    // the next. LFERedir is on because the cutoff box is otherwise disabled.
    host.live = DefaultConfig();
    host.live.LFERedir = 1;
    Make();
    dlg->Show();
    // Key events only reach a focused widget in the active window, so the view is made active and
    // the box's tab is shown before focus is set.
    QApplication::setActiveWindow(view.get());
    auto* s = Get<QSpinBox>(r.c);
    ASSERT_NE(s, nullptr);
    // The box's grandparent is taken as its tab page.
    view->Tabs()->setCurrentWidget(s->parentWidget()->parentWidget());
    s->setFocus();
    ASSERT_TRUE(s->hasFocus());
    // Ctrl+A then Delete empties the box, so the typed keys make up its whole text, including the
    // empty row.
    QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s, Qt::Key_Delete);
    QTest::keyClicks(s, QString::fromLatin1(r.keys));
    const char* how = "";
    switch (r.commit) {
      case Commit::Enter: QTest::keyClick(s, Qt::Key_Return); how = "Enter"; break;
      case Commit::Tab: QTest::keyClick(s, Qt::Key_Tab); how = "Tab"; break;
      case Commit::Up: QTest::keyClick(s, Qt::Key_Up); how = "Up"; break;
      case Commit::Down: QTest::keyClick(s, Qt::Key_Down); how = "Down"; break;
    }
    // The field, the box's value and its shown text must all agree on the committed number.
    EXPECT_EQ(host.live.*(r.field), r.want) << "typed '" << r.keys << "' then " << how;
    EXPECT_EQ(s->value(), r.want) << "typed '" << r.keys << "' then " << how;
    EXPECT_EQ(s->text(), QString::number(r.want)) << "typed '" << r.keys << "' then " << how;
  }
}

// Three keys for 100 ms of delay reach the engine once, when the number is
// committed, and the box left alone does not reach it again.
TEST_F(QtView, ANumberTypedDigitByDigitReachesTheEngineOnce) {
  Make();
  dlg->Show();
  QApplication::setActiveWindow(view.get());
  // The Room tab holds DelayC; it has to be current for the box to take focus.
  view->Tabs()->setCurrentIndex(ui::kTabRoom);
  auto* s = Get<QSpinBox>(Ctl::DelayC);
  s->setFocus();
  QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
  const int before = host.recomputes;
  for (const char* key : {"1", "0", "0"}) {
    QTest::keyClicks(s, QString::fromLatin1(key));
    EXPECT_EQ(host.recomputes, before) << "nothing reaches the engine while typing";
    // DelayC stays at its default of 0 while each digit goes in.
    EXPECT_EQ(host.live.DelayC, 0);
  }
  QTest::keyClick(s, Qt::Key_Tab);
  // Tab commits 100 with exactly one recompute.
  EXPECT_EQ(host.recomputes, before + 1);
  EXPECT_EQ(host.live.DelayC, 100);
  EXPECT_FALSE(s->hasFocus());
  s->setFocus();
  QTest::keyClick(s, Qt::Key_Tab);
  // Leaving the box again with 100 already in it must not add another recompute.
  EXPECT_EQ(host.recomputes, before + 1) << "an unchanged box commits nothing";
}

// "Cutoff (Hz):" greys with its box as bass redirection is turned off and on.
TEST_F(QtView, TheCutoffLabelGreysWithItsBox) {
  Make();
  QLabel* label = nullptr;
  // The label has no Ctl of its own, so it is found by its text; if the text were found more than
  // once, the last match would be kept.
  for (QLabel* l : view->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("Cutoff (Hz):")) label = l;
  ASSERT_NE(label, nullptr);
  auto* redir = Get<QCheckBox>(Ctl::LFERedir);
  // Redirection starts off, so the box and its label both start grey.
  EXPECT_FALSE(redir->isChecked());
  EXPECT_FALSE(Get<QSpinBox>(Ctl::LFECutoff)->isEnabled());
  EXPECT_FALSE(label->isEnabled());
  redir->click();
  EXPECT_TRUE(Get<QSpinBox>(Ctl::LFECutoff)->isEnabled());
  EXPECT_TRUE(label->isEnabled());
  redir->click();
  EXPECT_FALSE(label->isEnabled());
}

TEST_F(QtView, AboutBoxClosesWithOkOrEscape) {
  // One pass closes with the OK button and one with Escape, each on a fresh box on the stack.
  for (bool escape : {false, true}) {
    ui::qt::AboutDlg box;
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    QStringList texts;
    for (QLabel* l : box.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Tamberlin Sonavel v1.00")));
    if (escape) {
      QTest::keyClick(&box, Qt::Key_Escape);
    } else {
      // The first push button found is taken as OK and then checked by its text.
      QPushButton* ok = box.findChild<QPushButton*>();
      ASSERT_NE(ok, nullptr);
      EXPECT_EQ(ok->text(), QStringLiteral("OK"));
      QTest::mouseClick(ok, Qt::LeftButton);
    }
    EXPECT_FALSE(box.isVisible()) << (escape ? "Escape" : "OK");
  }
}

// The real module with the recording slave: a delay moved in its spin box
// while a stream plays is heard in the very next block.
class QtViewLive : public test::HostFixture {
 protected:
  void SetUp() override {
    // The one application must exist before the fixture's own setup runs.
    App();
    HostFixture::SetUp();
  }
};

TEST_F(QtViewLive, DelayMovedInTheWindowShowsUpAtTheSlave) {
  InitModule();
  // The host wraps the real module object Sonavel, so the window's edits land in its m_Config,
  // read back through CfgGet.
  CSonavelUiHost host(Sonavel);
  ui::qt::QtConfigView view;
  ui::ConfigDlg dlg(host, view);
  dlg.Show();
  // The stream is opened at 48 kHz, which the 96-frame check below assumes.
  ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  // A click of 576 frames: frame 0 is 20000 in both channels and every other frame is silent.
  auto click = Pcm16(576, 2, [](int f, int) { return f == 0 ? 20000 : 0; });
  ASSERT_EQ(rec_->Write(click.data(), static_cast<int>(click.size())), 0);
  // Before the edit, the click comes out at frame 0 of the left channel.
  EXPECT_GT(OutSample(0, 0), 10000);

  auto* delay = qobject_cast<QSpinBox*>(view.Widget(Ctl::DelayL));
  ASSERT_NE(delay, nullptr);
  delay->setFocus();
  delay->selectAll();
  QTest::keyClicks(delay, QStringLiteral("2"));
  EXPECT_EQ(CfgGet(Sonavel.m_Config.DelayL), 0) << "a typed number counts once it is confirmed";
  delay->interpretText();  // as Enter or leaving the box does
  EXPECT_EQ(CfgGet(Sonavel.m_Config.DelayL), 2);

  // The recorded output is cleared so that OutSample counts frames from the start of the next
  // block.
  slave_->data.clear();
  ASSERT_EQ(rec_->Write(click.data(), static_cast<int>(click.size())), 0);
  // Only the left channel moves, and it moves in the very next block written after the commit,
  // with no Apply.
  EXPECT_EQ(OutSample(0, 0), 0) << "the left channel is late now";
  EXPECT_GT(OutSample(96, 0), 10000) << "by 2 ms, 96 frames at 48 kHz";
  EXPECT_GT(OutSample(0, 1), 10000) << "the right channel is not";

  // Cancel puts the delay back, and the engine follows.
  QTest::mouseClick(view.ButtonWidget(Button::Cancel), Qt::LeftButton);
  // Cancel writes the restored 0 back into the module's config, not just into the box.
  EXPECT_EQ(CfgGet(Sonavel.m_Config.DelayL), 0);
  slave_->data.clear();
  ASSERT_EQ(rec_->Write(click.data(), static_cast<int>(click.size())), 0);
  // With the delay back at 0, the click returns to frame 0 of the left channel.
  EXPECT_GT(OutSample(0, 0), 10000);
  rec_->Close();
}

}  // namespace
}  // namespace sn
