// The main window's layout, wiring and lifetime handlers.
#include "Unit1.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>

#include "UnitAbout.h"
#include "UnitCommon.h"
#include "application.h"
#include "links.h"
#include "vcl_dialogs.h"
#include "window_placement.h"

namespace kestrum::app {

// Builds the main window and connects its controls to a batch run that reverses the listed GIF
// files. The buttons' clicks go to m_batch, which reaches the rows, progress line and dialogs
// through ListAndBoxes; its reverseFile passes the form's m_state to ReverseGIFFile, which in turn
// reports frames and asks about cancelling through ReversalSurroundings. The constructor makes the
// controls first, then the two adapters, then the batch run, and FormCreate fills m_state before
// any file can be reversed. Both adapters refer back to the form, so they must not outlive it.
TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidthPx = 659;
constexpr int kClientHeightPx = 254;
constexpr int kFontHeightPx = 11;

// The buttons share one row and one size, so only the left edge varies: 24 + 105 ends at 129 and
// the next starts at 137, a gap of 8 pixels (9 between some). The parent owns the button.
TButton* makeButton(QWidget* parent, const char* name, const QString& caption, int leftPx) {
  auto* button = new TButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(leftPx, 183, 105, 25);
  return button;
}

// The line runs from 4 to 655 in a client area 659 wide, leaving 4 pixels on either side. The
// fixed size keeps a long text from changing the layout.
TLabel* makeProgressLine(QWidget* parent, const char* name, int topPx) {
  auto* label = new TLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(4, topPx, 651, 14);
  label->setFixedSize(651, 14);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The reversal's view of the window: the frame progress line, the message pump, the hidden
// picture and the stop request.
class TForm1::ReversalSurroundings : public ReversalHost {
 public:
  explicit ReversalSurroundings(TForm1& form) : m_form(form) {}

  void SetFrameTips(const std::string& caption) override {
    m_form.lblReverseProgressFrameTips->setText(QString::fromStdString(caption));
  }
  // Runs while Button4Click is still on the stack, so that a click on Button7 can be handled in
  // the middle of a run and seen by the next CancelRequested. Other handlers of the window can be
  // entered at that point too.
  void ProcessMessages() override { vcl::ProcessMessages(); }
  // The frames go through the form's own m_image1Picture, not through the Image1 control.
  TPicture& Image1Picture() override { return m_form.m_image1Picture; }
  // Looks m_batch up at each call, because this object is made before m_batch exists; it must not
  // be asked before the constructor has set it.
  bool CancelRequested() override { return m_form.m_batch->CancelRequested(); }

 private:
  TForm1& m_form;
};

// The batch run's view of the window: the rows of ListView1, the file progress line and the
// reversal of one file; the boxes and dialogs come from the dialog layer.
class TForm1::ListAndBoxes : public vcl::VclBatchHost {
 public:
  explicit ListAndBoxes(TForm1& form) : m_form(form) {}

  int rowCount() override { return m_form.ListView1->topLevelItemCount(); }
  int SelCount() override { return static_cast<int>(m_form.ListView1->selectedItems().size()); }
  // A row outside the list has no item and counts as not selected.
  bool Selected(int row) override {
    const QTreeWidgetItem* item = m_form.ListView1->topLevelItem(row);
    return item != nullptr && item->isSelected();
  }
  // The path is the text of column 1, where appendRow puts it; column 0 stays empty. A row outside
  // the list gives an empty string.
  std::string pathAt(int row) override {
    const QTreeWidgetItem* item = m_form.ListView1->topLevelItem(row);
    return item != nullptr ? vcl::toPath(item->text(1)) : std::string();
  }
  void appendRow(const std::string& path) override {
    m_form.ListView1->addTopLevelItem(new QTreeWidgetItem({QString(), vcl::fromPath(path)}));
  }
  // Goes from the last row to the first because taking a row out moves the later ones up: with
  // rows 1 and 2 selected, an upward count would remove row 1, find the old row 2 at index 1 and
  // pass it by. takeTopLevelItem hands the item over to the caller, hence the delete. Repainting
  // is held back until all are gone.
  void DeleteSelected() override {
    TListView* list = m_form.ListView1;
    list->setUpdatesEnabled(false);
    for (int row = list->topLevelItemCount() - 1; row >= 0; --row) {
      if (list->topLevelItem(row)->isSelected())
        delete list->takeTopLevelItem(row);
    }
    list->setUpdatesEnabled(true);
  }
  void SelectAll() override { m_form.ListView1->selectAll(); }
  void SetFocus() override { m_form.ListView1->setFocus(); }
  void setGridLines() override { m_form.ListView1->SetGridLines(true); }
  void setReverseProgressGIFTips(const std::string& text) override {
    m_form.lblReverseProgressGIFTips->setText(QString::fromStdString(text));
  }
  // Each file of a run uses the same m_state, with the encoder and SourceImage that FormCreate
  // prepared.
  ReverseFileResult reverseFile(const std::string& path, const std::string& folder) override {
    return ReverseGIFFile(m_form.m_state, *m_form.m_reversalSurroundings, path, folder);
  }

 protected:
  QWidget* dialogOwner() override { return &m_form; }
  QString openDialogFilter() override { return m_form.OpenDialog1Filter; }

 private:
  TForm1& m_form;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  // CustomizeWindowHint switches off the default decorations, so just the listed ones are asked
  // for; there is no maximise button, in keeping with the fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidthPx, kClientHeightPx);
  setWindowTitle(QString());
  buildControls();
  SetWindowFont(this, kFontHeightPx);
  // BatchRun is given a reference to the ListAndBoxes object, so that object has to exist first.
  m_listAndBoxes = std::make_unique<ListAndBoxes>(*this);
  m_reversalSurroundings = std::make_unique<ReversalSurroundings>(*this);
  m_batch = std::make_unique<BatchRun>(*m_listAndBoxes);
  FormCreate();
  NoteLifecycleStep("Form1 created");
}

// Releases SourceImage explicitly, ahead of the members' own destruction. GDI+ has to be running
// still, which main sees to by keeping its session until the windows are gone.
TForm1::~TForm1() {
  FormDestroy();
  NoteLifecycleStep("Form1 destroyed");
  // Clears the global pointer only when it points to this form, so destroying another instance
  // leaves it alone.
  if (Form1 == this)
    Form1 = nullptr;
}

void TForm1::buildControls() {
  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->setLineWidth(1);
  Panel2->setGeometry(0, 0, kClientWidthPx, kClientHeightPx);

  ListView1 = new TListView(Panel2);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  // From 1 to 658 in a panel 659 wide: one pixel is left on each side for the panel's frame of
  // line width 1.
  ListView1->setGeometry(1, 1, 657, 163);
  ListView1->setColumnCount(2);
  ListView1->setHeaderLabels({QString(), QStringLiteral("Path")});
  // Hides the empty first column, so that the user sees only the paths; code that reads a path
  // must still use column 1.
  ListView1->header()->resizeSection(0, 0);
  ListView1->header()->resizeSection(1, 658);

  Open = makeButton(Panel2, "Open", QStringLiteral("Open"), 24);
  Button6 = makeButton(Panel2, "Button6", QStringLiteral("Select All"), 137);
  Button3 = makeButton(Panel2, "Button3", QStringLiteral("Delete Selected"), 251);
  Button4 = makeButton(Panel2, "Button4", QStringLiteral("Reverse Selected"), 364);
  Button7 = makeButton(Panel2, "Button7", QStringLiteral("Cancel Reverse"), 478);

  ImgList = new TImage(Panel2);
  ImgList->setObjectName(QStringLiteral("ImgList"));
  ImgList->setGeometry(589, 183, 19, 19);
  ImgList->setPixmap(QPixmap(QStringLiteral(":/kestrum/icons/imglist.png")));
  // Makes Qt emit customContextMenuRequested for a right click, which the connection further down
  // needs to open the menu.
  ImgList->setContextMenuPolicy(Qt::CustomContextMenu);

  lblReverseProgressGIFTips = makeProgressLine(Panel2, "lblReverseProgressGIFTips", 216);
  lblReverseProgressFrameTips = makeProgressLine(Panel2, "lblReverseProgressFrameTips", 236);

  // For assistive technology: what each control is and does (the buttons' names are their
  // captions), and the two progress lines as status lines that a screen reader follows.
  ListView1->setAccessibleName(QStringLiteral("GIF files"));
  ListView1->setAccessibleDescription(
      QStringLiteral("The files to reverse, one path a row; select the ones to reverse"));
  const std::pair<TButton*, const char*> buttons[] = {
      {Open, "Adds GIF files to the list"},
      {Button6, "Selects every file in the list"},
      {Button3, "Removes the selected files from the list"},
      {Button4, "Writes a reversed copy of each selected file into a folder you choose"},
      {Button7, "Stops the run under way"},
  };
  for (const auto& [button, description] : buttons) {
    button->setAccessibleName(button->text());
    button->setAccessibleDescription(QString::fromUtf8(description));
  }
  ImgList->setAccessibleName(QStringLiteral("Menu"));
  ImgList->setAccessibleDescription(
      QStringLiteral("Opens the menu: Online Help, Check For Update, About"));
  MakeStatusLine(lblReverseProgressGIFTips, QStringLiteral("File progress"));
  MakeStatusLine(lblReverseProgressFrameTips, QStringLiteral("Frame progress"));

  Image1 = new TImage(Panel2);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(508, 36, 105, 105);
  // An explicit hide is needed: a child that was never hidden appears together with its parent.
  Image1->setVisible(false);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  OnlineHelp1 = PopupMenu1->addAction(QStringLiteral("Online Help"));
  OnlineHelp1->setObjectName(QStringLiteral("OnlineHelp1"));
  CheckForUpdate1 = PopupMenu1->addAction(QStringLiteral("Check For Update"));
  CheckForUpdate1->setObjectName(QStringLiteral("CheckForUpdate1"));
  About1 = PopupMenu1->addAction(QStringLiteral("About"));
  About1->setObjectName(QStringLiteral("About1"));

  // Tab order: the list, then "Delete Selected", "Open", "Select All", "Cancel Reverse",
  // "Reverse Selected" (not their left-to-right order).
  setTabOrder(ListView1, Button3);
  // Each call places its second control directly after its first, so the calls form a chain and
  // must stay in this order.
  setTabOrder(Button3, Open);
  setTabOrder(Open, Button6);
  setTabOrder(Button6, Button7);
  setTabOrder(Button7, Button4);

  // Passing the form as the context object ends the connection when the form is destroyed, so the
  // captured pointer is not used after that.
  connect(Open, &QPushButton::clicked, this, [this] { OpenClick(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  connect(ImgList, &TImage::clicked, this, [this] { ImgListClick(); });
  // The right click has no handler of the window's own: the control's context menu opens.
  connect(ImgList, &QWidget::customContextMenuRequested, this,
          [this] { PopupMenu1->popup(QCursor::pos()); });
  connect(OnlineHelp1, &QAction::triggered, this, [this] { OnlineHelp1Click(); });
  connect(CheckForUpdate1, &QAction::triggered, this, [this] { CheckForUpdate1Click(); });
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

// Has to run before the first reversal, since ReverseGIFFile receives m_state, and before the open
// dialog asks for its filter.
void TForm1::FormCreate() {
  OpenDialog1Filter = QStringLiteral("GIF File|*.gif");
  EncoderClsidForMime(u"image/png", &m_state.PngEncoderClsid);
  m_state.SourceImage = std::make_unique<GdiImage>();
}

// The title stays empty from construction until the first show.
void TForm1::FormShow() {
  setWindowTitle(QStringLiteral("Kestrum"));
}

void TForm1::FormDestroy() {
  m_state.SourceImage.reset();
  NoteLifecycleStep("SourceImage released");
}

void TForm1::showEvent(QShowEvent* event) {
  // Placement and initial focus belong to the first show only; a later one, after the user has
  // moved the window, keeps its position. FormShow runs every time.
  if (!m_shownOnce) {
    m_shownOnce = true;
    centreOnDesktop();
    ListView1->setFocus();
  }
  FormShow();
  QWidget::showEvent(event);
}

// Centred on all screens taken together, and never left of or above them: the outer rectangle,
// frame included, once the window manager's frame is known (window_placement.h).
void TForm1::centreOnDesktop() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  const QRect desktop = screen->virtualGeometry();
  if (m_placement == nullptr) {
    // Made once, with the desktop rectangle copied into the callback: a later change of screens
    // does not alter what it computes.
    m_placement = new FramePlacement(this, [desktop](QSize outer) {
      // Two 1920x1080 screens side by side give a desktop of 3840x1080, so an outer size of
      // 665x290 lands at left (3840 - 665) / 2 = 1587 and top 395. For a window larger than the
      // desktop the difference is negative, and max holds the corner at the desktop's own edge,
      // keeping the title bar reachable.
      const int left =
          std::max(desktop.left(), desktop.left() + (desktop.width() - outer.width()) / 2);
      const int top =
          std::max(desktop.top(), desktop.top() + (desktop.height() - outer.height()) / 2);
      return QPoint(left, top);
    });
  }
  m_placement->placeFirstTime(QSize());
}

// Closing asks the application to end and nothing more: the window stays shown until the
// loop has ended and the windows are destroyed. When a run is under way, it goes on to its
// end, and every box it opens from now on closes at once.
void TForm1::closeEvent(QCloseEvent* event) {
  // Accepting the event would hide the window at once.
  event->ignore();
  m_batch->closeRequested();
  vcl::beginClosing();
}

void TForm1::OpenClick() {
  m_batch->OpenClick();
}

void TForm1::Button6Click() {
  m_batch->Button6Click();
}

void TForm1::Button3Click() {
  m_batch->Button3Click();
}

void TForm1::Button4Click() {
  m_batch->Button4Click();
}

void TForm1::Button7Click() {
  m_batch->Button7Click();
}

// A left click opens the same menu as a right click. popup returns immediately, and the chosen
// entry arrives later through its triggered signal.
void TForm1::ImgListClick() {
  PopupMenu1->popup(QCursor::pos());
}

void TForm1::OnlineHelp1Click() {
  ShellOpen(UserGuideUrl);
}

void TForm1::CheckForUpdate1Click() {
  ShellOpen(ProductPageUrl);
}

// Does nothing while there is no About window.
void TForm1::About1Click() {
  if (frmAbout == nullptr)
    return;
  frmAbout->show();
  // show has no effect on a window that is already visible, so these two calls bring one that lies
  // behind others to the front and give it the focus.
  frmAbout->raise();
  frmAbout->activateWindow();
}

}  // namespace kestrum::app
