/*
 * Builds the Qt settings dialog, its status strip, and the notification icon with its menu, and
 * forwards what the user does to the events object given by SetEvents. Small factories (Number,
 * Check, Radio, Choice, LinkLabel, PushButton) make the controls. Each factory records its control
 * in widgets_ or buttons_ by its Ctl or Button and connects the control's signal to Emit. The Set*
 * methods find widgets through the same tables and change them with signals blocked, so values
 * pushed in are not reported back. A 100 ms timer sends ticks, and the close box or Escape only
 * report a request while the window stays alive.
 */
#include "ui/qt/QtConfigView.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Texts.h"
#include "ui/qt/AboutDlg.h"
#include "ui/qt/Art.h"

namespace sn::ui::qt {

namespace {

// Both overloads turn the shared UTF-16 texts into a QString; the pointer overload reads up to the
// terminating zero.
QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
QString Q(const char16_t* s) { return QString::fromUtf16(s); }

// How long a balloon stays up. Qt cannot ask the desktop for its shortest time
// (0 would keep Qt's own balloon up until clicked and asks a notification
// server never to expire it), so it is the time Windows gives a balloon asked
// for with the shortest time: the system's default message duration.
constexpr int kBalloonMs = 5000;

// Makes a CSS grey by using one level for all three channels, for example 128 gives "rgb(128, 128,
// 128)".
QString Grey(int v) { return QStringLiteral("rgb(%1, %1, %1)").arg(v); }

// A numeric box that takes what was typed: a number beyond its range is let
// stand while typing and becomes the nearest limit once committed (Enter,
// leaving the box, the arrows); text that is no number gives way to the value.
class NumberBox : public QSpinBox {
 public:
  // Qt's own range and step still drive the arrows and the limits on value(); validate and
  // valueFromText below only decide how typed text is judged and read.
  explicit NumberBox(NumberRange r) : range_(r) {
    setRange(r.lo, r.hi);
    setSingleStep(r.step);
  }

  // Maps the shared verdict onto Qt's states. Intermediate lets a number beyond the range stay in
  // the box while typing, and Invalid makes Qt refuse the keystroke.
  QValidator::State validate(QString& input, int& /*pos*/) const override {
    switch (CheckTyped(input.toStdU16String(), range_)) {
      case Typed::Acceptable: return QValidator::Acceptable;
      case Typed::Intermediate: return QValidator::Intermediate;
      case Typed::Invalid: break;
    }
    return QValidator::Invalid;
  }
  // Qt calls this at commit time when the text is not Acceptable. It rewrites the text as the
  // clamped number, or as the current value when no number was typed; for example 999 in a 0..100
  // box becomes "100".
  void fixup(QString& input) const override {
    input = QString::number(CommitTyped(input.toStdU16String(), range_, value()));
  }
  // Text that is no number keeps value(), so the box never jumps to 0 on stray text.
  int valueFromText(const QString& text) const override {
    return CommitTyped(text.toStdU16String(), range_, value());
  }

