// Small widgets standing in for the framework's controls: a label and an image that report
// clicks, and the report-style list view with optional grid lines that shows its selection
// only while it has the keyboard focus.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace kestrum::app {

// The windows' face at the given character height in pixels at 96 dpi (8 point: 11, 10 point:
// 13). The face is picked once for both windows: Tahoma where it is installed, else the first
// installed face of its narrow measure whose metrics fit the layout (captions fit their buttons,
// lines fit their labels), else the desktop's face, drawn narrower until they fit.
QFont WindowFont(int heightPx);

// Gives a window and each of its controls WindowFont(heightPx); controls that were given a font
// of their own keep it, and windows it owns (menus, other windows) are left alone. Called once
// the controls exist. Under a style sheet, Qt does not pass a window's font on to its controls
// (they would fall back to the application's font), so each one gets it set.
void SetWindowFont(QWidget* window, int heightPx);

// A push button that Enter presses while it has the keyboard focus, as Space does, the way the
// buttons of the platform the window comes from behave. It does not become a default button:
// Enter elsewhere in the window presses nothing.
class TButton : public QPushButton {
  Q_OBJECT
 public:
  TButton(const QString& caption, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool m_pressed = false;
};

// An image control: a label showing a picture, stretched to the control.
class TImage : public TLabel {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent);
};

// Makes a label a status line for assistive technology: the role of a status, named by the text
// it shows (so that a screen reader follows each new text), and described by `description`.
// Must be called before the label is first seen by assistive technology; the label must keep
// no accessible name of its own.
void MakeStatusLine(QLabel* label, const QString& description);

class TListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TListView(QWidget* parent);
  bool GridLines() const { return m_gridLines; }
  void SetGridLines(bool on);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool m_gridLines = false;
};

}  // namespace kestrum::app
