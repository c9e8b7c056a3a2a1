// TfrmAbout, the About window: the icon, the product name, the version, a copyright line and
// three links. Modeless; closing it only hides it.
#pragma once

#include <QWidget>

#include "controls.h"

namespace kestrum::app {

class TfrmAbout : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);
  ~TfrmAbout() override;

  TImage* Image1 = nullptr;
  TLabel* lblProductName = nullptr;
  TLabel* lblVersion = nullptr;
  TLabel* lblCopyright = nullptr;
  TLabel* lblAbout = nullptr;
  TLabel* lblSupport = nullptr;
  TLabel* lblEmail = nullptr;

  void lblProductNameClick();
  void lblAboutClick();
  void lblSupportClick();
  void lblEmailClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void placeOnMainWindow();

  bool m_placed = false;
};

// The About window, created hidden at start-up.
extern TfrmAbout* frmAbout;

}  // namespace kestrum::app
