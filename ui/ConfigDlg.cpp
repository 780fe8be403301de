#include "ui/ConfigDlg.h"

#include <algorithm>

#include "config/ConfigFields.h"
#include "engine/ResponseFile.h"
#include "ui/Texts.h"

namespace sn::ui {

namespace {

// How a control maps onto its field: numbers within the range the settings
// table gives their field, check boxes as 0/1, radio buttons by the value they
// stand for.
enum class Kind { Number, Check, Radio };

struct Binding {
  Ctl ctl;
  Kind kind;
  int32_t Config::*field;
  int32_t on = 0;  // Radio: the value when checked
};

constexpr Binding kBindings[] = {
    {Ctl::MasterGain, Kind::Number, &Config::MasterGain},
    {Ctl::SurroundMusic, Kind::Radio, &Config::SurroundMode, 1},
    {Ctl::SurroundMovie, Kind::Radio, &Config::SurroundMode, 0},
    {Ctl::SurroundDelayMusic, Kind::Number, &Config::SurroundDelayMusic},
    {Ctl::CentreWeight, Kind::Number, &Config::CentreWeight},
    {Ctl::MusicShelf, Kind::Check, &Config::MusicSurroundShelf},
    {Ctl::SurroundDelayMovie, Kind::Number, &Config::SurroundDelayMovie},
    {Ctl::HeadphonesMusic, Kind::Radio, &Config::HeadphonesMode, 0},
    {Ctl::HeadphonesMovie, Kind::Radio, &Config::HeadphonesMode, 1},
    {Ctl::DecodeMusic, Kind::Check, &Config::HeadphonesDecodeMusic},
    {Ctl::DecodeMovie, Kind::Check, &Config::HeadphonesDecodeMovie},
    {Ctl::DelayL, Kind::Number, &Config::DelayL},
    {Ctl::DelayR, Kind::Number, &Config::DelayR},
    {Ctl::DelayC, Kind::Number, &Config::DelayC},
    {Ctl::DelaySub, Kind::Number, &Config::DelaySub},
    {Ctl::DelaySL, Kind::Number, &Config::DelaySL},
    {Ctl::DelaySR, Kind::Number, &Config::DelaySR},
    {Ctl::TrimL, Kind::Number, &Config::TrimL},
    {Ctl::TrimR, Kind::Number, &Config::TrimR},
    {Ctl::TrimC, Kind::Number, &Config::TrimC},
    {Ctl::TrimSub, Kind::Number, &Config::TrimSub},
    {Ctl::TrimSL, Kind::Number, &Config::TrimSL},
    {Ctl::TrimSR, Kind::Number, &Config::TrimSR},
    {Ctl::LFERedir, Kind::Check, &Config::LFERedir},
    {Ctl::LFECutoff, Kind::Number, &Config::LFECutoff},
    {Ctl::LFEInvert, Kind::Check, &Config::LFEInvert},
    {Ctl::SSE2Enable, Kind::Check, &Config::SSE2Enable},
    {Ctl::CUDAEnable, Kind::Check, &Config::CUDAEnable},
    {Ctl::ShowIcon, Kind::Check, &Config::ShowIcon},
    {Ctl::ShowIconPlaying, Kind::Check, &Config::ShowIconPlaying},
    {Ctl::ShowDecoderInactive, Kind::Check, &Config::ShowDecoderInactive},
};

// The settings table's row of a field the window edits.
const detail::FieldRule& Row(int32_t Config::*field) { return *detail::FieldOf(field); }

NumberRange Range(int32_t Config::*field) {
  const detail::FieldRule& f = Row(field);
  return {f.lo, f.hi, f.step};
}

const Binding* Find(Ctl c) {
  for (const Binding& b : kBindings)
    if (b.ctl == c) return &b;
  return nullptr;
}

bool HasModeLink(int32_t mode) { return mode == kModeActive || mode == kModeHeadphones; }

}  // namespace

std::optional<NumberRange> RangeOf(Ctl c) {
  const Binding* b = Find(c);
  if (!b || b->kind != Kind::Number) return std::nullopt;
  return Range(b->field);
}

ConfigDlg::ConfigDlg(SettingsHost& host, ConfigView& view) : host_(host), view_(view) {
  view_.SetEvents(this);
  view_.SetIconText(kIconInitialText);
  UpdateForm();
  TimerTick();
}

ConfigDlg::~ConfigDlg() { view_.SetEvents(nullptr); }

void ConfigDlg::Show() {
  const bool first = !windowShown_;
  windowShown_ = true;
  if (first) {
    host_.PushConfig();
    UpdateForm();
  }
  view_.ShowWindow();
}

void ConfigDlg::UpdateForm() {
  const Config& c = host_.Live();

  // The mode: both lists, the link, and the icon's text when the lists showed
  // another mode (this is also how the icon first gets its text).
  const int32_t mode = Get(&Config::Mode);
  view_.SetValue(Ctl::ModeList, mode);
  view_.SetValue(Ctl::IconModeList, mode);
  ShowModeLinks(mode);
  if (mode != shownMode_) {
    shownMode_ = mode;
    UpdateNotifyIconText();
  }

  for (const Binding& b : kBindings) {
    const int32_t v = CfgGet(c.*(b.field));
    if (b.kind == Kind::Radio) {
      view_.SetValue(b.ctl, v == b.on ? 1 : 0);
    } else if (b.kind == Kind::Check) {
      view_.SetValue(b.ctl, v ? 1 : 0);
    } else {
      const NumberRange r = Range(b.field);
      view_.SetValue(b.ctl, std::clamp(v, r.lo, r.hi));
    }
  }
  DrawCentreWeight(Get(&Config::CentreWeight));
  const bool redir = Get(&Config::LFERedir) != 0;
  view_.SetEnabled(Ctl::LFECutoff, redir);
  view_.SetEnabled(Ctl::LFEInvert, redir);

  char16_t path[kSlavePathChars];
  GetSlavePath(c, path);
  slaveText_ = path;
  view_.SetText(Ctl::SlaveFile, slaveText_);
  // The precision list holds the table's bit depths, lowest first.
  const detail::FieldRule& res = Row(&Config::SlaveRes);
  view_.SetValue(Ctl::Precision, std::clamp((Get(&Config::SlaveRes) - res.lo) / res.step, 0, (res.hi - res.lo) / res.step));
  ShowFilterFile();

  // An extension the machine lacks is shown off and cannot be turned on. The
  // SSE2 setting follows the box, so it is cleared on such a machine. The CUDA
  // setting stays as the user set it: a GPU that is missing or failed now may
  // be there at the next start. The GPU is probed only for a window that is
  // shown (probing loads the GPU helper and its driver).
  struct Extension {
    Ctl box, label;
    int32_t Config::*field;
    bool supported;
    const char16_t *yes, *no;
    bool followsBox;
  };
  const Extension extensions[] = {
      {Ctl::SSE2Enable, Ctl::SSE2Label, &Config::SSE2Enable, host_.IsSSE2Supported(), kSSE2Yes, kSSE2No, true},
      {Ctl::CUDAEnable, Ctl::CUDALabel, &Config::CUDAEnable, false, kCUDAYes, kCUDANo, false},
  };
  for (Extension e : extensions) {
    if (e.box == Ctl::CUDAEnable) {
      if (!windowShown_) {
        view_.SetValue(e.box, Get(e.field) ? 1 : 0);
        continue;
      }
      e.supported = host_.IsCUDASupported();
    }
    view_.SetText(e.label, e.supported ? e.yes : e.no);
    const int32_t checked = Get(e.field) && e.supported ? 1 : 0;
    view_.SetValue(e.box, checked);
    view_.SetEnabled(e.box, e.supported);
    if (e.followsBox && Get(e.field) != checked) host_.SetSetting(e.field, checked);
  }

  const bool icon = Get(&Config::ShowIcon) != 0;
  view_.SetEnabled(Ctl::ShowIconPlaying, icon);
  view_.SetEnabled(Ctl::ShowDecoderInactive, icon);

  view_.SetText(Ctl::AboutDescription, kDescription);
  view_.SetText(Ctl::AboutCopyright, kCopyright);
  view_.SetText(Ctl::AboutWeb, kWebAddress);
  view_.SetText(Ctl::AboutBuilt, BuiltOn());

  // A stored tab outside the six shows the first one.
  const int32_t tab = Get(&Config::LastTab);
  view_.SelectTab(tab >= 0 && tab < kTabCount ? tab : kTabMain);
  SetApply(false);
  UpdateNotifyIcon();
}

void ConfigDlg::ValueChanged(Ctl c, int32_t value) {
  switch (c) {
    case Ctl::ModeList:
      ModeChosen(value, false);
      return;
    case Ctl::IconModeList:
      ModeChosen(value, true);
      return;
    case Ctl::Precision: {
      const detail::FieldRule& res = Row(&Config::SlaveRes);
      host_.SetSetting(&Config::SlaveRes, std::clamp(res.lo + value * res.step, res.lo, res.hi));
      SetApply(true);
      return;
    }
    default:
      break;
  }
  const Binding* b = Find(c);
  if (!b) return;
  switch (b->kind) {
    case Kind::Number: {
      const NumberRange r = Range(b->field);
      value = std::clamp(value, r.lo, r.hi);
      host_.SetSetting(b->field, value);
      break;
    }
    case Kind::Check:
      value = value ? 1 : 0;
      host_.SetSetting(b->field, value);
      break;
    case Kind::Radio:
      if (!value) return;
      host_.SetSetting(b->field, b->on);
      break;
  }
  switch (c) {
    case Ctl::CentreWeight:
      DrawCentreWeight(value);
      break;
    case Ctl::LFERedir:
      view_.SetEnabled(Ctl::LFECutoff, value != 0);
      view_.SetEnabled(Ctl::LFEInvert, value != 0);
      break;
    case Ctl::ShowIcon:
      UpdateNotifyIcon();
      view_.SetEnabled(Ctl::ShowIconPlaying, value != 0);
      view_.SetEnabled(Ctl::ShowDecoderInactive, value != 0);
      break;
    case Ctl::ShowIconPlaying:
      UpdateNotifyIcon();
      break;
    default:
      break;
  }
  SetApply(true);
}

void ConfigDlg::ModeChosen(int32_t mode, bool fromIcon) {
  if (mode < 0 || mode >= kModeCount) return;
  host_.SetSetting(&Config::Mode, mode);
  view_.SetValue(fromIcon ? Ctl::ModeList : Ctl::IconModeList, mode);
  ShowModeLinks(mode);
  shownMode_ = mode;
  UpdateNotifyIconText();
  // A mode picked from the icon is stored at the next Apply, OK or Quit, but
  // does not count as an edit of the window.
  if (!fromIcon) SetApply(true);
}

void ConfigDlg::ShowModeLinks(int32_t mode) { view_.SetVisible(Ctl::LinkMain, HasModeLink(mode)); }

void ConfigDlg::DrawCentreWeight(int32_t weight) {
  const int v = std::clamp(weight, 0, 100) * 255 / 100;
  view_.SetCentreGreys(255 - v, v);
}

void ConfigDlg::TabSelected(int index) {
  if (index >= 0 && index < kTabCount) host_.SetSetting(&Config::LastTab, index);
}

void ConfigDlg::SelectTabByLink(int tab) {
  view_.SelectTab(tab);
  TabSelected(tab);
}

void ConfigDlg::LinkClicked(Link l) {
  if (l != Link::Main) {
    SelectTabByLink(kTabSurround);
    return;
  }
  const int32_t mode = Get(&Config::Mode);
  if (mode == kModeActive) SelectTabByLink(kTabSurround);
  else if (mode == kModeHeadphones) SelectTabByLink(kTabHeadphones);
}

void ConfigDlg::ButtonClicked(Button b) {
  switch (b) {
    case Button::Apply:
      Apply();
      break;
    case Button::OK:
      Apply();
      view_.HideWindow();
      windowShown_ = false;
      break;
    case Button::Cancel:
      Cancel();
      break;
    case Button::Default:
      Default();
      break;
    case Button::SlaveSelect:
      SelectSlave();
      break;
    case Button::SlaveConfigure:
      CallSlave(SettingsHost::SlaveCall::Config);
      break;
    case Button::SlaveAbout:
      CallSlave(SettingsHost::SlaveCall::About);
      break;
    case Button::FilterChoose:
      ChooseFilterFile();
      break;
    case Button::FilterBuiltIn:
      host_.SetFilterFile(u"");
      ShowFilterFile();
      SetApply(true);
      break;
  }
}

void ConfigDlg::Apply() {
  host_.SaveConfig();
  host_.PushConfig();
  host_.FlagSlaveModuleReload();
  SetApply(false);
}

void ConfigDlg::Cancel() {
  host_.PopConfig();
  host_.FlagSlaveModuleReload();
  UpdateForm();
  view_.HideWindow();
  windowShown_ = false;
}

void ConfigDlg::CloseRequested() {
  // Edits stay live and unconfirmed: neither reverted nor stored.
  view_.HideWindow();
  windowShown_ = false;
}

void ConfigDlg::Default() {
  if (!view_.AskYesNo(kDefaultQuestion, kQuestionCaption)) return;
  Config d = DefaultConfig();
  d.LastTab = Get(&Config::LastTab);
  host_.SetSettings(d);
  UpdateForm();
  SetApply(true);
}

void ConfigDlg::SelectSlave() {
  const std::optional<std::u16string> picked = view_.PickFile(kSelectTitle, kSlaveFilterName, kSlavePattern, slaveText_);
  if (!picked || picked->empty()) return;
  // A cut path would name another file: refuse it instead of truncating.
  if (picked->size() >= static_cast<size_t>(kSlavePathChars)) {
    view_.ShowError(kSlavePathTooLong, kErrorCaption);
    return;
  }
  if (const char16_t* msg = host_.UseSlave(picked->c_str(), SettingsHost::SlaveCall::Check, view_.NativeHandle())) {
    view_.ShowError(msg, kErrorCaption);
    return;
  }
  slaveText_ = *picked;
  view_.SetText(Ctl::SlaveFile, slaveText_);
  host_.SetSlavePath(slaveText_.c_str());
  SetApply(true);
}

void ConfigDlg::ChooseFilterFile() {
  char16_t current[kFilterFileChars];
  GetFilterFile(host_.Live(), current);
  const std::optional<std::u16string> picked =
      view_.PickFile(kFilterSelectTitle, kFilterFilterName, kFilterPattern, current);
  if (!picked || picked->empty()) return;
  if (picked->size() >= static_cast<size_t>(kFilterFileChars)) {
    view_.ShowError(kFilterPathTooLong, kErrorCaption);
    return;
  }
  // A file that cannot be used is refused with its reason, before it is set.
  const std::u16string problem = host_.CheckFilterFile(picked->c_str());
  if (!problem.empty()) {
    view_.ShowError(problem, kErrorCaption);
    return;
  }
  host_.SetFilterFile(picked->c_str());
  ShowFilterFile();
  SetApply(true);
}

// The row: the file's name (its whole path as the tip of the text box is left
// to the view), or the built-in responses; "Built-in" only while a file is set.
void ConfigDlg::ShowFilterFile() {
  char16_t file[kFilterFileChars];
  GetFilterFile(host_.Live(), file);
  const std::u16string path(file);
  view_.SetText(Ctl::FilterFile, path.empty() ? std::u16string(kFilterBuiltIn) : ResponseFileName(path));
  view_.SetEnabled(Ctl::FilterBuiltIn, !path.empty());
}

void ConfigDlg::CallSlave(SettingsHost::SlaveCall call) {
  if (const char16_t* msg = host_.UseSlave(slaveText_.c_str(), call, view_.NativeHandle()))
    view_.ShowError(msg, kErrorCaption);
}

void ConfigDlg::SetApply(bool enabled) {
  applyEnabled_ = enabled;
  view_.SetEnabled(Ctl::Apply, enabled);
}

void ConfigDlg::IconOpenRequested() { Show(); }

void ConfigDlg::TimerTick() {
  if (Get(&Config::Mode) == kModeHeadphones) {
    const SettingsHost::FilterFileState f = host_.FilterFile();
    if (const std::optional<FileStatus> s = HeadphoneFileStatusFor(host_.IsOpen(), host_.GetSRate(),
                                                                   ResponseFileName(f.file), f.inUse, f.problem)) {
      view_.SetStatus(s->text, s->tip);
      return;
    }
  }
  const std::optional<Status> s = StatusFor(host_.IsOpen(), Get(&Config::Mode), host_.GetChannels(), host_.GetSRate());
  if (s) view_.SetStatus(s->text, s->tip);
}

void ConfigDlg::UpdateNotifyIcon() {
  const bool wanted = Get(&Config::ShowIcon) && (!Get(&Config::ShowIconPlaying) || host_.IsOpen());
  view_.SetIconVisible(wanted);
  iconVisible_ = wanted && view_.HasNotificationArea();
}

void ConfigDlg::UpdateNotifyIconText() {
  if (const char16_t* text = IconText(Get(&Config::Mode))) view_.SetIconText(text);
}

void ConfigDlg::HideNotifyIcon() {
  view_.SetIconVisible(false);
  iconVisible_ = false;
}

void ConfigDlg::DecoderInactiveCheck() {
  if (FilterFileBalloonShown()) return;
  if (Get(&Config::ShowDecoderInactive) && host_.ClaimBalloon()) ShowDecoderInactiveBalloonTips();
}

// In headphone mode, a filter file that could not be used for the stream just
// opened: its balloon (whatever the decoder-inactive setting), once per stream.
bool ConfigDlg::FilterFileBalloonShown() {
  if (Get(&Config::Mode) != kModeHeadphones || !iconVisible_ || !host_.IsOpen()) return false;
  const SettingsHost::FilterFileState f = host_.FilterFile();
  if (f.problem.empty() || !host_.ClaimBalloon()) return false;
  view_.ShowBalloon(kBalloonTitle, FilterFileBalloon(f.problem, host_.GetSRate()));
  return true;
}

void ConfigDlg::ShowDecoderInactiveBalloonTips() {
  if (!iconVisible_ || !host_.IsOpen()) return;
  // A filter file in use renders headphones at every rate.
  if (Get(&Config::Mode) == kModeHeadphones && host_.FilterFile().inUse) return;
  if (const char16_t* text = BalloonText(Get(&Config::Mode), host_.GetChannels(), host_.GetSRate()))
    view_.ShowBalloon(kBalloonTitle, text);
}

}  // namespace sn::ui
