// Answering modal boxes and dialogs from the Qt tests: a timer polls for
// QApplication::activeModalWidget() and answers what it finds, the way a user would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "folder_dialog.h"
#include "vcl_dialogs.h"

namespace kestrum::test {

using ModalAnswer = std::function<void(QWidget*)>;

// Calls answer with the next modal window once it is shown, polling every ten milliseconds up
// to attemptsLeft times. The polling stops early when context is destroyed.
inline void whenModal(ModalAnswer answer, int attemptsLeft = 1000, QObject* context = qApp) {
  QTimer::singleShot(10, context, [answer = std::move(answer), attemptsLeft, context]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      answer(modal);
    } else if (attemptsLeft > 0) {
      whenModal(std::move(answer), attemptsLeft - 1, context);
    } else {
      ADD_FAILURE() << "no modal window appeared";
    }
  });
}

// Answers the modal windows that come up in turn, one answer each, and records what each was:
// "title: text" for a message box, the title for anything else. Stops when it is destroyed.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::deque<ModalAnswer> answers) : m_answers(std::move(answers)) {
    next();
  }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  std::vector<QString> seen;

 private:
  void next() {
    if (m_answers.empty()) {
      return;
    }
    whenModal(
        [this](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          seen.push_back(box != nullptr ? box->windowTitle() + QStringLiteral(": ") + box->text()
                                        : modal->windowTitle());
          ModalAnswer answer = std::move(m_answers.front());
          m_answers.pop_front();
          answer(modal);
          next();
        },
        1000, &m_context);
  }

  QObject m_context;
  std::deque<ModalAnswer> m_answers;
};

// Clicks the message box's button with this text ("&Yes", "&No", "OK").
inline ModalAnswer clickButton(const char* text) {
  return [text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "want a box, have " << modal->windowTitle().toStdString();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QLatin1String(text)) {
        button->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text;
    box->reject();
  };
}

// Picks folder in the folder dialog's tree and clicks "OK".
inline ModalAnswer chooseFolder(const std::string& folder) {
  return [folder](QWidget* modal) {
    auto* dialog = qobject_cast<vcl::FolderDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "want the folder dialog, have "
                               << modal->windowTitle().toStdString();
    if (!dialog->selectFolder(vcl::fromPath(folder)) || !dialog->okButton()->isEnabled()) {
      ADD_FAILURE() << "cannot pick " << folder;
      dialog->reject();
      return;
    }
    dialog->okButton()->click();
  };
}

// Chooses files (names in folder) in the open dialog, typed into its file name field as a user
// would. (QFileDialog::selectFile leaves that field alone while it has the keyboard focus, which
// the dialog gives it once it is shown: then nothing was chosen, the click on Open did nothing,
// and the test hung now and then.) Should the dialog stay open all the same, a failure, not a
// hang.
inline ModalAnswer chooseFiles(const std::string& folder, const std::vector<std::string>& names) {
  return [folder, names](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "want a file dialog, have " << modal->windowTitle().toStdString();
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(fileName, nullptr) << "the open dialog has no file name field";
    dialog->setDirectory(vcl::fromPath(folder));
    QString typed;
    for (const std::string& name : names) {
      typed += QLatin1Char('"') + vcl::fromPath(name) + QStringLiteral("\" ");
    }
    fileName->setText(typed.trimmed());
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the open dialog stayed open, with "
                    << dialog->selectedFiles().join(QLatin1Char('|')).toStdString();
      dialog->reject();
    }
  };
}

// After vcl::beginClosing() every modal loop returns at once; running the main loop once makes
// them work again for the tests that follow.
inline void endClosing() {
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace kestrum::test
