// The list handlers and the batch run, driven through a fake window that records every box,
// progress text, pump and reversal in one event log.
#include "batch_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrum {
namespace {

using Log = std::vector<std::string>;

// A row's number is its position in the vector, so erasing one renumbers those after it, as in the
// real list the run has to cope with.
struct Row {
  std::string path;
  bool selected = false;
};

class FakeWindow : public BatchHost {
 public:
  FakeWindow() : run(*this) {}

  // BatchHost
  int rowCount() override { return static_cast<int>(rows.size()); }
  // Counted afresh on each call, so a selection changed by a hook in the middle of a run shows up
  // in the next answer.
  int SelCount() override {
    int n = 0;
    for (const Row& row : rows) {
      n += row.selected ? 1 : 0;
    }
    return n;
  }
  // Goes through at(), as pathAt() does, so a stale row number becomes a test failure instead of a
  // read outside the vector.
  bool Selected(int row) override { return at(row).selected; }
  std::string pathAt(int row) override { return at(row).path; }
  void appendRow(const std::string& path) override { rows.push_back({path, false}); }
  void DeleteSelected() override {
    log.push_back("delete");
    // Walks from the last row to the first, so an erase shifts only rows already looked at. With
    // rows 0 to 4 and 1 and 3 selected, it erases 3, then 1, and leaves 0, 2 and 4. The index is
    // tested before it is decremented, so the unsigned value ends the loop at 0 and an empty list
    // skips it.
    for (size_t i = rows.size(); i-- > 0;) {
      if (rows[i].selected) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  void SelectAll() override {
    log.push_back("select all");
    for (Row& row : rows) {
      row.selected = true;
    }
  }
  void SetFocus() override { log.push_back("focus"); }
  void setGridLines() override { gridLines = true; }
  std::optional<std::vector<std::string>> executeOpenDialog() override {
    log.push_back("open dialog");
    return openAnswer;
  }
  void ShowMessage(const std::string& text) override { log.push_back("info: " + text); }
  bool MessageDlg(const std::string& text) override {
    log.push_back("confirm: " + text);
    if (onConfirm) {
      onConfirm(text);
    }
    // With no answer queued a box is answered Yes. Queued answers are used up from the front, one
    // per box, so a test that queues a single No affects only the next box.
    bool yes = true;
    if (!confirmAnswers.empty()) {
      yes = confirmAnswers.front();
      confirmAnswers.pop_front();
    }
    return yes;
  }
  // No value in folderAnswer stands for a cancelled dialog and leaves the folder argument
  // untouched. An empty string is a different case: the dialog is confirmed, but with an empty
  // folder.
  bool SelectDirectory(std::string& folder) override {
    log.push_back("folder dialog");
    if (!folderAnswer) {
      return false;
    }
    folder = *folderAnswer;
    return true;
  }
  void ProcessMessages() override {
    log.push_back("pump");
    if (onPump) {
      // The hook gets the number of the pump counted from 0, since the counter goes up only
      // afterwards. The count carries on into a second run unless the test resets it.
      onPump(pumps);
    }
    ++pumps;
  }
  bool FileExists(const std::string& path) override { return missing.count(path) == 0; }
  void setReverseProgressGIFTips(const std::string& text) override {
    log.push_back("tips: " + text);
  }
  ReverseFileResult reverseFile(const std::string& path, const std::string& folder) override {
    // Logged before any hook can cancel or fail the file, so an abandoned file still has its
    // "reverse" entry. Only the written list tells whether the file was finished.
    log.push_back("reverse " + path + " -> " + folder);
    // During the file's frames: a stop request set by now abandons it at its next frame pass,
    // as the reversal does; that is no failure.
    if (onReverse) {
      onReverse(path);
    }
    if (run.CancelRequested()) {
      return {true, {}, true};
    }
    // The pump of the last frame: no frame pass is left to notice a cancel confirmed here.
    if (onLastFramePump) {
      onLastFramePump(path);
    }
    // Looked up after the stop test, so a file that is both cancelled during its frames and listed
    // in failures comes back as abandoned, not as failed.
    auto failure = failures.find(path);
    if (failure != failures.end()) {
      return {false, {ErrorCode::NotAGif, failure->second}};
    }
    written.push_back(path);
    return {};
  }

  // Test helpers.
  void add(const std::string& path, bool selected) { rows.push_back({path, selected}); }
  // Hands over the entries so far and leaves the log empty, so a later check sees only what
  // happened after this call. The written list is not reset.
  Log take() {
    Log out;
    out.swap(log);
    return out;
  }
  // A click on "Cancel Reverse" answered Yes, as the pump would deliver it.
  void clickCancelYes() {
    // Put at the front so that this click's own box takes the Yes, ahead of answers a test has
    // queued for later boxes.
    confirmAnswers.push_front(true);
    run.Button7Click();
  }

  Row& at(int row) {
    // Addressing a row past the live end is the fault the run must never commit.
    EXPECT_GE(row, 0);
    EXPECT_LT(row, rowCount()) << "row " << row << " addressed past the end";
    // EXPECT records a failure but does not leave the function, so a bad row number still needs
    // something to refer to: this shared row, with no path and not selected.
    static Row none;
    return row >= 0 && row < rowCount() ? rows[static_cast<size_t>(row)] : none;
  }

  std::vector<Row> rows;
  std::set<std::string> missing;
  std::map<std::string, std::string> failures;
  std::deque<bool> confirmAnswers;
  std::optional<std::string> folderAnswer = std::string("/out");
  // No value stands for a cancelled dialog; an empty list stands for one confirmed without a file.
  std::optional<std::vector<std::string>> openAnswer;
  std::function<void(int)> onPump;
  std::function<void(const std::string&)> onReverse;
  std::function<void(const std::string&)> onLastFramePump;
  std::function<void(const std::string&)> onConfirm;
  Log log;
  // Paths reversed to the end, in order and with repeats. It grows over all runs of one window, so
  // a test with two runs sees the files of both.
  Log written;
  int pumps = 0;
  bool gridLines = false;
  // Declared last, so the rows, answers and log it reaches through this window are built before it
  // and destroyed after it.
  BatchRun run;
};

// The two entries logged by each start that is confirmed and gets as far as the folder dialog.
const char* const kStart[] = {"confirm: Reverse selected item?", "folder dialog"};

// Puts the entries of a confirmed start before the expected rest. An empty list gives just those
// two, which is what a cancelled folder dialog leaves.
Log started(std::initializer_list<std::string> rest) {
  Log out(std::begin(kStart), std::end(kStart));
  out.insert(out.end(), rest);
  return out;
}

// The log must hold the message alone: with nothing selected, neither the confirmation nor the
// folder dialog may appear.
TEST(BatchRunTest, NothingSelectedAsksForASelection) {
  for (bool emptyList : {true, false}) {
    SCOPED_TRACE(emptyList ? "empty list" : "rows, none selected");
    FakeWindow w;
    if (!emptyList) {
      w.add("/a.gif", false);
    }
    w.run.Button4Click();
    EXPECT_EQ(w.take(), Log{"info: please select item!"});
    EXPECT_FALSE(w.run.running());
  }
}

TEST(BatchRunTest, DismissedStartEndsSilentlyAndKeepsTheStopRequest) {
  struct Case {
    const char* name;
    bool confirmYes;
    std::optional<std::string> folder;
    Log want;
  };
  // An empty folder must end the start just as a cancelled dialog does, with no message and no
  // pump.
  const Case cases[] = {
      {"answered No", false, "/out", {"confirm: Reverse selected item?"}},
      {"folder cancelled", true, std::nullopt, started({})},
      {"empty folder", true, "", started({})},
  };
  for (const Case& c : cases) {
    for (bool cancelBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cancelBefore ? ", cancel set before" : ""));
      FakeWindow w;
      w.add("/a.gif", true);
      if (cancelBefore) {
        w.clickCancelYes();
        // Drops the entry of the cancel box, so the comparison below covers the start alone.
        w.take();
      }
      w.confirmAnswers = {c.confirmYes};
      w.folderAnswer = c.folder;
      w.run.Button4Click();
      EXPECT_EQ(w.take(), c.want);
      // Giving up a start must leave the stop request as it was, set or not; it is cleared only
      // once a folder has been chosen, as the next test shows.
      EXPECT_EQ(w.run.CancelRequested(), cancelBefore);
      EXPECT_TRUE(w.written.empty());
    }
  }
}

TEST(BatchRunTest, CancelWithNoRunIsClearedByTheNextRunAfterItsFolder) {
  FakeWindow w;
  w.add("/a.gif", true);
  // Answers the first click only. The second finds the queue empty and gets the default Yes.
  w.confirmAnswers = {false};
  w.run.Button7Click();
  EXPECT_FALSE(w.run.CancelRequested()) << "Cancel answered No sets nothing";
  w.run.Button7Click();
  EXPECT_TRUE(w.run.CancelRequested());
  EXPECT_EQ(w.take(), (Log{"confirm: Cancel Reverse?", "confirm: Cancel Reverse?"}));

  w.run.Button4Click();
  EXPECT_EQ(w.take(), started({"pump", "tips: Reverse Progress:1/1   /a.gif",
                               "reverse /a.gif -> /out", "info: Reverse Successfully"}));
  EXPECT_EQ(w.written, Log{"/a.gif"});
  EXPECT_FALSE(w.run.CancelRequested());
}

TEST(BatchRunTest, AllSelectedMissingReportsEachInTurn) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.missing = {"/a.gif", "/b.gif"};
  w.run.Button4Click();
  // A missing file still costs its pump and its tip but is not handed to reverseFile, so no
  // "reverse" entry appears. The tip joins path and text directly, while the closing box puts a
  // colon and a space between them.
  EXPECT_EQ(w.take(),
            started({"pump", "tips: /a.gifdoes not exist", "pump", "tips: /b.gifdoes not exist",
                     "info: Reverse finished with errors:\n"
                     "/a.gif: does not exist\n/b.gif: does not exist"}));
  EXPECT_TRUE(w.written.empty());
}