 private:
  // Kept so the checks see the same limits the box was given.
  NumberRange range_;
};

// Builds a word-wrapped note for the top of a page; the caller's layout takes ownership of it.
QLabel* Note(const char16_t* text) {
  auto* l = new QLabel(Q(text));
  l->setWordWrap(true);
  return l;
}

// One labelled row: "text" and the control beside it, whose buddy it is.
void Row(QGridLayout* g, int row, const char16_t* text, QWidget* w) {
  // setBuddy ties the label to the control, and SetEnabled relies on that tie to grey the label
  // together with the control.
  auto* label = new QLabel(Q(text));
  label->setBuddy(w);
  g->addWidget(label, row, 0);
  g->addWidget(w, row, 1, Qt::AlignLeft);
}

}  // namespace

// The dialog stays above other windows and shows only a title and a close button.
QtConfigView::QtConfigView()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                           Qt::WindowStaysOnTopHint) {
  setWindowTitle(Q(kWindowTitle));
  setWindowIcon(AppIcon());
  setSizeGripEnabled(false);

  // Pages are added in a fixed order, so the index reported by TabSelected and taken by SelectTab
  // runs from Main at 0 to About at 5.
  tabs_ = new QTabWidget(this);
  tabs_->addTab(BuildMain(), QStringLiteral("Main"));
  tabs_->addTab(BuildSurround(), QStringLiteral("Surround"));
  tabs_->addTab(BuildHeadphones(), QStringLiteral("Headphones"));
  tabs_->addTab(BuildRoom(), QStringLiteral("Room"));
  tabs_->addTab(BuildSystem(), QStringLiteral("System"));
  tabs_->addTab(BuildAbout(), QStringLiteral("About"));
  // Reports tab switches; SelectTab blocks this signal, so a tab chosen from outside is not echoed
  // back.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) { Emit([i](auto& e) { e.TabSelected(i); }); });

  // Every bottom button goes through PushButton, so it lands in buttons_ and reports
  // ButtonClicked.
  auto button = [this](Button b, const QString& text) { return PushButton(b, text); };
  auto* rowButtons = new QHBoxLayout;
  rowButtons->addStretch();
  // OK is the only button made default, and PushButton turns autoDefault off for all of them, so
  // Enter goes to OK.
  QPushButton* ok = button(Button::OK, QStringLiteral("OK"));
  ok->setDefault(true);
  rowButtons->addWidget(ok);
  rowButtons->addWidget(button(Button::Cancel, QStringLiteral("Cancel")));
  rowButtons->addWidget(button(Button::Default, QStringLiteral("Default")));
  QPushButton* apply = button(Button::Apply, QStringLiteral("&Apply"));
  // Apply is also registered as a Ctl so that the Set* calls can reach it, for example to grey it.
  Register(Ctl::Apply, apply);
  rowButtons->addWidget(apply);

  auto* bar = new QStatusBar(this);
  bar->setSizeGripEnabled(false);
  // The label takes all of the strip's stretch; SetStatus sets its text and tool tip.
  status_ = new QLabel(bar);
  bar->addWidget(status_, 1);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 0);
  col->addWidget(tabs_);
  col->addLayout(rowButtons);
  col->addWidget(bar);
  // SetFixedSize holds the window at its layout's size, so the user cannot resize it.
  col->setSizeConstraint(QLayout::SetFixedSize);

  // The notification icon and its menu: "Configuration" in bold, a separator,
  // the mode list.
  tray_ = new QSystemTrayIcon(AppIcon(), this);
  tray_->setToolTip(Q(kIconInitialText));
  menu_ = new QMenu(this);
  // The bold Configuration item asks for the window to open, the same request a double-click on
  // the icon sends.
  QAction* open = menu_->addAction(QStringLiteral("Configuration"));
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);
  connect(open, &QAction::triggered, this, [this] { Emit([](auto& e) { e.IconOpenRequested(); }); });
  menu_->addSeparator();
  // The modes as a group of checkable items, not a drop-down list: the
  // notification areas that draw a program's menu themselves (through DBus)
  // show items and nothing embedded in a menu, and which kind of area draws
  // the menu cannot be told from here.
  auto* modes = new QActionGroup(menu_);
  modes->setExclusive(true);
  // modeActions_ keeps each item at its mode index so SetValue can check the right one; each
  // trigger is reported as an IconModeList change carrying that index.
  for (int m = 0; m < kModeCount; ++m) {
    QAction* a = menu_->addAction(Q(ModeName(m)));
    a->setCheckable(true);
    modes->addAction(a);
    modeActions_[static_cast<size_t>(m)] = a;
    connect(a, &QAction::triggered, this, [this, m] { Emit([m](auto& e) { e.ValueChanged(Ctl::IconModeList, m); }); });
  }
  tray_->setContextMenu(menu_);
  // Only a double-click is reported; other activations send nothing.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) Emit([](auto& e) { e.IconOpenRequested(); });
  });

  // Ticks every 100 ms for as long as the view lives; each tick is reported as TimerTick.
  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] { Emit([](auto& e) { e.TimerTick(); }); });
  timer_->start();
}

// events_ is cleared first, so nothing fired while children are torn down reaches the events
// object, and the icon is hidden so it leaves the notification area.
QtConfigView::~QtConfigView() {
  events_ = nullptr;
  if (tray_) tray_->hide();
}

