// The GIF file list and the batch run: what "Open", "Select All", "Delete Selected",
// "Reverse Selected" and "Cancel Reverse" do, written once against a small host. The main
// window implements the host over its widgets and calls the handlers from its buttons; the
// tests implement it with a few lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reverse_gif_file.h"  // ReverseFileResult

namespace kestrum {

// Everything the list handlers and the run need of the window. Rows are addressed by position
// 0..rowCount()-1 and read live on every call; nothing of the list is copied. Paths are UTF-8.
class BatchHost {
 public:
  virtual ~BatchHost() = default;

  // Row access of the list view.
  virtual int rowCount() = 0;               // Items->Count
  virtual int SelCount() = 0;               // number of selected rows
  virtual bool Selected(int row) = 0;       // selection mark of the row at that position
  virtual std::string pathAt(int row) = 0;  // the row's SubItems[0], the "Path" column
  virtual void appendRow(const std::string& path) = 0;  // new last row, not selected
  // Removes every selected row, walking from the last row to the first, as one update.
  virtual void DeleteSelected() = 0;
  virtual void SelectAll() = 0;     // marks every row selected, first to last
  virtual void SetFocus() = 0;      // gives the list the keyboard focus
  virtual void setGridLines() = 0;  // switches the list's grid lines on

  // The open dialog ("GIF File" for *.gif, several files). The chosen paths in the dialog's
  // order, or nothing when the user cancelled.
  virtual std::optional<std::vector<std::string>> executeOpenDialog() = 0;
  // Information box: the text and one "OK" button, captioned with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // Confirmation ("Confirm", question icon, "&Yes"/"&No"): true only when answered Yes.
  virtual bool MessageDlg(const std::string& text) = 0;
  // Folder choice ("Select Directory"). True and the folder (no trailing separator except the
  // root) when confirmed; false when cancelled.
  virtual bool SelectDirectory(std::string& folder) = 0;
  // Handles every pending window message, with the handlers they trigger, then returns.
  virtual void ProcessMessages() = 0;
  // True when the path names an existing file that is not a folder; links are followed.
  virtual bool FileExists(const std::string& path) = 0;
  // Replaces the text of the file progress line (lblReverseProgressGIFTips).
  virtual void setReverseProgressGIFTips(const std::string& text) = 0;
  // Reverses one file into the folder (ReverseGIFFile), whose host reads the run's
  // CancelRequested() between frames.
  virtual ReverseFileResult reverseFile(const std::string& path, const std::string& folder) = 0;
};

// The texts the user is told.
inline constexpr const char* kPleaseSelectItem = "please select item!";
inline constexpr const char* kDeleteSelectedItem = "Delete selected item?";
inline constexpr const char* kReverseSelectedItem = "Reverse selected item?";
inline constexpr const char* kCancelReverse = "Cancel Reverse?";
inline constexpr const char* kReverseProgress = "Reverse Progress:";
inline constexpr const char* kDoesNotExist = "does not exist";
inline constexpr const char* kReverseSuccessfully = "Reverse Successfully";
inline constexpr const char* kReverseCancel = "Reverse Cancel";
inline constexpr const char* kReverseFinishedWithErrors = "Reverse finished with errors:";
// At most this many files are named in the closing box; the rest are counted.
inline constexpr int kMaxFailuresShown = 20;

// One file of a run that was not written, and why.
struct RunFailure {
  std::string path;
  std::string reason;
};

// The closing box of a run that was not cancelled: "Reverse Successfully" when nothing failed,
// else "Reverse finished with errors:" and one "path: reason" line per file (at most
// kMaxFailuresShown, then "and N more").
std::string closingBoxText(const std::vector<RunFailure>& failures);

// The list handlers and the run, with the run's state. One object lives as long as the main
// window. Every handler may be entered again from the message pump while a run is under way.
class BatchRun {
 public:
  explicit BatchRun(BatchHost& host) : m_host(host) {}
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  void OpenClick();     // "Open"
  void Button6Click();  // "Select All"
  void Button3Click();  // "Delete Selected"
  void Button4Click();  // "Reverse Selected"; ignored while a run is under way
  void Button7Click();  // "Cancel Reverse"

  // The main window was asked to close. Returns true when a run is under way: the window must
  // then stay shown until Button4Click returns, and from now on every box answers at once
  // (confirmations count as No, information boxes are not waited for, the open dialog counts
  // as cancelled). Returns false when the window may close now.
  bool closeRequested();

  // The stop request: false at start, set only by a confirmed "Cancel Reverse", cleared only
  // when "Reverse Selected" has got its folder, not reset when a run ends.
  bool CancelRequested() const { return m_cancelRequested; }
  bool running() const { return m_running; }
  bool closing() const { return m_closing; }

 private:
  void inform(const std::string& text);
  bool confirm(const std::string& text);
  void walk(const std::string& folder);
  // A selected row at this position or after it, before rowCount (and the list's end).
  bool selectedFrom(int position, int rowCount);

  BatchHost& m_host;
  bool m_cancelRequested = false;
  bool m_running = false;
  bool m_closing = false;
};

}  // namespace kestrum