// The total is the number of selected rows, missing ones included, but only files handed over are
// numbered: with /b.gif missing, /c.gif shows as 2/3, not 3/3.
TEST(BatchRunTest, MissingFileDoesNotAdvanceTheRunningNumber) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.add("/c.gif", true);
  w.missing = {"/b.gif"};
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "tips: Reverse Progress:1/3   /a.gif", "reverse /a.gif -> /out",
                     "pump", "tips: /b.gifdoes not exist", "pump",
                     "tips: Reverse Progress:2/3   /c.gif", "reverse /c.gif -> /out",
                     "info: Reverse finished with errors:\n/b.gif: does not exist"}));
  EXPECT_EQ(w.written, (Log{"/a.gif", "/c.gif"}));
}

TEST(BatchRunTest, UnselectedRowsCostOneStopTestAndOnePumpEach) {
  FakeWindow w;
  w.add("/a.gif", false);
  w.add("/b.gif", true);
  w.add("/c.gif", false);
  w.add("/d.gif", false);
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "pump", "tips: Reverse Progress:1/1   /b.gif",
                     "reverse /b.gif -> /out", "pump", "pump", "info: Reverse Successfully"}));

  // A cancel during the pump of an unselected row is noticed by the very next pass, before it
  // pumps again: the stop test comes first in every pass.
  w.pumps = 0;
  w.onPump = [&](int pump) {
    if (pump == 0) {
      w.clickCancelYes();
    }
  };
  w.run.Button4Click();
  EXPECT_EQ(w.take(), started({"pump", "confirm: Cancel Reverse?", "info: Reverse Cancel"}));
  // This is still the first run's file; the second run ended before it reached /b.gif.
  EXPECT_EQ(w.written, Log{"/b.gif"});
}