// Every report passes through here. Nothing is sent before SetEvents or after destruction, and any
// exception thrown by a handler is swallowed.
void QtConfigView::Emit(const std::function<void(ConfigViewEvents&)>& f) {
  if (!events_) return;
  // Nothing may unwind through the toolkit's loop.
  try {
    f(*events_);
  } catch (...) {
  }
}

// A control with no range in the settings table gets 0..0 with step 1, so it can only hold 0.
QWidget* QtConfigView::Number(Ctl c) {
  auto* s = new NumberBox(RangeOf(c).value_or(NumberRange{0, 0, 1}));
  s->setAlignment(Qt::AlignRight);
  s->setMinimumWidth(56);
  // A typed number counts once it is committed, not digit by digit.
  s->setKeyboardTracking(false);
  Register(c, s);
  // valueChanged fires only for a committed value that differs from the old one; SetValue blocks
  // it while setting the box.
  connect(s, &QSpinBox::valueChanged, this, [this, c](int v) { Emit([c, v](auto& e) { e.ValueChanged(c, v); }); });
  return s;
}

QWidget* QtConfigView::Check(Ctl c, const QString& text) {
  auto* b = new QCheckBox(text);
  Register(c, b);
  // Reports 1 when checked and 0 when unchecked.
  connect(b, &QCheckBox::toggled, this, [this, c](bool on) { Emit([c, on](auto& e) { e.ValueChanged(c, on ? 1 : 0); }); });
  return b;
}

QWidget* QtConfigView::Radio(Ctl c, const QString& text) {
  auto* b = new QRadioButton(text);
  Register(c, b);
  // Only the button that becomes checked reports, always as 1, and its neighbour in the same group
  // box stays silent when it unchecks, so one click makes one event.
  connect(b, &QRadioButton::toggled, this, [this, c](bool on) {
    if (on) Emit([c](auto& e) { e.ValueChanged(c, 1); });
  });
  return b;
}

QComboBox* QtConfigView::Choice(Ctl c, const QStringList& items) {
  auto* b = new QComboBox;
  b->addItems(items);
  Register(c, b);
  // Reports the new index, which is -1 when nothing is selected.
  connect(b, &QComboBox::currentIndexChanged, this, [this, c](int i) { Emit([c, i](auto& e) { e.ValueChanged(c, i); }); });
  return b;
}

QLabel* QtConfigView::LinkLabel(Ctl c, Link l) {
  // The link's address is ignored: linkActivated is reported as the Link given.
  auto* a = new QLabel(QStringLiteral("<a href=\"#\">Configure</a>"));
  a->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Passing Ctl::kCount means the link has no Ctl of its own and is not registered; the headphone
  // links are made this way.
  if (c != Ctl::kCount) Register(c, a);
  connect(a, &QLabel::linkActivated, this, [this, l](const QString&) { Emit([l](auto& e) { e.LinkClicked(l); }); });
  return a;
}

QWidget* QtConfigView::BuildMain() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);

  auto* mode = new QGroupBox(QStringLiteral("Processing Mode"));
  auto* g = new QGridLayout(mode);
  QStringList names;
  // The list holds the modes in index order, so the index reported and set is the mode number.
  for (int m = 0; m < kModeCount; ++m) names << Q(ModeName(m));
  g->addWidget(new QLabel(QStringLiteral("Select:")), 0, 0);
  QComboBox* list = Choice(Ctl::ModeList, names);
  list->setMinimumWidth(260);
  g->addWidget(list, 0, 1);
  g->addWidget(LinkLabel(Ctl::LinkMain, Link::Main), 1, 1, Qt::AlignRight);
  g->setColumnStretch(1, 1);
  col->addWidget(mode);

  auto* volume = new QGroupBox(QStringLiteral("Volume"));
  auto* v = new QGridLayout(volume);
  Row(v, 0, u"Master gain (dB):", Number(Ctl::MasterGain));
  v->setColumnStretch(2, 1);
  col->addWidget(volume);
  col->addStretch();
  return page;
}

