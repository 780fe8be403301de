// Driving the module's Windows settings window from another thread of the
// same process, as its controls would be clicked: a control set with a message
// does not notify its parent the way a click does, so after TCM_SETCURSEL and
// CB_SETCURSEL the parent is sent the notification the click would have sent.
// Shared by the Windows UI tests and the screenshot program.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "ui/win32/Resource.h"

namespace sn::test {

// The control `id` anywhere below `top` (the pages are nested dialogs); null
// when there is none.
inline HWND FindItem(HWND top, int id) {
  struct Search {
    int id;
    HWND found;
  } s{id, nullptr};
  EnumChildWindows(
      top,
      [](HWND w, LPARAM p) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (GetDlgCtrlID(w) != s->id) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

inline void SelectTab(HWND dlg, int index) {
  HWND tabs = FindItem(dlg, IDC_TABS);
  SendMessageW(tabs, TCM_SETCURSEL, index, 0);
  NMHDR n{tabs, IDC_TABS, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(dlg, WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&n));
}

inline void Choose(HWND dlg, int id, int index) {
  HWND list = FindItem(dlg, id);
  SendMessageW(list, CB_SETCURSEL, index, 0);
  SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

// The keyboard focus of the thread that owns `w`.
inline HWND FocusOf(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) ? info.hwndFocus : nullptr;
}

// Types `text` into the numeric box `id` as a user does: a click into its edit
// (which takes the focus), everything in it selected, then one character
// message per key, as the keyboard sends them. Nothing is committed yet.
inline void TypeInto(HWND dlg, int id, const wchar_t* text) {
  HWND edit = FindItem(dlg, id);
  SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(edit, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  SendMessageW(edit, EM_SETSEL, 0, -1);
  for (; *text; ++text) SendMessageW(edit, WM_CHAR, *text, 1);
}

// Tab pressed in the box `id`: the window's keyboard interface (on its own
// thread, from the posted keys) moves the focus on, and the box is left.
// Waits up to 5 s for the focus to move; false when it did not.
inline bool LeaveByTab(HWND dlg, int id) {
  HWND edit = FindItem(dlg, id);
  PostMessageW(edit, WM_KEYDOWN, VK_TAB, 0x000F0001);
  PostMessageW(edit, WM_KEYUP, VK_TAB, 0xC00F0001);
  for (int i = 0; i < 500; ++i) {
    if (FocusOf(edit) != edit) {
      SendMessageW(dlg, WM_NULL, 0, 0);
      return true;
    }
    Sleep(10);
  }
  return false;
}

// A number typed into the box `id` and the box left with Tab, as a user sets it.
inline bool SetNumber(HWND dlg, int id, int value) {
  TypeInto(dlg, id, std::to_wstring(value).c_str());
  return LeaveByTab(dlg, id);
}

}  // namespace sn::test
