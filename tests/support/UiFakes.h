// A settings host and a view that only record, for the user interface's
// behaviour tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "ui/ConfigView.h"
#include "ui/SettingsHost.h"

namespace sn::test {

// FakeHost keeps the settings in memory and counts every call the user interface makes, so a test
// can check both the resulting settings and how often each host action was asked for.
class FakeHost : public ui::SettingsHost {
 public:
  // Both live and saved start from DefaultConfig(), so a PopConfig with no PushConfig before it
  // puts the defaults back.
  FakeHost() : live(DefaultConfig()), saved(live) {}

  const Config& Live() const override { return live; }
  // Every call counts one recompute, even when the value is unchanged. A reset is counted only for
  // Mode and only when the value differs: setting Mode from 2 to 2 adds a recompute but no reset.
  void SetSetting(int32_t Config::*field, int32_t value) override {
    const int32_t before = live.*field;
    live.*field = value;
    ++recomputes;
    if (field == &Config::Mode && before != value) ++resets;
  }
  // The whole Config is replaced, but a reset is judged on Mode alone, by comparing it before and
  // after the copy.
  void SetSettings(const Config& c) override {
    const int32_t before = live.Mode;
    live = c;
    ++recomputes;
    if (live.Mode != before) ++resets;
  }
  void SetSlavePath(const char16_t* path) override { sn::SetSlavePath(live, path); }
  void PushConfig() override { saved = live; ++pushes; }
  // Restoring goes through SetSettings, so a pop also counts a recompute, and a reset when the
  // pushed Mode differs from the live one.
  void PopConfig() override {
    SetSettings(saved);
    ++pops;
  }
  // Saving fills stored, which is kept apart from saved (the push/pop copy). It stays empty until
  // the first save, so a test can tell "never saved" from "saved defaults".
  void SaveConfig() override {
    stored = live;
    ++saves;
  }
  void FlagSlaveModuleReload() override { ++reloads; }
  uint32_t GetSRate() const override { return rate; }
  int GetChannels() const override { return channels; }
  bool IsOpen() const override { return open; }
  bool IsSSE2Supported() const override { return sse2; }
  // The method is const but still counts each query, which is why cudaAsks is mutable.
  bool IsCUDASupported() const override {
    ++cudaAsks;
    return cuda;
  }
  // The first claim after construction or after OpenStream returns true and every later one false;
  // claims counts all attempts, won or not.
  bool ClaimBalloon() override {
    ++claims;
    return !std::exchange(balloonTaken, true);
  }
  void SetFilterFile(const char16_t* path) override { sn::SetFilterFile(live, path); }
  // Each checked path is recorded in order, and the answer is whatever the test put in
  // filterProblem, empty unless set.
  std::u16string CheckFilterFile(const char16_t* path) override {
    filterChecks.emplace_back(path);
    return filterProblem;
  }
  FilterFileState FilterFile() const override { return fileState; }
  // Each call is logged with its path and kind, and the message returned is slaveMessage, null
  // unless a test sets one; the pointer argument is ignored.
  const char16_t* UseSlave(const char16_t* path, SlaveCall call, void*) override {
    slaveCalls.emplace_back(path, call);
    return slaveMessage;
  }

  // What the host's Open does for the user interface.
  void OpenStream(int ch, uint32_t r) {
    open = true;
    channels = ch;
    rate = r;
    // Each opened stream may show one balloon again.
    balloonTaken = false;
  }
  // Reads the path back through GetSlavePath into a buffer of kSlavePathChars, the same route the
  // real code reads it by.
  std::u16string SlavePath() const {
    char16_t p[kSlavePathChars];
    GetSlavePath(live, p);
    return p;
  }

  Config live, saved;
  std::optional<Config> stored;
  int recomputes = 0, resets = 0, pushes = 0, pops = 0, saves = 0, reloads = 0, claims = 0;
  uint32_t rate = 0;
  int channels = 0;
  bool open = false, sse2 = true, cuda = true, balloonTaken = false;
  mutable int cudaAsks = 0;  // times the GPU was asked about
  const char16_t* slaveMessage = nullptr;
  std::vector<std::pair<std::u16string, SlaveCall>> slaveCalls;
  std::u16string filterProblem;  // what CheckFilterFile answers
  std::vector<std::u16string> filterChecks;
  FilterFileState fileState;  // what the last stream's preparation found
};

// FakeView records what the user interface shows instead of drawing it. The per-control maps hold
// only the last value sent to each control, and the dialogs and balloons are logged as "caption:
// text" strings.
class FakeView : public ui::ConfigView {
 public:
  void SetEvents(ui::ConfigViewEvents* e) override { events = e; }
  void SetValue(ui::Ctl c, int32_t v) override { values[c] = v; }
  void SetText(ui::Ctl c, const std::u16string& t) override { texts[c] = t; }
  void SetEnabled(ui::Ctl c, bool e) override { enabled[c] = e; }
  void SetVisible(ui::Ctl c, bool v) override { visible[c] = v; }
  void SelectTab(int i) override { tab = i; }
  // Stays {-1, -1} until the user interface sets the centre greys, so a test can see whether it
  // did.
  void SetCentreGreys(int box, int arrows) override { greys = {box, arrows}; }
  void SetStatus(const std::u16string& t, const std::u16string& tip) override {
    status = t;
    statusTip = tip;
  }
  void ShowWindow() override {
    shown = true;
    ++activations;
  }
  void HideWindow() override { shown = false; }
  // The fake itself serves as a non-null native handle.
  void* NativeHandle() override { return this; }
  // The question is logged, and the answer is answerYes, which is yes unless a test changes it.
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
    questions.push_back(caption + u": " + text);
    return answerYes;
  }
  void ShowError(const std::u16string& text, const std::u16string& caption) override {
    errors.push_back(caption + u": " + text);
  }
  // All four arguments are joined with '|' into one string a test can compare. The result is
  // picked, which holds no file unless a test sets one.
  std::optional<std::u16string> PickFile(const std::u16string& title, const std::u16string& filter,
                                         const std::u16string& pattern, const std::u16string& initial) override {
    pickAsked = title + u"|" + filter + u"|" + pattern + u"|" + initial;
    return picked;
  }
  bool HasNotificationArea() const override { return area; }
  // The icon counts as shown only when it is asked for and a notification area exists: with area
  // false, SetIconVisible(true) leaves iconShown false.
  void SetIconVisible(bool v) override { iconShown = v && area; }
  void SetIconText(const std::u16string& t) override { iconText = t; }
  void ShowBalloon(const std::u16string& title, const std::u16string& text) override {
    balloons.push_back(title + u": " + text);
  }

  // A control never given a value reads -999, so a test can tell "never set" from a set 0.
  int Value(ui::Ctl c) const {
    auto it = values.find(c);
    return it == values.end() ? -999 : it->second;
  }

  ui::ConfigViewEvents* events = nullptr;
  std::map<ui::Ctl, int32_t> values;
  std::map<ui::Ctl, std::u16string> texts;
  std::map<ui::Ctl, bool> enabled, visible;
  // A value of -1 means SelectTab was never called.
  int tab = -1;
  std::pair<int, int> greys{-1, -1};
  std::u16string status, statusTip, iconText, pickAsked;
  bool shown = false, answerYes = true, area = true, iconShown = false;
  int activations = 0;
  std::vector<std::u16string> questions, errors, balloons;
  std::optional<std::u16string> picked;
};

}  // namespace sn::test