QWidget* QtConfigView::BuildSurround() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->addWidget(Note(u"Settings on this tab only affect 2 channel audio sources."));

  auto* select = new QGroupBox(QStringLiteral("Modes Selection"));
  auto* s = new QHBoxLayout(select);
  s->addWidget(new QLabel(QStringLiteral("Select:")));
  s->addWidget(Radio(Ctl::SurroundMusic, QStringLiteral("Music")));
  s->addWidget(Radio(Ctl::SurroundMovie, QStringLiteral("Movie")));
  s->addStretch();
  col->addWidget(select);

  auto* music = new QGroupBox(QStringLiteral("Music Mode"));
  auto* m = new QGridLayout(music);
  Row(m, 0, u"Surround delay (ms):", Number(Ctl::SurroundDelayMusic));
  Row(m, 1, u"Centre weight (%):", Number(Ctl::CentreWeight));

  // The centre-weight picture: L << C >> R, the C box and the arrows in greys
  // that follow the weight.
  auto box = [](const QString& text) {
    auto* l = new QLabel(text);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedSize(26, 20);
    l->setStyleSheet(QStringLiteral("background-color: black; color: white; border: 1px solid gray;"));
    return l;
  };
  auto arrow = [](const QString& text) {
    auto* l = new QLabel(text);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedSize(22, 20);
    return l;
  };
  // Only the C box and the two arrows are kept in members, so SetCentreGreys can restyle them; L
  // and R stay black.
  auto* picture = new QHBoxLayout;
  picture->setSpacing(2);
  picture->addWidget(box(QStringLiteral("L")));
  picture->addWidget(arrowLeft_ = arrow(QStringLiteral("<<")));
  picture->addWidget(centreBox_ = box(QStringLiteral("C")));
  picture->addWidget(arrowRight_ = arrow(QStringLiteral(">>")));
  picture->addWidget(box(QStringLiteral("R")));
  picture->addStretch();
  // The picture sits in the centre-weight row, to the right of its number box.
  m->addLayout(picture, 1, 2);
  m->addWidget(Check(Ctl::MusicShelf, QStringLiteral("Surround channels low-pass shelf")), 2, 0, 1, 3);
  m->setColumnStretch(3, 1);
  col->addWidget(music);

  auto* movie = new QGroupBox(QStringLiteral("Movie Mode"));
  auto* v = new QGridLayout(movie);
  Row(v, 0, u"Surround delay (ms):", Number(Ctl::SurroundDelayMovie));
  v->setColumnStretch(2, 1);
  col->addWidget(movie);
  col->addStretch();
  return page;
}

QWidget* QtConfigView::BuildHeadphones() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->addWidget(Note(u"Headphone mode needs 44.1 or 48 KHz sources, or a filter file."));

  auto* select = new QGroupBox(QStringLiteral("Modes Selection"));
  auto* s = new QHBoxLayout(select);
  s->addWidget(new QLabel(QStringLiteral("Select:")));
  s->addWidget(Radio(Ctl::HeadphonesMusic, QStringLiteral("Music")));
  s->addWidget(Radio(Ctl::HeadphonesMovie, QStringLiteral("Movie")));
  s->addStretch();
  col->addWidget(select);

  // Each headphone mode gets a group with its check box and a Configure link that has no Ctl.
  auto group = [&](const QString& title, Ctl box, const QString& text, Link l) {
    auto* g = new QGroupBox(title);
    auto* h = new QHBoxLayout(g);
    h->addWidget(Check(box, text));
    h->addStretch();
    h->addWidget(LinkLabel(Ctl::kCount, l));
    col->addWidget(g);
  };
  group(QStringLiteral("Music Mode"), Ctl::DecodeMusic,
        QStringLiteral("Decode 2 channel sources with Sonavel-SN music mode"), Link::HeadphonesMusic);
  group(QStringLiteral("Movie Mode"), Ctl::DecodeMovie,
        QStringLiteral("Decode 2 channel sources with Sonavel-SN movie mode"), Link::HeadphonesMovie);

  // The responses: a HeSuVi or FFmpeg-order WAV file or a SOFA file, or the
  // built-in ones.
  auto* filter = new QGroupBox(QStringLiteral("Filter File"));
  auto* f = new QGridLayout(filter);
  // The field is read-only: the path changes only through Choose... and Built-in, which report as
  // buttons and receive the new text through SetText.
  auto* file = new QLineEdit;
  file->setReadOnly(true);
  file->setMinimumWidth(220);
  Register(Ctl::FilterFile, file);
  f->addWidget(new QLabel(QStringLiteral("Responses:")), 0, 0);
  f->addWidget(file, 0, 1, 1, 3);
  f->addWidget(PushButton(Button::FilterChoose, QStringLiteral("Choose...")), 1, 1);
  QPushButton* builtIn = PushButton(Button::FilterBuiltIn, QStringLiteral("Built-in"));
  // Built-in is both a Button and a Ctl, so it reports clicks and can also be greyed or hidden.
  Register(Ctl::FilterBuiltIn, builtIn);
  f->addWidget(builtIn, 1, 2);
  f->setColumnStretch(3, 1);
  col->addWidget(filter);
  col->addStretch();
  return page;
}