TEST(BatchRunTest, CancelDuringAFileEndsTheRunAtTheNextPass) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.add("/c.gif", true);
  w.onReverse = [&](const std::string& path) {
    if (path == "/b.gif") {
      w.clickCancelYes();
    }
  };
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "tips: Reverse Progress:1/3   /a.gif", "reverse /a.gif -> /out",
                     "pump", "tips: Reverse Progress:2/3   /b.gif", "reverse /b.gif -> /out",
                     "confirm: Cancel Reverse?", "info: Reverse Cancel"}));
  // /b.gif was handed over and logged, but its stop request came during its frames, so it was
  // abandoned and /c.gif was not pumped at all.
  EXPECT_EQ(w.written, Log{"/a.gif"});
  EXPECT_TRUE(w.run.CancelRequested()) << "the stop request outlives the run";
}

// The stop test comes before the pump in a pass, so a cancel confirmed in the pump is too late for
// that row: its tip is shown and it is handed over. The reversal then abandons it, and the next
// pass ends the run before /b.gif.
TEST(BatchRunTest, CancelDuringTheRowPumpStillHandsThatRowOver) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.onPump = [&](int pump) {
    if (pump == 0) {
      w.clickCancelYes();
    }
  };
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "confirm: Cancel Reverse?", "tips: Reverse Progress:1/2   /a.gif",
                     "reverse /a.gif -> /out", "info: Reverse Cancel"}));
  EXPECT_TRUE(w.written.empty());
}

