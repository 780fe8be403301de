/*
 * Drives the Windows settings window built from dialog resources: a main dialog with a tab
 * control, one page dialog per tab laid over it, a status strip with a tool tip, and a shell
 * notification icon. The kControls table ties each Ctl to a control identifier and a Kind. The
 * Kind decides how Set* calls write a value and how WM_COMMAND and WM_NOTIFY become events. Static
 * window procedures find the view through GWLP_USERDATA and forward to OnMain and OnPage. Every
 * report goes through Emit, which the Quiet guard mutes while the view sets its own controls, and
 * numbers are committed through CommitNumber against the values kept in numbers_.
 */
#include "ui/win32/Win32ConfigView.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "ui/Texts.h"
#include "ui/win32/AboutBox.h"
#include "ui/win32/Resource.h"

namespace sn::ui::win32 {

namespace {

// The window's only timer, firing every 100 ms for ticks and the poll callback.
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusIntervalMs = 100;
// The icon's identifier within the window; every shell call for the icon uses it.
constexpr UINT kIconId = 1;

// What a control is to the view: how a value is set on it and how the user's
// edits of it are reported.
enum class Kind { Number, Check, Radio, Choice, Text, Link, Button, Menu };

// label stays 0 when no label greys with the control; in the table only the cutoff has one.
struct ControlInfo {
  Ctl ctl;
  int id;
  Kind kind;
  int label = 0;  // a label that greys with the control
};

// Each entry ties a Ctl to its control. IconModeList has no control, so it carries id 0 and
// Kind::Menu, which the lookup by id skips.
constexpr ControlInfo kControls[] = {
    {Ctl::ModeList, IDC_MODE, Kind::Choice},
    {Ctl::MasterGain, IDC_MASTER_GAIN, Kind::Number},
    {Ctl::LinkMain, IDC_LINK_MAIN, Kind::Link},
    {Ctl::SurroundMusic, IDC_SURR_MUSIC, Kind::Radio},
    {Ctl::SurroundMovie, IDC_SURR_MOVIE, Kind::Radio},
    {Ctl::SurroundDelayMusic, IDC_SURR_DELAY_MUSIC, Kind::Number},
    {Ctl::CentreWeight, IDC_CENTRE_WEIGHT, Kind::Number},
    {Ctl::MusicShelf, IDC_MUSIC_SHELF, Kind::Check},
    {Ctl::SurroundDelayMovie, IDC_SURR_DELAY_MOVIE, Kind::Number},
    {Ctl::HeadphonesMusic, IDC_HP_MUSIC, Kind::Radio},
    {Ctl::HeadphonesMovie, IDC_HP_MOVIE, Kind::Radio},
    {Ctl::DecodeMusic, IDC_DECODE_MUSIC, Kind::Check},
    {Ctl::DecodeMovie, IDC_DECODE_MOVIE, Kind::Check},
    {Ctl::FilterFile, IDC_FILTER_FILE, Kind::Text},
    {Ctl::FilterBuiltIn, IDC_FILTER_BUILTIN, Kind::Button},
    {Ctl::DelayL, IDC_DELAY_L, Kind::Number},
    {Ctl::DelayR, IDC_DELAY_R, Kind::Number},
    {Ctl::DelayC, IDC_DELAY_C, Kind::Number},
    {Ctl::DelaySub, IDC_DELAY_SUB, Kind::Number},
    {Ctl::DelaySL, IDC_DELAY_SL, Kind::Number},
    {Ctl::DelaySR, IDC_DELAY_SR, Kind::Number},
    {Ctl::TrimL, IDC_TRIM_L, Kind::Number},
    {Ctl::TrimR, IDC_TRIM_R, Kind::Number},
    {Ctl::TrimC, IDC_TRIM_C, Kind::Number},
    {Ctl::TrimSub, IDC_TRIM_SUB, Kind::Number},
    {Ctl::TrimSL, IDC_TRIM_SL, Kind::Number},
    {Ctl::TrimSR, IDC_TRIM_SR, Kind::Number},
    {Ctl::LFERedir, IDC_LFE_REDIR, Kind::Check},
    {Ctl::LFECutoff, IDC_LFE_CUTOFF, Kind::Number, IDC_LFE_CUTOFF_LABEL},
    {Ctl::LFEInvert, IDC_LFE_INVERT, Kind::Check},
    {Ctl::SlaveFile, IDC_SLAVE_FILE, Kind::Text},
    {Ctl::Precision, IDC_PRECISION, Kind::Choice},
    {Ctl::SSE2Enable, IDC_SSE2, Kind::Check},
    {Ctl::SSE2Label, IDC_SSE2_LABEL, Kind::Text},
    {Ctl::CUDAEnable, IDC_CUDA, Kind::Check},
    {Ctl::CUDALabel, IDC_CUDA_LABEL, Kind::Text},
    {Ctl::ShowIcon, IDC_SHOW_ICON, Kind::Check},
    {Ctl::ShowIconPlaying, IDC_SHOW_ICON_PLAYING, Kind::Check},
    {Ctl::ShowDecoderInactive, IDC_SHOW_DECODER_INACTIVE, Kind::Check},
    {Ctl::AboutDescription, IDC_ABOUT_DESCRIPTION, Kind::Text},
    {Ctl::AboutCopyright, IDC_ABOUT_COPYRIGHT, Kind::Text},
    {Ctl::AboutWeb, IDC_ABOUT_WEB, Kind::Text},
    {Ctl::AboutBuilt, IDC_ABOUT_BUILT, Kind::Text},
    {Ctl::Apply, IDC_APPLY, Kind::Button},
    {Ctl::IconModeList, 0, Kind::Menu},
};

// A linear search that returns nullptr for a Ctl not in the table; every caller treats that as
// nothing to do.
const ControlInfo* InfoOf(Ctl c) {
  for (const ControlInfo& i : kControls)
    if (i.ctl == c) return &i;
  return nullptr;
}

// The Menu entry is skipped so that id 0 never matches it.
const ControlInfo* InfoOfId(int id) {
  for (const ControlInfo& i : kControls)
    if (i.id == id && i.kind != Kind::Menu) return &i;
  return nullptr;
}

constexpr const wchar_t* kTabNames[kTabCount] = {L"Main", L"Surround", L"Headphones", L"Room", L"System", L"About"};

// Mutes the view's notifications while it sets its own controls.
class Quiet {
 public:
  // Nested guards count up, so quiet_ stays non-zero until the outermost guard ends.
  explicit Quiet(int& depth) : depth_(depth) { ++depth_; }
  ~Quiet() { --depth_; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int& depth_;
};

// wchar_t is UTF-16 on Windows, so the pointer overload reinterprets the text in place, while the
// string overload copies it unit by unit.
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// Copies `s` into a fixed field of a shell structure, cut to fit.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& s) {
  // Leaves room for the terminating zero: a 200-unit text in a 128-slot field keeps 127 units.
  const size_t n = std::min(s.size(), N - 1);
  std::wmemcpy(field, s.data(), n);
  field[n] = L'\0';
}

// EnableThemeDialogTexture, where the system has visual styles: the pages then
// take the tab control's background. Loaded by name, so the module imports
// nothing beyond the system's core libraries.
void ThemePage(HWND page) {
  using EnableTexture = HRESULT(WINAPI*)(HWND, DWORD);
  // The lookup runs once per process. If the library or the function is missing, the pages keep
  // their plain background.
  static const EnableTexture enable = [] {
    HMODULE theme = LoadLibraryW(L"uxtheme.dll");
    return theme ? reinterpret_cast<EnableTexture>(reinterpret_cast<void*>(GetProcAddress(theme, "EnableThemeDialogTexture")))
                 : nullptr;
  }();
  constexpr DWORD kEnableTab = 0x6;  // ETDT_ENABLETAB
  if (enable) enable(page, kEnableTab);
}

}  // namespace

// TaskbarCreated is the message the shell broadcasts when it creates the notification area; OnMain
// uses it to put the icon back. MainProc also sets dlg_ during creation.
Win32ConfigView::Win32ConfigView(HINSTANCE module) : module_(module) {
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  dlg_ = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_CONFIG), nullptr, MainProc, reinterpret_cast<LPARAM>(this));
  // If the main dialog or any page cannot be made, dlg_ is left null.
  if (!dlg_) return;
  Build();
  for (HWND page : pages_) {
    if (!page) {
      DestroyWindow(dlg_);
      dlg_ = nullptr;
      return;
    }
  }
  // The timer starts only once the whole window has been built.
  SetTimer(dlg_, kStatusTimer, kStatusIntervalMs, nullptr);
}