// Each button is parented to the dialog at once. With autoDefault off, a focused button does not
// take Enter, which leaves Enter to OK.
QPushButton* QtConfigView::PushButton(Button b, const QString& text) {
  auto* p = new QPushButton(text, this);
  p->setAutoDefault(false);
  buttons_[static_cast<size_t>(b)] = p;
  connect(p, &QPushButton::clicked, this, [this, b] { Emit([b](auto& e) { e.ButtonClicked(b); }); });
  return p;
}

QWidget* QtConfigView::BuildRoom() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->addWidget(Note(u"Settings on this tab do not affect Headphone playback."));

  auto* channels = new QGroupBox(QStringLiteral("Channel Settings"));
  auto* g = new QGridLayout(channels);
  // The three tables run in the same column order, so column i+1 holds the i-th channel's heading,
  // delay and trim.
  static constexpr const char* kNames[6] = {"L", "R", "C", "Sub", "SL", "SR"};
  static constexpr Ctl kDelays[6] = {Ctl::DelayL, Ctl::DelayR, Ctl::DelayC, Ctl::DelaySub, Ctl::DelaySL, Ctl::DelaySR};
  static constexpr Ctl kTrims[6] = {Ctl::TrimL, Ctl::TrimR, Ctl::TrimC, Ctl::TrimSub, Ctl::TrimSL, Ctl::TrimSR};
  g->addWidget(new QLabel(QStringLiteral("Delay (ms):")), 1, 0);
  g->addWidget(new QLabel(QStringLiteral("Trim (dB):")), 2, 0);
  for (int i = 0; i < 6; ++i) {
    auto* head = new QLabel(QString::fromLatin1(kNames[i]));
    head->setAlignment(Qt::AlignCenter);
    g->addWidget(head, 0, i + 1);
    g->addWidget(Number(kDelays[i]), 1, i + 1);
    g->addWidget(Number(kTrims[i]), 2, i + 1);
  }
  col->addWidget(channels);

  auto* bass = new QGroupBox(QStringLiteral("Bass Management"));
  auto* b = new QGridLayout(bass);
  b->addWidget(Check(Ctl::LFERedir, QStringLiteral("Enable bass redirection")), 0, 0, 1, 3);
  // The label greys with its box: it is the box's buddy.
  auto* cutoffLabel = new QLabel(QStringLiteral("Cutoff (Hz):"));
  QWidget* cutoff = Number(Ctl::LFECutoff);
  // Without the buddy link, SetEnabled could not find this label and so could not grey it with the
  // cutoff box.
  cutoffLabel->setBuddy(cutoff);
  b->addWidget(cutoffLabel, 1, 0);
  b->addWidget(cutoff, 1, 1, Qt::AlignLeft);
  b->addWidget(Check(Ctl::LFEInvert, QStringLiteral("Invert phase")), 2, 0, 1, 3);
  b->setColumnStretch(2, 1);
  col->addWidget(bass);
  col->addStretch();
  return page;
}

