// Placing a window by its outer rectangle. The window manager adds the frame (title bar and
// borders) when it maps the window, so before the first showing the frame's size is not known:
// the window is placed with the frame it is expected to have, and placed once more when the
// frame becomes known (right after the window is mapped): the window manager adds the frame
// around a client area placed where the outer rectangle was meant to stand, on some desktops.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <functional>

class QWidget;

namespace kestrum::app {

class FramePlacement : public QObject {
 public:
  // place: where the outer rectangle's top-left goes for an outer rectangle of that size.
  FramePlacement(QWidget* window, std::function<QPoint(QSize outer)> place);

  // Places the window now (from its showEvent, before it is mapped) with expectedBorders as the
  // frame's size beyond the client area (zero when unknown), and watches for the real frame.
  void placeFirstTime(QSize expectedBorders);

  // How long after the first showing the real frame may still move the window.
  static constexpr int kFrameWaitMs = 2000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize borders() const;  // frame size less client size

  QWidget* m_window;
  std::function<QPoint(QSize)> m_place;
  QSize m_assumedBorders;
  bool m_watching = false;
  QElapsedTimer m_sinceShown;
};

}  // namespace kestrum::app
