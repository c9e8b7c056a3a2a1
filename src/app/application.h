// The application object and what belongs to the process as a whole: the application title,
// the error box for exceptions that leave an event handler, and the resources.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <string_view>

namespace kestrum::app {

// The title of the running executable (vcl::applicationTitle): the caption of information and
// error boxes.
QString ApplicationTitle();

// Registers the icons and the styles compiled into the program.
void InitResources();

// An exception that leaves an event handler is shown in an error box captioned with the
// application title, and the loop goes on.
class KestrumApplication : public QApplication {
 public:
  KestrumApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the error box for an exception that left an event handler.
void ShowException(const QString& message);

// Observes the steps of start-up and shutdown ("Form1 created", "SourceImage released", ...).
// Empty in the program; tests set it to check the order.
using LifecycleObserver = std::function<void(std::string_view step)>;
void SetLifecycleObserver(LifecycleObserver observer);
void NoteLifecycleStep(std::string_view step);

}  // namespace kestrum::app