QWidget* QtConfigView::BuildSystem() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);

  auto* slave = new QGroupBox(QStringLiteral("Slave Module"));
  auto* s = new QGridLayout(slave);
  auto* file = new QLineEdit;
  file->setReadOnly(true);
  file->setMinimumWidth(220);
  Register(Ctl::SlaveFile, file);
  s->addWidget(new QLabel(QStringLiteral("Filename:")), 0, 0);
  s->addWidget(file, 0, 1, 1, 3);
  auto button = [this](Button b, const QString& text) { return PushButton(b, text); };
  s->addWidget(button(Button::SlaveSelect, QStringLiteral("Select")), 1, 1);
  s->addWidget(button(Button::SlaveConfigure, QStringLiteral("Configure")), 1, 2);
  s->addWidget(button(Button::SlaveAbout, QStringLiteral("About")), 1, 3);
  s->addWidget(new QLabel(QStringLiteral("Precision:")), 2, 0);
  s->addWidget(Choice(Ctl::Precision, {QStringLiteral("16-bit"), QStringLiteral("24-bit")}), 2, 1);
  col->addWidget(slave);

  auto* ext = new QGroupBox(QStringLiteral("Extensions"));
  auto* e = new QGridLayout(ext);
  // Plain labels are registered as controls so that SetText can fill them.
  auto label = [this](Ctl c) {
    auto* l = new QLabel;
    Register(c, l);
    return l;
  };
  e->addWidget(Check(Ctl::SSE2Enable, QStringLiteral("Enable SSE/SSE2")), 0, 0);
  e->addWidget(label(Ctl::SSE2Label), 0, 1);
  e->addWidget(Check(Ctl::CUDAEnable, QStringLiteral("Enable CUDA")), 1, 0);
  e->addWidget(label(Ctl::CUDALabel), 1, 1);
  e->setColumnStretch(2, 1);
  col->addWidget(ext);

  auto* icon = new QGroupBox(QStringLiteral("Notification Icon"));
  auto* i = new QVBoxLayout(icon);
  i->addWidget(Check(Ctl::ShowIcon, QStringLiteral("Show in taskbar")));
  i->addWidget(Check(Ctl::ShowIconPlaying, QStringLiteral("Show only when playing")));
  i->addWidget(Check(Ctl::ShowDecoderInactive, QStringLiteral("Show \"Decoder Inactive\" balloon tip")));
  col->addWidget(icon);
  col->addStretch();
  return page;
}

QWidget* QtConfigView::BuildAbout() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  auto* group = new QGroupBox(QStringLiteral("About"));
  auto* g = new QVBoxLayout(group);
  // The panel's own labels are registered so the About texts arrive through SetText.
  about_ = new AboutPanel;
  Register(Ctl::AboutDescription, about_->description);
  Register(Ctl::AboutCopyright, about_->copyright);
  Register(Ctl::AboutWeb, about_->web);
  Register(Ctl::AboutBuilt, about_->built);
  g->addWidget(about_);
  col->addWidget(group);
  col->addStretch();
  return page;
}

QPushButton* QtConfigView::ButtonWidget(Button b) const { return buttons_[static_cast<size_t>(b)]; }

void QtConfigView::SetValue(Ctl c, int32_t value) {
  // The icon menu's modes are menu items rather than a widget, so they are checked here instead of
  // through widgets_.
  if (c == Ctl::IconModeList) {
    // Only `triggered` is the user's, and setChecked does not raise it; the
    // group must see the change to keep one item checked.
    for (size_t m = 0; m < modeActions_.size(); ++m) modeActions_[m]->setChecked(static_cast<int32_t>(m) == value);
    return;
  }
  QWidget* w = Widget(c);
  if (!w) return;
  // Blocks the widget's signals until the call returns, so the change is not reported as an edit.
  const QSignalBlocker quiet(w);
  // The widget's type picks how the value is applied. A spin box takes it as given, a button is
  // checked when the value is non-zero, and a list selects that index, or nothing when the index
  // is out of range; for example 2 in the two-item precision list clears the selection.
  if (auto* s = qobject_cast<QSpinBox*>(w)) s->setValue(value);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(value != 0);
  else if (auto* l = qobject_cast<QComboBox*>(w)) l->setCurrentIndex(value >= 0 && value < l->count() ? value : -1);
}

// Only labels and line edits take text; other widgets and unregistered Ctl values are left alone.
// Neither type is connected to an edit report, so no blocking is needed.
void QtConfigView::SetText(Ctl c, const std::u16string& text) {
  QWidget* w = Widget(c);
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(text));
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(text));
}

