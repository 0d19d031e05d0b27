// The status bar at the bottom of the main frame: the totals of the folder shown and of the
// selection. Callers that change either call ScheduleUpdate; the texts are counted once, 10 ms
// later, so a burst of notifications costs one count.
#pragma once

#include <QStatusBar>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;

class CMainStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit CMainStatusBar(QWidget* parent = nullptr);
  // Starts the 10 ms timer unless one is pending.
  void ScheduleUpdate();
  // Counts both texts again and shows them.
  void UpdateCounts();
  const std::u16string& TotalText() const { return totalText_; }
  const std::u16string& SelectedText() const { return selectedText_; }
  int RecountCount() const { return recounts_; }

 private:
  QLabel* totalLabel_ = nullptr;
  QLabel* selectedLabel_ = nullptr;
  QTimer timer_;
  std::u16string totalText_;
  std::u16string selectedText_;
  int recounts_ = 0;
};

// The selection's share of the counts: the views know what is selected. The file list's counter
// counts each selected row as one object and adds the size of each selected file (not folder;
// the size on disc in a Video CD document); the track list's adds 2352 bytes per sector of each
// selected track. Registered by the views; none counts nothing.
struct SelectionTotals {
  int objects = 0;
  uint64_t bytes = 0;
};
using SelectionCounter = std::function<SelectionTotals()>;
void SetFileListSelectionCounter(SelectionCounter counter);
void SetTrackListSelectionCounter(SelectionCounter counter);

// Schedules a recount of the frame's status bar; nothing without a frame.
void ScheduleStatusUpdate();
