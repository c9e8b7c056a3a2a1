// Helpers for the Qt tests: answering a modal box from a timer, and how a label shows its text.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace kestrum::app::testing {

// What a modal box showed when it was answered.
struct SeenBox {
  QString title;
  QString text;
  QStringList buttons;
  bool textAsWritten = false;  // the text is shown as written, not read as markup
};

inline ::testing::AssertionResult showsTextAsWritten(QLabel* label);

// The label of a message box that holds its text.
inline QLabel* messageLabel(QMessageBox* box) {
  return box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
}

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
  QLabel* label = messageLabel(box);
  seen->textAsWritten = label != nullptr && showsTextAsWritten(label);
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

// Whether the label shows its text exactly as written: the pixels it paints equal its ground
// with the text drawn on it as plain text (every character, blanks kept, no markup), with the
// label's own font, colours, alignment and wrapping.
inline ::testing::AssertionResult showsTextAsWritten(QLabel* label) {
  const QString text = label->text();
  label->setText(QString());
  QImage want = label->grab().toImage();
  label->setText(text);
  const QImage have = label->grab().toImage();
  {
    QPainter painter(&want);
    painter.setFont(label->font());
    int flags = static_cast<int>(label->alignment()) | Qt::TextForceLeftToRight;
    if (label->wordWrap())
      flags |= Qt::TextWordWrap;
    label->style()->drawItemText(&painter, label->contentsRect(), flags, label->palette(),
                                 label->isEnabled(), text, label->foregroundRole());
  }
  if (have == want)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << label->objectName().toStdString() << " does not show \""
                                       << text.toStdString() << "\" as written";
}

}  // namespace kestrum::app::testing