TEST(BatchRunTest, ACancelEndsAsCancelledExactlyWhenItLeftASelectedFileUnwritten) {
  // Whether the run says "Reverse Cancel" depends on whether the cancel left a selected file
  // unwritten: the one it stopped, or a selected row still to come; not on whether a further
  // row pass happens to see it.
  enum class When { LastFilesFrames, LastRowsPump, LastFramesPump, TrailingUnselectedRow };
  enum Trailing { kNone, kUnselected, kSelected };  // a row /c.gif after /b.gif
  struct Case {
    const char* name;
    When when;
    Trailing trailing;
    bool failedBefore;  // /a.gif fails
    std::string wantBox;
    Log wantWritten;
  };
  const Case cases[] = {
      {"during the last file's frames: abandoned",
       When::LastFilesFrames,
       kNone,
       false,
       "info: Reverse Cancel",
       {"/a.gif"}},
      {"during the last row's pump: handed over, then abandoned",
       When::LastRowsPump,
       kNone,
       false,
       "info: Reverse Cancel",
       {"/a.gif"}},
      {"during the last frame's pump: written",
       When::LastFramesPump,
       kNone,
       false,
       "info: Reverse Successfully",
       {"/a.gif", "/b.gif"}},
      {"during the last frame's pump, an unselected row after it: written, the pass that sees "
       "it leaves nothing selected unwritten",
       When::LastFramesPump,
       kUnselected,
       false,
       "info: Reverse Successfully",
       {"/a.gif", "/b.gif"}},
      {"during the last frame's pump, a selected row after it: that row is left unwritten",
       When::LastFramesPump,
       kSelected,
       false,
       "info: Reverse Cancel",
       {"/a.gif", "/b.gif"}},
      {"during a file's frames, an unselected row after it: abandoned",
       When::LastFilesFrames,
       kUnselected,
       false,
       "info: Reverse Cancel",
       {"/a.gif"}},
      {"during a trailing unselected row: all written",
       When::TrailingUnselectedRow,
       kUnselected,
       false,
       "info: Reverse Successfully",
       {"/a.gif", "/b.gif"}},
      {"during the last frame's pump, after a failure",
       When::LastFramesPump,
       kNone,
       true,
       "info: Reverse finished with errors:\n/a.gif: broken",
       {"/b.gif"}},
  };
  // The expected box follows from what the cancel itself left undone. In the last case /a.gif
  // failed by itself and /b.gif was written before the request mattered, so the error list is
  // shown instead of "Reverse Cancel".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow w;
    w.add("/a.gif", true);
    w.add("/b.gif", true);
    if (c.trailing != kNone) {
      w.add("/c.gif", c.trailing == kSelected);
    }
    if (c.failedBefore) {
      w.failures = {{"/a.gif", "broken"}};
    }
    auto onB = [&](const std::string& path) {
      // The hooks fire for /a.gif too; the cancel must wait for the second file.
      if (path == "/b.gif") {
        w.clickCancelYes();
      }
    };
    switch (c.when) {
      case When::LastFilesFrames:
        w.onReverse = onB;
        break;
      case When::LastFramesPump:
        w.onLastFramePump = onB;
        break;
      case When::LastRowsPump:
      case When::TrailingUnselectedRow:
        w.onPump = [&](int pump) {
          // Each row has one pump, counted from 0: pump 1 belongs to /b.gif, the last selected
          // row, and pump 2 to the trailing /c.gif.
          if (pump == (c.when == When::LastRowsPump ? 1 : 2)) {
            w.clickCancelYes();
          }
        };
        break;
    }
    w.run.Button4Click();
    Log log = w.take();
    // Stops the test here, because back() on an empty log would be undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.wantBox);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& entry) { return entry.rfind("info: ", 0) == 0; }),
              1)
        << "one closing box";
    // /b.gif is handed over once in each case, even when the cancel comes in its row's pump;
    // whether it was finished shows in the written list.
    EXPECT_EQ(std::count(log.begin(), log.end(), "reverse /b.gif -> /out"), 1);
    EXPECT_EQ(w.written, c.wantWritten);
    EXPECT_TRUE(w.run.CancelRequested()) << "the stop request stays set until the next run";
  }
}