// events_ and poll_ are cleared first, so nothing arriving during destruction reaches them, and
// the icon is removed before the window it reports to is destroyed.
Win32ConfigView::~Win32ConfigView() {
  events_ = nullptr;
  poll_ = nullptr;
  if (iconShown_) NotifyIcon(NIM_DELETE, 0);
  if (dlg_) {
    KillTimer(dlg_, kStatusTimer);
    DestroyWindow(dlg_);  // with its pages and the tool tip it owns
  }
  if (boxBrush_) DeleteObject(boxBrush_);
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

void Win32ConfigView::Build() {
  // Quiet for the whole build, so filling the lists and setting up the controls reports nothing.
  const Quiet quiet(quiet_);
  // Two sizes of one icon. The small one is also the notification icon's image, and the destructor
  // frees both.
  bigIcon_ = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(IDI_SONAVEL), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(IDI_SONAVEL), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(dlg_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(dlg_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  // The tab control parents the pages: they lie over it, take part in the
  // window's keyboard navigation and paint inside it.
  tabs_ = GetDlgItem(dlg_, IDC_TABS);
  SetWindowLongPtrW(tabs_, GWL_EXSTYLE, GetWindowLongPtrW(tabs_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  SetWindowLongPtrW(tabs_, GWL_STYLE, GetWindowLongPtrW(tabs_, GWL_STYLE) | WS_CLIPCHILDREN);
  for (int i = 0; i < kTabCount; ++i) {
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(kTabNames[i]);
    SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // TCM_ADJUSTRECT with FALSE shrinks the tab control's client area to the display area below the
  // tabs, where every page is placed.
  RECT area;
  GetClientRect(tabs_, &area);
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (int i = 0; i < kTabCount; ++i) {
    // Page resources follow IDD_PAGE_MAIN in tab order, so IDD_PAGE_MAIN + i is tab i's page. A
    // failed page stops the build, and the constructor then destroys the window.
    pages_[i] = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_PAGE_MAIN + i), tabs_, PageProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!pages_[i]) return;
    SetWindowPos(pages_[i], HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE);
  }

  for (const ControlInfo& i : kControls) {
    if (i.kind == Kind::Menu) continue;
    // Each control is looked for on the main dialog first, then on each page in turn. The first
    // match wins, and the slot stays null when there is none.
    HWND w = GetDlgItem(dlg_, i.id);
    for (HWND page : pages_)
      if (!w) w = GetDlgItem(page, i.id);
    controls_[static_cast<size_t>(i.ctl)] = w;
    if (i.kind == Kind::Number && w) {
      // The settings table's range; each arrow click moves one step, held
      // down it speeds up after 2 and 5 s.
      const NumberRange r = RangeOf(i.ctl).value_or(NumberRange{0, 0, 1});
      // The up-down sits beside its edit, on the same parent, with the next identifier.
      HWND arrows = GetDlgItem(GetParent(w), i.id + 1);
      SendMessageW(arrows, UDM_SETRANGE32, r.lo, r.hi);
      // Acceleration by seconds held: with step 5 each click moves 5, after 2 s each increment
      // moves 25 and after 5 s each moves 100.
      UDACCEL accel[] = {{0, static_cast<UINT>(r.step)}, {2, static_cast<UINT>(5 * r.step)},
                         {5, static_cast<UINT>(20 * r.step)}};
      SendMessageW(arrows, UDM_SETACCEL, std::size(accel), reinterpret_cast<LPARAM>(accel));
      SendMessageW(w, EM_LIMITTEXT, 12, 0);
    }
  }
  // The lists are filled in index order, so the selected index equals the mode or precision number
  // that events carry.
  for (int m = 0; m < kModeCount; ++m)
    SendMessageW(Control(Ctl::ModeList), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(ModeName(m))));
  for (const wchar_t* p : {L"16-bit", L"24-bit"})
    SendMessageW(Control(Ctl::Precision), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p));

  // The status strip and its tool tip.
  status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dlg_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS)), module_, nullptr);
  // A status bar places itself along its parent's bottom edge when it receives WM_SIZE.
  SendMessageW(status_, WM_SIZE, 0, 0);
  tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dlg_, nullptr, module_, nullptr);
  if (tip_ && status_) {
    TTTOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    // TTF_IDISHWND makes uId the status window itself, and TTF_SUBCLASS lets the tip watch that
    // window's mouse messages. SetStatus later updates the text under the same hwnd and uId.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = dlg_;
    ti.uId = reinterpret_cast<UINT_PTR>(status_);
    ti.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  // The first page is shown last, once every page and control exists.
  ShowPage(kTabMain);
}

