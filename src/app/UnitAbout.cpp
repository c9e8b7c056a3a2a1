// The About window's layout, texts and links.
#include "UnitAbout.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "Unit1.h"
#include "UnitCommon.h"
#include "application.h"
#include "links.h"
#include "window_placement.h"

namespace kestrum::app {

TfrmAbout* frmAbout = nullptr;

namespace {

constexpr int kClientWidthPx = 351;
constexpr int kClientHeightPx = 314;

TLabel* makeLabel(QWidget* parent, const char* name, int topPx, int heightPx, int fontHeightPx) {
  auto* label = new TLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(0, topPx, kClientWidthPx, heightPx);
  label->setFixedSize(kClientWidthPx, heightPx);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(WindowFont(fontHeightPx));
  return label;
}

// Links are drawn in the palette's link colour (a blue that reads on the dark style),
// underlined.
void makeLink(TLabel* label) {
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
  label->setPalette(palette);
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(kClientWidthPx, kClientHeightPx);
  setAttribute(Qt::WA_QuitOnClose, false);
  // A dialog's title bar has a close box and no icon. A window without an icon of its own
  // would take the application's, and a window manager shows a dialog without any icon with
  // its main window's (Openbox does): so it gets an icon that draws nothing.
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  setWindowIcon(QIcon(blank));

  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setScaledContents(false);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setGeometry(0, 0, kClientWidthPx, 142);
  Image1->setPixmap(QPixmap(QStringLiteral(":/kestrum/icons/kestrum-128.png")));

  lblProductName = makeLabel(this, "lblProductName", 142, 36, 13);
  lblVersion = makeLabel(this, "lblVersion", 178, 32, 13);
  lblCopyright = makeLabel(this, "lblCopyright", 210, 27, 11);
  lblAbout = makeLabel(this, "lblAbout", 237, 24, 11);
  lblSupport = makeLabel(this, "lblSupport", 261, 27, 11);
  lblEmail = makeLabel(this, "lblEmail", 288, 26, 11);
  makeLink(lblAbout);
  makeLink(lblSupport);
  makeLink(lblEmail);

  SetWindowFont(this, 11);

  connect(lblProductName, &TLabel::clicked, this, [this] { lblProductNameClick(); });
  connect(lblAbout, &TLabel::clicked, this, [this] { lblAboutClick(); });
  connect(lblSupport, &TLabel::clicked, this, [this] { lblSupportClick(); });
  connect(lblEmail, &TLabel::clicked, this, [this] { lblEmailClick(); });
  NoteLifecycleStep("frmAbout created");
}

TfrmAbout::~TfrmAbout() {
  NoteLifecycleStep("frmAbout destroyed");
  if (frmAbout == this)
    frmAbout = nullptr;
}

void TfrmAbout::FormShow() {
  lblProductName->setText(QStringLiteral("Kestrum"));
  lblVersion->setText(QStringLiteral("Version: " KESTRUM_VERSION));
  lblCopyright->setText(QStringLiteral("Copyright \u00A9 2026 the Kestrum authors"));
  lblAbout->setText(QStringLiteral("About: ") + QString::fromUtf8(CompanyPageUrl));
  lblSupport->setText(QStringLiteral("Support: ") + QString::fromUtf8(SupportPageUrl));
  lblEmail->setText(QString::fromUtf8(SupportMailAddress));
}

void TfrmAbout::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    if (!m_placed) {
      m_placed = true;
      placeOnMainWindow();
    }
    FormShow();
  }
  QWidget::showEvent(event);
}

// The first showing: centred on the main window's outer rectangle, then moved right or down
// into the work area of the main window's screen; by the outer rectangle of this window too,
// once the window manager's frame is known (window_placement.h). Later showings keep the last
// position.
void TfrmAbout::placeOnMainWindow() {
  if (Form1 == nullptr)
    return;
  const QRect mainFrame = Form1->frameGeometry();
  const QScreen* screen = Form1->screen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : QRect();
  auto* placement = new FramePlacement(this, [mainFrame, work](QSize outer) {
    int left = mainFrame.left() + (mainFrame.width() - outer.width()) / 2;
    int top = mainFrame.top() + (mainFrame.height() - outer.height()) / 2;
    if (work.isValid()) {
      left = std::max(left, work.left());
      top = std::max(top, work.top());
    }
    return QPoint(left, top);
  });
  // Until this window's own frame is known, expect the main window's borders.
  placement->placeFirstTime(mainFrame.size() - Form1->size());
}

void TfrmAbout::closeEvent(QCloseEvent* event) {
  event->accept();
}

void TfrmAbout::lblProductNameClick() {
  ShellOpen(ProductPageUrl);
}

void TfrmAbout::lblAboutClick() {
  ShellOpen(CompanyPageUrl);
}

void TfrmAbout::lblSupportClick() {
  ShellOpen(SupportPageUrl);
}

void TfrmAbout::lblEmailClick() {
  ShellOpen(MailLink(SupportMailAddress));
}

}  // namespace kestrum::app