// The total is fixed when the run starts, while the selection is read row by row. Rows selected on
// the way are therefore reversed too, and the number runs past the total: 2/1, then 3/1.
TEST(BatchRunTest, SelectAllDuringARunPassesTheTotal) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", false);
  w.add("/c.gif", false);
  w.onReverse = [&](const std::string& path) {
    if (path == "/a.gif") {
      w.run.Button6Click();
    }
  };
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "tips: Reverse Progress:1/1   /a.gif", "reverse /a.gif -> /out",
                     "select all", "focus", "pump", "tips: Reverse Progress:2/1   /b.gif",
                     "reverse /b.gif -> /out", "pump", "tips: Reverse Progress:3/1   /c.gif",
                     "reverse /c.gif -> /out", "info: Reverse Successfully"}));
}

TEST(BatchRunTest, RowsDeletedDuringARunEndTheWalkAtTheListsEnd) {
  struct Case {
    const char* name;
    bool duringPump;  // else during the reversal of /a.gif
  };
  for (const Case& c : {Case{"during a file", false}, Case{"during a row pump", true}}) {
    SCOPED_TRACE(c.name);
    FakeWindow w;
    w.add("/a.gif", true);
    w.add("/b.gif", true);
    w.add("/c.gif", false);
    w.add("/d.gif", true);
    auto deleteBAndC = [&] {
      for (Row& row : w.rows) {
        // Replaces the whole selection, so /d.gif loses its mark as well. When it moves up to
        // position 1 it is an unselected row, and the run does not write it.
        row.selected = row.path == "/b.gif" || row.path == "/c.gif";
      }
      w.run.Button3Click();
    };
    if (c.duringPump) {
      w.onPump = [&](int pump) {
        // Pump 1 is that of /b.gif, so the row being handled is deleted between the pump and the
        // use of its path.
        if (pump == 1) {
          deleteBAndC();
        }
      };
    } else {
      w.onReverse = [&](const std::string& path) {
        if (path == "/a.gif") {
          deleteBAndC();
        }
      };
    }
    w.run.Button4Click();
    Log log = w.take();
    EXPECT_EQ(log.back(), "info: Reverse Successfully");
    // /d.gif moved up to position 1, which the walk had passed or is on; the list now ends at 2.
    ASSERT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.written, Log{"/a.gif"});
    EXPECT_EQ(std::count(log.begin(), log.end(), "delete"), 1);
  }

  // Everything deleted from under the run.
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  // The first pump empties the list while the run is on row 0. Touching that row afterwards would
  // fail the checks in at(), so the run has to look at the list's length again after pumping.
  w.onPump = [&](int) { w.rows.clear(); };
  w.run.Button4Click();
  EXPECT_EQ(w.take(), started({"pump", "info: Reverse Successfully"}));
}