void Win32ConfigView::ShowPage(int index) {
  // SW_SHOWNA shows the chosen page without activating it; every other page is hidden.
  for (int i = 0; i < kTabCount; ++i) ::ShowWindow(pages_[i], i == index ? SW_SHOWNA : SW_HIDE);
}

void Win32ConfigView::Emit(const std::function<void(ConfigViewEvents&)>& f) {
  // Nothing is sent before SetEvents, after destruction, or while quiet_ is non-zero, and any
  // exception thrown by a handler is swallowed.
  if (!events_ || quiet_) return;
  // Nothing may unwind through the system's message dispatch.
  try {
    f(*events_);
  } catch (...) {
  }
}

INT_PTR CALLBACK Win32ConfigView::MainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_INITDIALOG arrives inside CreateDialogParamW, so the pointer is stored and dlg_ is set
  // before that call returns. Messages that come earlier find no pointer and get FALSE.
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(w, GWLP_USERDATA, lp);
    reinterpret_cast<Win32ConfigView*>(lp)->dlg_ = w;
    return FALSE;
  }
  auto* self = reinterpret_cast<Win32ConfigView*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  return self ? self->OnMain(msg, wp, lp) : FALSE;
}

INT_PTR CALLBACK Win32ConfigView::PageProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(w, GWLP_USERDATA, lp);
    // Each page takes the tab background as soon as it is created.
    ThemePage(w);
    return FALSE;
  }
  auto* self = reinterpret_cast<Win32ConfigView*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  return self ? self->OnPage(msg, wp, lp) : FALSE;
}

