// Helpers for the Qt tests: answering a modal box from a timer, and finding widgets.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace kestrum::app::testing {

// What a modal box showed when it was answered.
struct SeenBox {
  QString title;
  QString text;
  QStringList buttons;
};

// Waits (up to about ten seconds) for the next modal box, records it into *seen and closes it
// with the button whose text is `answer` (the first button when empty).
inline void pollForBox(SeenBox* seen, const QString& answer, int attemptsLeft) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) {
    if (attemptsLeft > 0)
      QTimer::singleShot(10, [=] { pollForBox(seen, answer, attemptsLeft - 1); });
    return;
  }
  seen->title = box->windowTitle();
  seen->text = box->text();
  QAbstractButton* chosen = nullptr;
  for (QAbstractButton* button : box->buttons()) {
    seen->buttons << button->text();
    if (chosen == nullptr && (answer.isEmpty() || button->text() == answer))
      chosen = button;
  }
  if (chosen != nullptr)
    chosen->click();
  else
    box->reject();
}

inline void answerNextBox(SeenBox* seen, const QString& answer = QString()) {
  QTimer::singleShot(0, [=] { pollForBox(seen, answer, 1000); });
}

}  // namespace kestrum::app::testing