TEST(BatchRunTest, ReverseSelectedDuringARunIsIgnored) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.onReverse = [&](const std::string& path) {
    if (path == "/a.gif") {
      EXPECT_TRUE(w.run.running());
      // This second start must leave no trace: the log below has one confirmation and one folder
      // dialog, and the numbering of the outer run is undisturbed.
      w.run.Button4Click();
    }
  };
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "tips: Reverse Progress:1/2   /a.gif", "reverse /a.gif -> /out",
                     "pump", "tips: Reverse Progress:2/2   /b.gif", "reverse /b.gif -> /out",
                     "info: Reverse Successfully"}));
  EXPECT_FALSE(w.run.running());
  // Once the run is over, the next one starts.
  w.onReverse = nullptr;
  w.run.Button4Click();
  // Two files from each run, since the written list is not reset between them.
  EXPECT_EQ(w.written.size(), 4u);
}

// Rows are not merged by path: each selected row is a job of its own, even if it names the same
// file.
TEST(BatchRunTest, SamePathTwiceIsReversedTwice) {
  FakeWindow w;
  w.add("/x/a.gif", true);
  w.add("/x/a.gif", true);
  w.run.Button4Click();
  EXPECT_EQ(w.written, (Log{"/x/a.gif", "/x/a.gif"}));
  EXPECT_EQ(w.take().back(), "info: Reverse Successfully");
}

TEST(BatchRunTest, ClosingBoxNamesEveryFileThatWasNotWritten) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.add("/c.gif", true);
  w.add("/d.gif", true);
  w.missing = {"/c.gif"};
  // An empty failure message must not leave a bare path in the box, so /d.gif gets the general
  // text "could not be reversed". Missing and failed files share one list, in row order.
  w.failures = {{"/a.gif", "Cannot save empty GIF"}, {"/d.gif", ""}};
  w.run.Button4Click();
  EXPECT_EQ(w.take().back(),
            "info: Reverse finished with errors:\n/a.gif: Cannot save empty GIF\n"
            "/c.gif: does not exist\n/d.gif: could not be reversed");
  EXPECT_EQ(w.written, Log{"/b.gif"});
}

TEST(BatchRunTest, ClosingBoxTextCapsTheList) {
  EXPECT_EQ(closingBoxText({}), "Reverse Successfully");
  std::vector<RunFailure> failures;
  std::string want = "Reverse finished with errors:";
  // Of 23 failures the first 20 are listed and the other 3 are only counted, hence "and 3 more"
  // below.
  for (int i = 0; i < 23; ++i) {
    failures.push_back({"/f" + std::to_string(i), "r"});
    if (i < 20) {
      want += "\n/f" + std::to_string(i) + ": r";
    }
  }
  want += "\nand 3 more";
  EXPECT_EQ(closingBoxText(failures), want);
  // Exactly 20 is the boundary: all of them are listed and no closing count may follow.
  failures.resize(20);
  EXPECT_EQ(closingBoxText(failures).find("more"), std::string::npos);
}

