// Placing a window by its outer rectangle, again once the window manager's frame is known.
#include "window_placement.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kestrum::app {

FramePlacement::FramePlacement(QWidget* window, std::function<QPoint(QSize outer)> place)
    : QObject(window), m_window(window), m_place(std::move(place)) {}

QSize FramePlacement::borders() const {
  return m_window->frameGeometry().size() - m_window->size();
}

void FramePlacement::placeFirstTime(QSize expectedBorders) {
  // Known already when the window was shown before (or the platform draws no frame).
  const QSize known = borders();
  m_assumedBorders = known.isEmpty() ? expectedBorders : known;
  m_window->move(m_place(m_window->size() + m_assumedBorders));
  if (!m_watching) {
    m_watching = true;
    m_sinceShown.start();
    m_window->installEventFilter(this);
  }
}

bool FramePlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window || !m_watching)
    return false;
  const QEvent::Type type = event->type();
  // A window's first paint follows its mapping; a move or resize by the window manager may
  // come before or after it.
  if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint)
    return false;
  if (m_sinceShown.elapsed() > kFrameWaitMs) {
    m_watching = false;
    m_window->removeEventFilter(this);
    return false;
  }
  // Only a mapped window stands where the window manager put it, in the frame it was given.
  const QWindow* handle = m_window->windowHandle();
  const QSize frame = borders();
  if (handle == nullptr || !handle->isExposed() || frame.isEmpty())
    return false;
  // The frame is known now: put the outer rectangle where it belongs. Before the window was
  // mapped, a move could only place its client area (the frame had no size yet), so the frame
  // may stand off by its title bar even where the frame came out as assumed.
  m_watching = false;
  m_window->removeEventFilter(this);
  const QPoint wanted = m_place(m_window->size() + frame);
  if (m_window->frameGeometry().topLeft() != wanted)
    m_window->move(wanted);
  return false;
}

}  // namespace kestrum::app