// Scans every label in the dialog on each call, so any label made the buddy of this control greys
// along with it.
void QtConfigView::SetEnabled(Ctl c, bool enabled) {
  QWidget* w = Widget(c);
  if (!w) return;
  w->setEnabled(enabled);
  // A label that names the control goes with it.
  for (QLabel* l : findChildren<QLabel*>())
    if (l->buddy() == w) l->setEnabled(enabled);
}

void QtConfigView::SetVisible(Ctl c, bool visible) {
  // Hidden but still holding its place, so the layout does not jump.
  if (QWidget* w = Widget(c)) {
    // retainSizeWhenHidden keeps the widget's space in the layout while it is hidden.
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
    w->setVisible(visible);
  }
}

void QtConfigView::SelectTab(int index) {
  // Blocked so the change is not echoed back as TabSelected.
  const QSignalBlocker quiet(tabs_);
  tabs_->setCurrentIndex(index);
}

// Restyles only the C box and the two arrows; L and R keep the black they were created with.
void QtConfigView::SetCentreGreys(int boxGrey, int arrowGrey) {
  centreBox_->setStyleSheet(QStringLiteral("background-color: %1; color: white; border: 1px solid gray;").arg(Grey(boxGrey)));
  const QString arrows = QStringLiteral("color: %1;").arg(Grey(arrowGrey));
  arrowLeft_->setStyleSheet(arrows);
  arrowRight_->setStyleSheet(arrows);
}

void QtConfigView::SetStatus(const std::u16string& text, const std::u16string& tip) {
  status_->setText(Q(text));
  status_->setToolTip(Q(tip));
}

void QtConfigView::ShowWindow() {
  // Only the first showing sizes the window and centres it on the primary screen's free area;
  // later showings leave it where it was.
  if (!placed_) {
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect r = frameGeometry();
      r.moveCenter(screen->availableGeometry().center());
      move(r.topLeft());
    }
    placed_ = true;
  }
  // raise and activateWindow bring an already shown window to the front.
  show();
  raise();
  activateWindow();
}

void QtConfigView::HideWindow() { hide(); }

// Returns the native window id as an opaque pointer.
void* QtConfigView::NativeHandle() { return reinterpret_cast<void*>(static_cast<uintptr_t>(winId())); }

bool QtConfigView::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  // No is the default answer, so pressing Enter alone answers no.
  return QMessageBox::question(this, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

void QtConfigView::ShowError(const std::u16string& text, const std::u16string& caption) {
  QMessageBox::warning(this, Q(caption), Q(text));
}

std::optional<std::u16string> QtConfigView::PickFile(const std::u16string& title, const std::u16string& filterName,
                                                     const std::u16string& /*pattern*/,
                                                     const std::u16string& initial) {
  // The pattern is not used; filterName alone is passed as Qt's filter string. An empty path means
  // the user cancelled.
  const QString path = QFileDialog::getOpenFileName(this, Q(title), Q(initial), Q(filterName));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdU16String();
}

bool QtConfigView::HasNotificationArea() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

// The icon shows only when it was asked for and a notification area exists.
void QtConfigView::SetIconVisible(bool visible) { tray_->setVisible(visible && HasNotificationArea()); }

void QtConfigView::SetIconText(const std::u16string& text) { tray_->setToolTip(Q(text)); }

void QtConfigView::ShowBalloon(const std::u16string& title, const std::u16string& text) {
  // A balloon needs a visible icon; otherwise it is dropped.
  if (tray_->isVisible()) tray_->showMessage(Q(title), Q(text), QSystemTrayIcon::Warning, kBalloonMs);
}

void QtConfigView::closeEvent(QCloseEvent* e) {
  // The window is hidden, never destroyed: ConfigDlg decides.
  e->ignore();
  Emit([](auto& ev) { ev.CloseRequested(); });
}

// Escape reports Cancel and leaves closing the window to the events object, the same as the close
// box.
void QtConfigView::reject() { Emit([](auto& e) { e.ButtonClicked(Button::Cancel); }); }

}  // namespace sn::ui::qt
