#include "ui/status_bar.h"

#include <QLabel>

#include "core/directory_tree.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/raw_sectors.h"
#include "core/language.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"

namespace {

SelectionCounter& FileListCounter() {
  static SelectionCounter counter;
  return counter;
}

SelectionCounter& TrackListCounter() {
  static SelectionCounter counter;
  return counter;
}

// One count at a time for the whole program: a count that shows a box must not recount.
bool g_countingNow = false;

std::u16string Printf1(std::u16string format, int value) {
  // The language text carries one "%d".
  const size_t at = format.find(u"%d");
  if (at == std::u16string::npos) return format;
  const std::string digits = std::to_string(value);
  return format.replace(at, 2, std::u16string(digits.begin(), digits.end()));
}

std::u16string CountText(int textId, std::u16string_view english, int objects, uint64_t bytes) {
  std::u16string text = Printf1(GetLangString(textId, english), objects);
  text += u" ";
  text += FormatSize(bytes);
  text += u"(";
  text += FormatThousands(bytes);
  text += u" ";
  text += GetLangString(1470, u"bytes");
  text += u")";
  return text;
}

}  // namespace

void SetFileListSelectionCounter(SelectionCounter counter) { FileListCounter() = std::move(counter); }
void SetTrackListSelectionCounter(SelectionCounter counter) { TrackListCounter() = std::move(counter); }

CMainStatusBar::CMainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setProperty("ctrlId", static_cast<int>(kStatusBarId));
  totalLabel_ = new QLabel(this);
  selectedLabel_ = new QLabel(this);
  for (QLabel* label : {totalLabel_, selectedLabel_}) {
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(5, 1, 5, 1);
    // The two panes share the bar half and half. A fixed width taken from the bar's own width
    // would, with margins, spacing and the size grip, need more than the bar has: the window's
    // minimum width would grow with every resize, and the window with it.
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(label, 1);
  }
  timer_.setSingleShot(true);
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (g_countingNow) return;
    UpdateCounts();
  });
}

void CMainStatusBar::ScheduleUpdate() {
  if (!timer_.isActive()) timer_.start();
}

void CMainStatusBar::UpdateCounts() {
  g_countingNow = true;
  ++recounts_;
  totalText_.clear();
  selectedText_.clear();
  ImageDocument* doc = g_currentDocument;
  const bool countable = doc != nullptr && !(doc->kind == DOC_KIND_AUDIO && doc->discLayout == nullptr);
  if (countable) {
    // Without a folder shown (an audio CD) the tracks are still counted.
    TreeStats stats;
    CollectTreeStats(doc, g_currentFolder, &stats, 0);
    const int objects = stats.fileCount + stats.folderCount + stats.audioTrackCount;
    SelectionTotals selected;
    if (CurrentImageSupports(kSupportsAudioTracks) && TrackListCounter()) {
      const SelectionTotals tracks = TrackListCounter()();
      selected.objects += tracks.objects;
      selected.bytes += tracks.bytes;
    }
    if (CurrentImageSupports(kSupportsFileTree) && FileListCounter()) {
      const SelectionTotals rows = FileListCounter()();
      selected.objects += rows.objects;
      selected.bytes += rows.bytes;
    }
    // A track is as large as the track list and the selection text show it, whole 2352-byte
    // sectors: counted at 2048 the total would be less than all its tracks selected.
    const uint64_t totalBytes = stats.fileBytes + stats.audioSectors * kRawSectorSize;
    totalText_ = CountText(400, u"Total %d objects,", objects, totalBytes);
    selectedText_ = CountText(410, u"Selected %d objects,", selected.objects, selected.bytes);
  }
  totalLabel_->setText(ToQString(totalText_));
  selectedLabel_->setText(ToQString(selectedText_));
  g_countingNow = false;
}

void ScheduleStatusUpdate() {
  if (g_mainFrame != nullptr && g_mainFrame->StatusBar() != nullptr) g_mainFrame->StatusBar()->ScheduleUpdate();
}
