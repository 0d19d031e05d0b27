/*
 * Passes the burn's log lines, status lines and progress to the diagnostic log and to a sink, if
 * one is set. All functions share one state record under one lock, and without a sink only the
 * latest line is kept, for TakePendingBurnText to collect. Status lines for writing and verifying
 * overwrite themselves in place until another kind of line comes between. The sink is called with
 * the lock held, so it must not call back into these functions.
 */
#include "devices/burn_report.h"

#include <algorithm>
#include <mutex>

#include "core/diagnostic_log.h"
#include "core/language.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "platform/utf.h"

namespace devices {
namespace {

// Tells which status line, if any, is the last one shown. kOther makes the next status text start
// a new line.
enum class LineKind { kOther, kWriting, kVerifying };

struct ReportState {
  std::mutex lock;
  BurnReportSink* sink = nullptr;
  std::u16string pending;
  std::u16string replacedText;
  bool lastLineError = false;
  LineKind lastKind = LineKind::kOther;
  std::u16string statusPath;
  // 0 means no time is noted, so the next file name shows at once.
  uint64_t statusTick = 0;
  bool statusShown = false;
  // -1 means nothing has been shown yet, which makes even 0 count as a change.
  int percent = -1;
  // Timed progress.
  uint32_t expectedSeconds = 0;
  uint64_t startTick = 0;
  bool timedActive = false;
  bool timedDone = false;
};

ReportState& State() {
  static ReportState state;
  return state;
}

void LogLine(std::u16string_view text) {
  LogPrintf(false, true, "%s\r\n", platform::Utf16ToUtf8(text).c_str());
}

// Under the lock.
void AddLineLocked(ReportState& s, bool isError, std::u16string_view text) {
  const std::u16string line(text);
  if (s.sink != nullptr) {
    s.sink->AddLogLine(isError, line);
  } else {
    s.pending = line;
  }
  s.lastLineError = isError;
  // Forgets the last replacement, so the same text can replace this new line too.
  s.replacedText.clear();
}

void ReplaceLineLocked(ReportState& s, bool isError, std::u16string_view text) {
  if (text == s.replacedText) return;
  const std::u16string line(text);
  if (s.sink != nullptr) {
    s.sink->ReplaceLastLogLine(isError, line);
  } else {
    s.pending = line;
  }
  s.replacedText = line;
  s.lastLineError = isError;
}

void SetStatusLine(LineKind kind, std::u16string_view label, bool reset, std::u16string_view path) {
  ReportState& s = State();
  const uint64_t now = GetDeviceClock().NowMs();
  std::lock_guard<std::mutex> guard(s.lock);
  if (reset) {
    // A reset skips both checks below, so the text is shown even if it is unchanged or less than a
    // second old. It still overwrites a status line of the same kind.
    s.statusTick = 0;
  } else if (s.lastKind == kind && s.statusShown) {
    if (path == s.statusPath) return;
    // A file name changes at most once a second; an empty path always shows.
    if (!path.empty() && s.statusTick != 0 && now - s.statusTick < 1000) return;
  }
  std::u16string line(label);
  line += u' ';
  line += path;
  LogLine(line);
  if (s.lastKind == kind && s.statusShown) {
    ReplaceLineLocked(s, false, line);
  } else {
    AddLineLocked(s, false, line);
  }
  s.lastKind = kind;
  s.statusShown = true;
  s.statusPath = std::u16string(path);
  // 0 is reserved for "no time noted", so a clock reading of 0 is stored as 1.
  s.statusTick = now == 0 ? 1 : now;
}

}  // namespace

void SetBurnReportSink(BurnReportSink* sink) {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Sink calls run under this same lock, so once this returns the previous sink is no longer in
  // use and may be destroyed.
  s.sink = sink;
}

void ReportBurnLine(bool isError, std::u16string_view text) {
  if (isError) g_burnWarnings = true;
  LogLine(text);
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  AddLineLocked(s, isError, text);
  // Without this the next status text would overwrite the line just added.
  s.lastKind = LineKind::kOther;
  s.statusShown = false;
}

void ReplaceLastBurnLine(bool isError, std::u16string_view text) {
  LogLine(text);
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ReplaceLineLocked(s, isError, text);
}

void SetBurnStatusText(bool reset, std::u16string_view path) {
  SetStatusLine(LineKind::kWriting, GetLangString(32440, u"Writing media..."), reset, path);
}

void SetVerifyStatusText(bool reset, std::u16string_view path) {
  SetStatusLine(LineKind::kVerifying, GetLangString(32590, u"Verifying") + u"...", reset, path);
}

// The sink, the pending text and both kinds of progress carry over from before.
void BeginBurnReport() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.lastLineError = false;
  s.replacedText.clear();
  s.lastKind = LineKind::kOther;
  s.statusShown = false;
  s.statusTick = 0;
}