INT_PTR Win32ConfigView::OnMain(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      // Commands sent to the main dialog, including picks from the icon menu, go through the same
      // OnCommand as the pages.
      return TRUE;
    case WM_CLOSE:
      // The close box only reports a request; the window stays until the events object hides or
      // destroys it.
      Emit([](auto& e) { e.CloseRequested(); });
      return TRUE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lp);
      // The page is switched before the event is sent, so a handler already sees the new page
      // shown.
      if (n->hwndFrom == tabs_ && n->code == TCN_SELCHANGE) {
        const int index = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
        ShowPage(index);
        Emit([index](auto& e) { e.TabSelected(index); });
      }
      return TRUE;
    }
    case WM_TIMER:
      if (wp == kStatusTimer) {
        Emit([](auto& e) { e.TimerTick(); });
        // poll_ runs after the tick on each timer message.
        if (poll_) poll_();
      }
      return TRUE;
    case WM_SONAVEL_ICON:
      // The icon's callback message carries the mouse event in lp's low word. A double-click opens
      // the window, and a right-button release or a context request shows the menu.
      switch (LOWORD(lp)) {
        case WM_LBUTTONDBLCLK:
          Emit([](auto& e) { e.IconOpenRequested(); });
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          ShowIconMenu();
          break;
        default:
          break;
      }
      return TRUE;
    default:
      // The notification area was made anew (the shell started or restarted):
      // the icon, gone with the old one or never added, is put there.
      if (msg == taskbarCreated_ && taskbarCreated_ && iconWanted_) {
        iconShown_ = false;
        SetIconVisible(true);
      }
      return FALSE;
  }
}

