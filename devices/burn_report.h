// What the burn tells the user: the time-stamped log, the status line that follows the sectors
// being written or verified, the percent done and the timed progress of an erase.
//
// The engine calls these from the burn thread and the ring buffer's reader thread, with or
// without a burn window. The state they keep is guarded by one lock; a window registers a sink
// that queues each report to its own thread, so that no engine thread ever touches a widget.
// Without a sink the last line waits as the pending text (the console and task runs read it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace devices {

class BurnReportSink {
 public:
  virtual ~BurnReportSink() = default;
  // Called on any thread, under the report lock: queue, never block.
  virtual void AddLogLine(bool isError, const std::u16string& text) = 0;
  virtual void ReplaceLastLogLine(bool isError, const std::u16string& text) = 0;
  virtual void ShowProgress(int percent) = 0;
};

// Not owning; null removes the sink. Safe while a burn runs.
void SetBurnReportSink(BurnReportSink* sink);

// One log line (error lines also set the burn's warnings flag and go to the diagnostic log).
void ReportBurnLine(bool isError, std::u16string_view text);
// Replaces the last log line, unless it already shows this text.
void ReplaceLastBurnLine(bool isError, std::u16string_view text);
// "Writing media... <path>" / "Verifying... <path>": replaces the last line while it is such a
// status line. Without reset, the same path again is skipped, and so is another path within a
// second of the last status; an empty path is shown whenever it changes the line.
void SetBurnStatusText(bool reset, std::u16string_view path);
void SetVerifyStatusText(bool reset, std::u16string_view path);

// Clears the last-line state at the start of a burn thread.
void BeginBurnReport();
[[nodiscard]] bool LastBurnLineIsError();
// The last text written while no sink was registered, and clears it.
[[nodiscard]] std::u16string TakePendingBurnText();
// The closing line of a failed burn: "Burning failed" or "Burning failed (<code as %08x>).",
// unless the last line already tells the failure (an error line): one failure line, not two.
void ReportBurnFailedLine(uint32_t scsiUserError);

// The percent of done/total (at most 100); done 0 starts again. Sent to the sink when it changed.
void ShowBurnProgressPercent(int64_t done, int64_t total);
[[nodiscard]] int LastBurnProgressPercent();

// The erase's progress bar follows the clock over the expected seconds.
void StartTimedProgress(uint32_t seconds);
void FinishTimedProgress();
[[nodiscard]] bool TimedProgressActive();
// 0-100 from the device clock; 100 when finished or past the expected time.
[[nodiscard]] int TimedProgressPercent();

}  // namespace devices
