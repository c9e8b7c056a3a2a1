// TForm1, the main window: the list of GIF paths, the five buttons, the two progress lines,
// the image that opens the popup menu, and the hidden picture the reversal reads frames into.
#pragma once

#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QString>
#include <QWidget>
#include <memory>

#include "batch_run.h"
#include "controls.h"
#include "png/picture.h"
#include "reverse_gif_file.h"

namespace kestrum::app {

class FramePlacement;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Builds the controls, then runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  // Runs FormDestroy.
  ~TForm1() override;

  // The controls, named as in the window's description.
  QFrame* Panel2 = nullptr;
  TListView* ListView1 = nullptr;
  TButton* Open = nullptr;
  TButton* Button6 = nullptr;
  TButton* Button3 = nullptr;
  TButton* Button4 = nullptr;
  TButton* Button7 = nullptr;
  TImage* ImgList = nullptr;
  TLabel* lblReverseProgressGIFTips = nullptr;
  TLabel* lblReverseProgressFrameTips = nullptr;
  TImage* Image1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* OnlineHelp1 = nullptr;
  QAction* CheckForUpdate1 = nullptr;
  QAction* About1 = nullptr;

  // The open dialog's filter, "description|pattern".
  QString OpenDialog1Filter = QStringLiteral("GIF|*.gif");

  // What the reversal keeps between files: SourceImage, FrameCount and PngEncoderClsid.
  ReversalState& State() { return m_state; }
  // The picture of the hidden Image1, the carrier each frame is loaded into.
  TPicture& Image1Picture() { return m_image1Picture; }
  // The list handlers and the run, with the stop request CancelRequested.
  BatchRun& Batch() { return *m_batch; }

  // Event handlers. Virtual so that a test can see which one an event reaches.
  virtual void OpenClick();
  virtual void Button6Click();
  virtual void Button3Click();
  virtual void Button4Click();
  virtual void Button7Click();
  virtual void ImgListClick();
  virtual void OnlineHelp1Click();
  virtual void CheckForUpdate1Click();
  virtual void About1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void buildControls();
  void centreOnDesktop();

  class ListAndBoxes;
  class ReversalSurroundings;

  bool m_shownOnce = false;
  FramePlacement* m_placement = nullptr;  // owned by the window
  ReversalState m_state;
  TPicture m_image1Picture;
  std::unique_ptr<ListAndBoxes> m_listAndBoxes;
  std::unique_ptr<ReversalSurroundings> m_reversalSurroundings;
  std::unique_ptr<BatchRun> m_batch;
};

// The main window, created once at start-up.
extern TForm1* Form1;

}  // namespace kestrum::app