INT_PTR Win32ConfigView::OnPage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return TRUE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lp);
      if (n->code == UDN_DELTAPOS) {
        // The arrows: the box's own step from what the edit holds, made here
        // so that a number typed beyond the range counts as its limit first.
        const ControlInfo* info = InfoOfId(static_cast<int>(n->idFrom) - 1);
        if (!info || info->kind != Kind::Number) return FALSE;
        const auto* delta = reinterpret_cast<const NMUPDOWN*>(lp);
        CommitNumber(info->ctl, delta->iDelta);
        // A TRUE result on the page stops the up-down from moving by itself, because CommitNumber
        // has already set its position.
        SetWindowLongPtrW(GetParent(n->hwndFrom), DWLP_MSGRESULT, TRUE);  // the step is taken
        return TRUE;
      }
      // Links report activation both by click and by Enter; any other notification goes to default
      // handling.
      if (n->code != NM_CLICK && n->code != NM_RETURN) return FALSE;
      Link l;
      switch (n->idFrom) {
        case IDC_LINK_MAIN: l = Link::Main; break;
        case IDC_LINK_HP_MUSIC: l = Link::HeadphonesMusic; break;
        case IDC_LINK_HP_MOVIE: l = Link::HeadphonesMovie; break;
        default: return FALSE;
      }
      Emit([l](auto& e) { e.LinkClicked(l); });
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lp);
      const auto dc = reinterpret_cast<HDC>(wp);
      // When AboutPanelColours returns a brush for the control, that brush is used as it is.
      if (HBRUSH white = AboutPanelColours(control, dc)) return reinterpret_cast<INT_PTR>(white);
      // The centre-weight picture: boxes of white text on black (C on its grey),
      // and the arrows in their grey on the page's background.
      switch (GetDlgCtrlID(control)) {
        case IDC_CW_L:
        case IDC_CW_R:
          SetTextColor(dc, RGB(255, 255, 255));
          SetBkColor(dc, RGB(0, 0, 0));
          return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
        case IDC_CW_C:
          SetTextColor(dc, RGB(255, 255, 255));
          SetBkColor(dc, RGB(boxGrey_, boxGrey_, boxGrey_));
          // boxBrush_ is null until the first SetCentreGreys, so black is used until then.
          return reinterpret_cast<INT_PTR>(boxBrush_ ? boxBrush_ : GetStockObject(BLACK_BRUSH));
        case IDC_CW_ARROW_L:
        case IDC_CW_ARROW_R:
          SetTextColor(dc, RGB(arrowGrey_, arrowGrey_, arrowGrey_));
          SetBkMode(dc, TRANSPARENT);
          // The null brush leaves the page's background, which SetCentreGreys has repainted,
          // showing behind the arrow text.
          return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

void Win32ConfigView::OnCommand(int id, int code, HWND from) {
  switch (id) {
    case IDOK:
      // Enter in a numeric box: the number typed there counts before OK.
      CommitFocusedNumber();
      Emit([](auto& e) { e.ButtonClicked(Button::OK); });
      return;
    case IDCANCEL: Emit([](auto& e) { e.ButtonClicked(Button::Cancel); }); return;
    case IDC_DEFAULT: Emit([](auto& e) { e.ButtonClicked(Button::Default); }); return;
    case IDC_APPLY:
      CommitFocusedNumber();
      Emit([](auto& e) { e.ButtonClicked(Button::Apply); });
      return;
    case IDC_SLAVE_SELECT: Emit([](auto& e) { e.ButtonClicked(Button::SlaveSelect); }); return;
    case IDC_SLAVE_CONFIGURE: Emit([](auto& e) { e.ButtonClicked(Button::SlaveConfigure); }); return;
    case IDC_SLAVE_ABOUT: Emit([](auto& e) { e.ButtonClicked(Button::SlaveAbout); }); return;
    case IDC_FILTER_CHOOSE: Emit([](auto& e) { e.ButtonClicked(Button::FilterChoose); }); return;
    case IDC_FILTER_BUILTIN: Emit([](auto& e) { e.ButtonClicked(Button::FilterBuiltIn); }); return;
    case IDM_CONFIGURATION: Emit([](auto& e) { e.IconOpenRequested(); }); return;
    default:
      break;
  }
  // Icon menu items carry IDM_MODE_FIRST plus the mode; picking the mode already held reports
  // nothing.
  if (id >= IDM_MODE_FIRST && id < IDM_MODE_FIRST + kModeCount) {
    const int mode = id - IDM_MODE_FIRST;
    if (mode != iconMode_) {
      iconMode_ = mode;
      Emit([mode](auto& e) { e.ValueChanged(Ctl::IconModeList, mode); });
    }
    return;
  }
  const ControlInfo* info = InfoOfId(id);
  // Commands that arrive while the view sets its own controls are ignored, since setting a
  // control's text or state raises notifications as well.
  if (!info || quiet_) return;
  const Ctl c = info->ctl;
  switch (info->kind) {
    case Kind::Check:
      if (code == BN_CLICKED) {
        // The state is read after the click, so it reports the new state: 1 when checked, 0 when
        // not.
        const int on = SendMessageW(from, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        Emit([c, on](auto& e) { e.ValueChanged(c, on); });
      }
      return;
    case Kind::Radio:
      // Only a radio that ends up checked reports, so clicking the checked one reports 1 again and
      // the radio that unchecks reports nothing.
      if (code == BN_CLICKED && SendMessageW(from, BM_GETCHECK, 0, 0) == BST_CHECKED)
        Emit([c](auto& e) { e.ValueChanged(c, 1); });
      return;
    case Kind::Choice:
      if (code == CBN_SELCHANGE) {
        const int index = static_cast<int>(SendMessageW(from, CB_GETCURSEL, 0, 0));
        // A negative index, meaning nothing is selected, is not reported.
        if (index >= 0) Emit([c, index](auto& e) { e.ValueChanged(c, index); });
      }
      return;
    case Kind::Number:
      // A typed number counts when the box is left (or by Enter and the
      // arrows), not keystroke by keystroke.
      if (code == EN_KILLFOCUS) CommitNumber(c, 0);
      return;
    default:
      return;
  }
}

// Reads the edit's text, takes its value as CommitTyped does against the last value, applies any
// arrow steps, writes the result back quietly, and reports only a change. For example, with range
// 0..100, step 1 and a shown value of 40: typing 250 then leaving the box gives 100, while typing
// abc gives 40 and sends no event.
void Win32ConfigView::CommitNumber(Ctl c, int steps) {
  HWND edit = Control(c);
  const ControlInfo* info = InfoOf(c);
  if (!edit || !info || quiet_) return;
  const NumberRange r = RangeOf(c).value_or(NumberRange{0, 0, 1});
  // numbers_ holds the last value set or reported for each Ctl; text that is no number falls back
  // to it.
  int32_t& shown = numbers_[static_cast<size_t>(c)];
  wchar_t text[32] = {};
  // Text longer than 31 units is cut here.
  GetWindowTextW(edit, text, 32);
  const std::u16string typed(text, text + std::wcslen(text));
  int32_t v = CommitTyped(typed, r, shown);
  // The arrows step from a number within the range; one beyond it stops at
  // the limit, as the arrows of a box holding the limit would.
  if (steps && CheckTyped(typed, r) == Typed::Acceptable) v = std::clamp<int32_t>(v + steps, r.lo, r.hi);
  {
    const Quiet quiet(quiet_);
    // Sent inside Quiet, so any notifications the edit raises are ignored by OnCommand.
    SendMessageW(GetDlgItem(GetParent(edit), info->id + 1), UDM_SETPOS32, 0, v);
    // The edit shows the number taken (text that was none gives way to it),
    // with the caret after it while the user is still in the box.
    const std::wstring shownText = std::to_wstring(v);
    SetWindowTextW(edit, shownText.c_str());
    if (GetFocus() == edit) SendMessageW(edit, EM_SETSEL, shownText.size(), shownText.size());
  }
  // An equal value reports nothing, so leaving an unchanged box, or stepping while already at a
  // limit, is silent.
  if (v == shown) return;
  shown = v;
  Emit([c, v](auto& e) { e.ValueChanged(c, v); });
}

// Commits the box that has focus, if it is a number box, so a number still being typed counts
// before the button's event.
void Win32ConfigView::CommitFocusedNumber() {
  HWND focus = GetFocus();
  if (!focus) return;
  const ControlInfo* info = InfoOfId(GetDlgCtrlID(focus));
  // Comparing with Control(info->ctl) makes sure the focused window is the table's edit, not
  // another window sharing that identifier.
  if (info && info->kind == Kind::Number && Control(info->ctl) == focus) CommitNumber(info->ctl, 0);
}

// IsDialogMessageW gives the window its Tab, Enter and Escape handling; true means it handled the
// message, so the message must not be dispatched again.
bool Win32ConfigView::PreTranslate(MSG& msg) { return dlg_ && IsDialogMessageW(dlg_, &msg); }

void Win32ConfigView::SetValue(Ctl c, int32_t value) {
  const ControlInfo* info = InfoOf(c);
  if (!info) return;
  // The icon menu is built anew at each showing, so only the mode to check is kept.
  if (info->kind == Kind::Menu) {
    iconMode_ = value;
    return;
  }
  HWND w = Control(c);
  if (!w) return;
  const Quiet quiet(quiet_);
  switch (info->kind) {
    case Kind::Number:
      // numbers_ takes the value too, so a later commit of text that is no number falls back to
      // it, and a commit that leaves the value unchanged stays silent.
      numbers_[static_cast<size_t>(c)] = value;
      SendMessageW(GetDlgItem(GetParent(w), info->id + 1), UDM_SETPOS32, 0, value);
      break;
    case Kind::Check:
    case Kind::Radio:
      SendMessageW(w, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case Kind::Choice: {
      const int count = static_cast<int>(SendMessageW(w, CB_GETCOUNT, 0, 0));
      // An index outside the list clears the selection, for example 5 in the two-item precision
      // list.
      SendMessageW(w, CB_SETCURSEL, value >= 0 && value < count ? value : -1, 0);
      break;
    }
    default:
      break;
  }
}

void Win32ConfigView::SetText(Ctl c, const std::u16string& text) {
  if (HWND w = Control(c)) {
    const Quiet quiet(quiet_);
    SetWindowTextW(w, W(text).c_str());
  }
}

void Win32ConfigView::SetEnabled(Ctl c, bool enabled) {
  HWND w = Control(c);
  if (!w) return;
  EnableWindow(w, enabled);
  const ControlInfo* info = InfoOf(c);
  // A number's arrows and any table label grey along with the control.
  if (info && info->kind == Kind::Number) EnableWindow(GetDlgItem(GetParent(w), info->id + 1), enabled);
  if (info && info->label) EnableWindow(GetDlgItem(GetParent(w), info->label), enabled);
}

void Win32ConfigView::SetVisible(Ctl c, bool visible) {
  // Dialog controls have fixed positions, so hiding one leaves its place empty.
  if (HWND w = Control(c)) ::ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
}

void Win32ConfigView::SelectTab(int index) {
  // Out-of-range indices are ignored. TCM_SETCURSEL raises no TCN_SELCHANGE, so no TabSelected is
  // reported.
  if (index < 0 || index >= kTabCount) return;
  SendMessageW(tabs_, TCM_SETCURSEL, index, 0);
  ShowPage(index);
}

void Win32ConfigView::SetCentreGreys(int boxGrey, int arrowGrey) {
  // Repeating the same greys does nothing once a brush exists, so repeated calls cause no repaint.
  if (boxGrey == boxGrey_ && arrowGrey == arrowGrey_ && boxBrush_) return;
  boxGrey_ = boxGrey;
  arrowGrey_ = arrowGrey;
  if (boxBrush_) DeleteObject(boxBrush_);
  // OnPage returns the new brush when painting the C box; the old brush is deleted first.
  boxBrush_ = CreateSolidBrush(RGB(boxGrey, boxGrey, boxGrey));
  HWND page = pages_[kTabSurround];
  InvalidateRect(GetDlgItem(page, IDC_CW_C), nullptr, TRUE);
  // The arrows are drawn without a background of their own: the page repaints
  // behind them first.
  for (int id : {IDC_CW_ARROW_L, IDC_CW_ARROW_R}) {
    HWND arrow = GetDlgItem(page, id);
    RECT r;
    GetWindowRect(arrow, &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    RedrawWindow(page, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void Win32ConfigView::SetStatus(const std::u16string& text, const std::u16string& tip) {
  const std::wstring t = W(text), p = W(tip);
  // The text and the tip are sent only when they change, so repeated calls cause no redraw or tool
  // tip update.
  if (t != statusText_) {
    statusText_ = t;
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(statusText_.c_str()));
  }
  if (p != statusTip_ && tip_) {
    statusTip_ = p;
    TTTOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = dlg_;
    ti.uId = reinterpret_cast<UINT_PTR>(status_);
    ti.lpszText = const_cast<wchar_t*>(statusTip_.c_str());
    SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// A visible but minimised window is restored and a hidden one is shown; then topmost order and
// foreground bring it over other windows.
void Win32ConfigView::ShowWindow() {
  ::ShowWindow(dlg_, IsWindowVisible(dlg_) ? SW_SHOWNORMAL : SW_SHOW);
  SetWindowPos(dlg_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(dlg_);
}

void Win32ConfigView::HideWindow() { ::ShowWindow(dlg_, SW_HIDE); }

bool Win32ConfigView::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  return MessageBoxW(dlg_, W(text).c_str(), W(caption).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32ConfigView::ShowError(const std::u16string& text, const std::u16string& caption) {
  MessageBoxW(dlg_, W(text).c_str(), W(caption).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

std::optional<std::u16string> Win32ConfigView::PickFile(const std::u16string& title, const std::u16string& filterName,
                                                        const std::u16string& pattern,
                                                        const std::u16string& initial) {
  // "name\0pattern\0\0", and room for a long path so that the behaviour can
  // refuse it instead of the box cutting it.
  std::wstring filter = W(filterName);
  filter.push_back(L'\0');
  filter += W(pattern);
  filter.push_back(L'\0');
  // 32768 units, enough for an extended-length path and its terminating zero.
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring start = W(initial);
  // The initial path is copied in, cut to fit, with the last slot always kept zero.
  std::copy_n(start.begin(), std::min(start.size(), file.size() - 1), file.begin());
  const std::wstring caption = W(title);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dlg_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = caption.c_str();
  // OFN_NOCHANGEDIR keeps the dialog from changing the process's current directory.
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // Both cancel and failure give nullopt.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return std::u16string(file.data(), file.data() + std::wcslen(file.data()));
}

// A notification area is taken to exist when the taskbar's window class is found.
bool Win32ConfigView::HasNotificationArea() const { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

// Fills the fields shared by the one icon; flags pick which of them the shell reads. The tip is
// cut to fit its field.
bool Win32ConfigView::NotifyIcon(DWORD action, UINT flags) {
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof(nid);
  nid.hWnd = dlg_;
  nid.uID = kIconId;
  nid.uFlags = flags;
  nid.uCallbackMessage = WM_SONAVEL_ICON;
  nid.hIcon = smallIcon_;
  CopyField(nid.szTip, iconText_);
  return Shell_NotifyIconW(action, &nid) != FALSE;
}

void Win32ConfigView::SetIconVisible(bool visible) {
  iconWanted_ = visible;
  // The wish is recorded even when nothing changes, so TaskbarCreated can restore the icon; a
  // failed add leaves iconShown_ false.
  if (visible == iconShown_ || !dlg_) return;
  if (visible) iconShown_ = NotifyIcon(NIM_ADD, NIF_ICON | NIF_TIP | NIF_MESSAGE);
  else {
    NotifyIcon(NIM_DELETE, 0);
    iconShown_ = false;
  }
}

void Win32ConfigView::SetIconText(const std::u16string& text) {
  iconText_ = W(text);
  if (iconShown_) NotifyIcon(NIM_MODIFY, NIF_TIP);
}

void Win32ConfigView::ShowBalloon(const std::u16string& title, const std::u16string& text) {
  if (!iconShown_) return;
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof(nid);
  nid.hWnd = dlg_;
  nid.uID = kIconId;
  nid.uFlags = NIF_INFO;
  CopyField(nid.szInfoTitle, W(title));
  CopyField(nid.szInfo, W(text));
  nid.dwInfoFlags = NIIF_WARNING;
  nid.uTimeout = 0;  // the system's shortest time
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void Win32ConfigView::ShowIconMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, IDM_CONFIGURATION, L"Configuration");
  SetMenuDefaultItem(menu, IDM_CONFIGURATION, FALSE);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  for (int m = 0; m < kModeCount; ++m) {
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    item.fType = MFT_STRING | MFT_RADIOCHECK;
    item.fState = m == iconMode_ ? MFS_CHECKED : MFS_UNCHECKED;
    item.wID = IDM_MODE_FIRST + m;
    // The mode names are set as the item strings, which InsertMenuItemW copies into the menu.
    item.dwTypeData = const_cast<wchar_t*>(W(ModeName(m)));
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
  }
  POINT at;
  GetCursorPos(&at);
  // The menu must belong to the foreground window to close when the user
  // clicks elsewhere; the empty message after it lets it close at once.
  SetForegroundWindow(dlg_);
  // A chosen item arrives later as WM_COMMAND to dlg_, which OnCommand handles.
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, at.x, at.y, dlg_, nullptr);
  PostMessageW(dlg_, WM_NULL, 0, 0);
  // The menu is rebuilt at each showing, so its check always follows iconMode_.
  DestroyMenu(menu);
}

// The thread's other top-level windows are its boxes: the system's and the
// slaves' dialogs are ended, the menu cancelled, anything else owned by the
// window asked to close.
void Win32ConfigView::EndBoxes() {
  struct Walk {
    HWND self;
    // Returning TRUE keeps the walk going over every remaining window.
    static BOOL CALLBACK Visit(HWND w, LPARAM p) {
      const HWND self = reinterpret_cast<Walk*>(p)->self;
      if (w == self || !IsWindowVisible(w)) return TRUE;
      wchar_t cls[32] = {};
      GetClassNameW(w, cls, 32);
      // #32770 is the system dialog class and #32768 the menu class.
      if (std::wcscmp(cls, L"#32770") == 0) EndDialog(w, IDCANCEL);
      else if (std::wcscmp(cls, L"#32768") == 0) EndMenu();
      else if (GetWindow(w, GW_OWNER) == self) PostMessageW(w, WM_CLOSE, 0, 0);
      return TRUE;
    }
  } walk{dlg_};
  // EnumThreadWindows visits only the thread's top-level windows; child controls are not visited.
  EnumThreadWindows(GetCurrentThreadId(), Walk::Visit, reinterpret_cast<LPARAM>(&walk));
}

}  // namespace sn::ui::win32
