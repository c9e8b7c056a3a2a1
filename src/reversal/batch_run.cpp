// The list handlers and the batch run over a BatchHost.
#include "batch_run.h"

#include <string>
#include <utility>

namespace kestrum {

namespace {

// Clears the running mark however the run's handler is left.
class RunningMark {
 public:
  explicit RunningMark(bool& running) : m_running(running) { m_running = true; }
  ~RunningMark() { m_running = false; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  bool& m_running;
};

}  // namespace

std::string closingBoxText(const std::vector<RunFailure>& failures) {
  if (failures.empty()) {
    return kReverseSuccessfully;
  }
  std::string text = kReverseFinishedWithErrors;
  const size_t shown = failures.size() < static_cast<size_t>(kMaxFailuresShown)
                           ? failures.size()
                           : static_cast<size_t>(kMaxFailuresShown);
  for (size_t i = 0; i < shown; ++i) {
    text += '\n';
    text += failures[i].path;
    text += ": ";
    text += failures[i].reason;
  }
  if (failures.size() > shown) {
    text += "\nand " + std::to_string(failures.size() - shown) + " more";
  }
  return text;
}

// Once the window is closing, every box answers at once without being shown: a confirmation
// counts as No and an information box is not waited for.
void BatchRun::inform(const std::string& text) {
  if (!m_closing) {
    m_host.ShowMessage(text);
  }
}

bool BatchRun::confirm(const std::string& text) {
  return !m_closing && m_host.MessageDlg(text);
}

void BatchRun::OpenClick() {
  if (m_closing) {
    return;
  }
  std::optional<std::vector<std::string>> files = m_host.executeOpenDialog();
  if (!files) {
    return;
  }
  m_host.setGridLines();
  for (const std::string& path : *files) {
    m_host.appendRow(path);
  }
}

void BatchRun::Button6Click() {
  m_host.SelectAll();
  m_host.SetFocus();
}

void BatchRun::Button3Click() {
  if (m_host.SelCount() <= 0) {
    inform(kPleaseSelectItem);
    return;
  }
  if (!confirm(kDeleteSelectedItem)) {
    return;
  }
  m_host.DeleteSelected();
}

void BatchRun::Button7Click() {
  if (confirm(kCancelReverse)) {
    m_cancelRequested = true;
  }
}

bool BatchRun::closeRequested() {
  if (!m_running) {
    return false;
  }
  m_closing = true;
  return true;
}

void BatchRun::Button4Click() {
  // One run at a time: the reversal keeps per-file state that a nested run would replace.
  if (m_running) {
    return;
  }
  RunningMark mark(m_running);
  if (m_host.SelCount() <= 0) {
    inform(kPleaseSelectItem);
    return;
  }
  if (!confirm(kReverseSelectedItem)) {
    return;
  }
  std::string folder;
  if (!m_host.SelectDirectory(folder) || folder.empty()) {
    return;
  }
  m_cancelRequested = false;
  walk(folder);
}

bool BatchRun::selectedFrom(int position, int rowCount) {
  for (int row = position; row < rowCount && row < m_host.rowCount(); ++row) {
    if (m_host.Selected(row)) {
      return true;
    }
  }
  return false;
}

void BatchRun::walk(const std::string& folder) {
  const int total = m_host.SelCount();
  const int rowCount = m_host.rowCount();
  int runningNumber = 1;
  std::vector<RunFailure> failures;
  bool abandoned = false;
  for (int position = 0; position < rowCount; ++position) {
    // Rows deleted during the run shorten the list under us: the walk ends at its current end.
    if (position >= m_host.rowCount()) {
      break;
    }
    // A cancel ends the run as cancelled exactly when it leaves a selected file unwritten: here
    // any selected row from this one on that the walk would visit. One that came too late to stop
    // anything (during the last selected file's last frame, say, with only unselected rows after
    // it) leaves the run the closing box it earned.
    if (m_cancelRequested) {
      if (abandoned || selectedFrom(position, rowCount)) {
        inform(kReverseCancel);
        return;
      }
      break;
    }
    m_host.ProcessMessages();
    if (position >= m_host.rowCount()) {
      break;
    }
    if (!m_host.Selected(position)) {
      continue;
    }
    std::string path = m_host.pathAt(position);
    if (!m_host.FileExists(path)) {
      m_host.setReverseProgressGIFTips(path + kDoesNotExist);
      failures.push_back({std::move(path), kDoesNotExist});
      continue;
    }
    m_host.setReverseProgressGIFTips(kReverseProgress + std::to_string(runningNumber) + "/" +
                                     std::to_string(total) + "   " + path);
    ++runningNumber;
    ReverseFileResult result = m_host.reverseFile(path, folder);
    abandoned = abandoned || result.abandoned;
    if (!result.ok) {
      std::string& reason = result.error.message;
      failures.push_back(
          {std::move(path), reason.empty() ? "could not be reversed" : std::move(reason)});
    }
  }
  // A cancel that stopped the last visited file has no further pass to notice it; it still ends
  // the run as cancelled.
  inform(abandoned ? std::string(kReverseCancel) : closingBoxText(failures));
}

}  // namespace kestrum