TEST(BatchRunTest, ClosingDuringARunAnswersEveryBoxAtOnce) {
  FakeWindow w;
  w.add("/a.gif", true);
  w.add("/b.gif", true);
  w.add("/c.gif", true);
  w.openAnswer = std::vector<std::string>{"/new.gif"};
  w.onPump = [&](int pump) {
    if (pump == 0) {
      EXPECT_TRUE(w.run.closeRequested()) << "a run is under way: the window must stay";
    }
    // By now the window is closing, so these three clicks must show nothing. The fake would answer
    // Yes to a box, so a cancel, a deletion or an added row would betray one that was shown.
    if (pump == 1) {
      w.run.Button7Click();  // would be Yes, but the box is never shown: counts as No
      w.run.Button3Click();
      w.run.OpenClick();
    }
  };
  // Gives the run an error to report at its end, to prove that even the closing box is left out
  // once the window is closing.
  w.failures = {{"/c.gif", "broken"}};
  w.run.Button4Click();
  EXPECT_EQ(w.take(),
            started({"pump", "tips: Reverse Progress:1/3   /a.gif", "reverse /a.gif -> /out",
                     "pump", "tips: Reverse Progress:2/3   /b.gif", "reverse /b.gif -> /out",
                     "pump", "tips: Reverse Progress:3/3   /c.gif", "reverse /c.gif -> /out"}));
  EXPECT_FALSE(w.run.CancelRequested());
  // Three rows means that neither the delete nor the open took effect: the first would have left
  // none, the second would have added /new.gif.
  EXPECT_EQ(w.rows.size(), 3u);
  EXPECT_TRUE(w.run.closing());

  FakeWindow idle;
  EXPECT_FALSE(idle.run.closeRequested()) << "no run: the window closes now";
  EXPECT_FALSE(idle.run.closing());
}

TEST(FileListTest, OpenAppendsInTheDialogsOrder) {
  FakeWindow w;
  w.run.OpenClick();  // cancelled on an empty list
  EXPECT_TRUE(w.rows.empty());
  EXPECT_FALSE(w.gridLines);

  w.add("/old.gif", true);
  // Neither sorted nor free of duplicates, to prove that the dialog's order is kept and that a
  // path already in the list is added again.
  w.openAnswer = std::vector<std::string>{"/c.gif", "/a.gif", "/old.gif"};
  w.run.OpenClick();
  EXPECT_TRUE(w.gridLines);
  ASSERT_EQ(w.rows.size(), 4u);
  const char* const want[] = {"/old.gif", "/c.gif", "/a.gif", "/old.gif"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(w.rows[i].path, want[i]) << "row " << i;
    // Only the row that was selected before stays so; the added ones come in unselected.
    EXPECT_EQ(w.rows[i].selected, i == 0) << "row " << i;
  }

  // A confirmed dialog with no file still switches the grid lines on.
  FakeWindow empty;
  empty.openAnswer = std::vector<std::string>{};
  empty.run.OpenClick();
  EXPECT_TRUE(empty.gridLines);
  EXPECT_TRUE(empty.rows.empty());
}

TEST(FileListTest, SelectAllSelectsThenFocuses) {
  FakeWindow w;
  w.run.Button6Click();
  EXPECT_EQ(w.take(), (Log{"select all", "focus"}));
  // Selecting all rows of an empty list selects nothing, so the delete asks for a selection
  // instead of a confirmation.
  w.run.Button3Click();
  EXPECT_EQ(w.take(), Log{"info: please select item!"});
}

TEST(FileListTest, DeleteSelected) {
  // The run keeps hold of the window it was built with, so the window must stay at one address; it
  // is made on the heap and only the pointer is returned.
  auto window = [] {
    auto w = std::make_unique<FakeWindow>();
    for (int i = 0; i < 5; ++i) {
      w->add("/" + std::to_string(i) + ".gif", i == 1 || i == 3);
    }
    return w;
  };
  {
    auto w = window();
    w->confirmAnswers = {false};
    w->run.Button3Click();
    EXPECT_EQ(w->take(), Log{"confirm: Delete selected item?"});
    EXPECT_EQ(w->rows.size(), 5u);
    // Answering No must keep the selection as well as the rows.
    EXPECT_EQ(w->SelCount(), 2);
  }
  {
    auto w = window();
    w->run.Button3Click();
    EXPECT_EQ(w->take(), (Log{"confirm: Delete selected item?", "delete"}));
    ASSERT_EQ(w->rows.size(), 3u);
    EXPECT_EQ(w->rows[0].path, "/0.gif");
    EXPECT_EQ(w->rows[1].path, "/2.gif");
    EXPECT_EQ(w->rows[2].path, "/4.gif");
  }
}

}  // namespace
}  // namespace kestrum