bool LastBurnLineIsError() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.lastLineError;
}

std::u16string TakePendingBurnText() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::u16string text;
  // Swapping with an empty string hands each pending line out once; the result is empty when none
  // is waiting.
  text.swap(s.pending);
  return text;
}

void ReportBurnFailedLine(uint32_t scsiUserError) {
  // An error line already at the end tells the user what failed, so the general one is left out.
  // The check takes and releases the lock itself, before ReportBurnLine locks again.
  if (LastBurnLineIsError()) return;
  std::u16string text = GetLangString(32580, u"Burning failed");
  if (scsiUserError != 0) {
    char code[16];
    // Eight hex digits with leading zeros: 0x1a is shown as "(0000001a).".
    std::snprintf(code, sizeof code, "%08x", scsiUserError);
    text += u" (" + platform::Utf8ToUtf16(code) + u").";
  }
  ReportBurnLine(true, text);
}

void ShowBurnProgressPercent(int64_t done, int64_t total) {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Forgetting the last value makes a restart at 0 reach the sink even if 0 was shown before.
  if (done <= 0) s.percent = -1;
  int percent = 0;
  // 50 of 200 gives 25, and going past the total stays at 100. Calls that leave the whole
  // percentage unchanged end below without a sink call or log entry.
  if (total > 0 && done > 0) percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total));
  if (percent == s.percent) return;
  s.percent = percent;
  if (s.sink != nullptr) s.sink->ShowProgress(percent);
  LogPrintf(false, false, "BurnProgress[%d]\r\n", percent);
}

int LastBurnProgressPercent() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return std::max(s.percent, 0);
}

void StartTimedProgress(uint32_t seconds) {
  ReportState& s = State();
  const uint64_t now = GetDeviceClock().NowMs();
  std::lock_guard<std::mutex> guard(s.lock);
  // At least 1, because TimedProgressPercent divides by it.
  s.expectedSeconds = std::max<uint32_t>(seconds, 1);
  s.startTick = now;
  s.timedActive = true;
  s.timedDone = false;
  if (s.sink != nullptr) s.sink->ShowProgress(0);
}

void FinishTimedProgress() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // From now on TimedProgressPercent gives 100, however little time has passed, until the next
  // StartTimedProgress.
  s.timedDone = true;
}

bool TimedProgressActive() {
  ReportState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.timedActive;
}

int TimedProgressPercent() {
  ReportState& s = State();
  const uint64_t now = GetDeviceClock().NowMs();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.timedActive) return 0;
  if (s.timedDone) return 100;
  // The clock is read before the lock is taken, so a start on another thread may carry a later
  // time; that counts as 0 elapsed.
  const uint64_t elapsed = now > s.startTick ? now - s.startTick : 0;
  // Milliseconds / 10 / seconds is the percentage: 30,000 ms of an expected 120 s gives 3000 / 120
  // = 25. It stays at 100 if the step takes longer than expected.
  return static_cast<int>(std::min<uint64_t>(100, elapsed / 10 / s.expectedSeconds));
}

}  // namespace devices
