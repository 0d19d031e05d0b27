/*
 * Turns the job's counts and the current time into what the progress dialog shows. Each Update
 * first looks for a reset, stops there while the total is unknown, then fixes the bar's scale,
 * refreshes the rate and returns only the texts that changed. The rate comes from a ring of
 * samples and gives the time left. A pause freezes the time used here, and resuming shifts the
 * time marks. The shared g_skipRateSample flag makes one sample count as nothing.
 */
#include "operations/dialogs/progress_meter.h"

#include <climits>
#include <cstdio>

#include "core/services.h"
#include "operations/dialogs/progress_ticker.h"

namespace {

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

std::u16string FormatClock(uint64_t seconds) {
  // 3725 seconds give 1, 2 and 5, shown as "01:02:05"; from 360000 seconds on the cap keeps every
  // field at two digits.
  uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h >= 100) h = 99, m = 59, s = 59;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(h), static_cast<unsigned>(m),
                static_cast<unsigned>(s));
  return Ascii(text);
}

void CProgressMeter::Init(uint64_t nowMs) {
  // A restart during a pause moves the pause to the new start, so resuming does not add time from
  // before it to the fresh marks.
  if (Paused()) pausedAtMs_ = nowMs;
  startMs_ = lastTimeTextMs_ = lastSampleMs_ = nowMs;
  doneAtSample_ = 0;
  rateBytesPerSecond_ = 0;
  secondsLeft_ = 0;
  rangeSet_ = false;
  barShift_ = 0;
  lastBarPosition_ = -1;
  samples_.fill({});
  sampleIndex_ = 0;
  lastPercent_.clear();
  lastTimeLeft_.clear();
  lastElapsed_.clear();
  // If the user is being waited for right now, the first sample is dropped too; otherwise a flag
  // left by an earlier run is cleared.
  g_skipRateSample = g_modalBusy.load();
}

void CProgressMeter::UpdateRate(uint64_t total, uint64_t done, uint64_t nowMs) {
  if (nowMs - startMs_ < kSampleIntervalMs) return;
  if (nowMs - lastSampleMs_ > kSampleIntervalMs) {
    Sample sample;
    const uint64_t span = nowMs - lastSampleMs_;
    // Time spent waiting for the user, and a stall of more than five intervals, would make the
    // job look slower than it is: such a sample counts as nothing.
    if (g_skipRateSample.exchange(0) == 0 && span <= 5 * uint64_t{kSampleIntervalMs}) {
      sample.bytes = done >= doneAtSample_ ? done - doneAtSample_ : 0;
      sample.ms = span;
    }
    // A dropped sample is stored as zero bytes in zero ms, so it overwrites the oldest slot
    // without changing the quotient of the others.
    samples_[static_cast<size_t>(sampleIndex_)] = sample;
    sampleIndex_ = (sampleIndex_ + 1) % kSamples;
    // The 128-bit sum leaves room for the multiplication by 1000 below.
    unsigned __int128 bytes = 0;
    uint64_t ms = 0;
    for (const Sample& s : samples_) {
      bytes += s.bytes;
      ms += s.ms;
    }
    rateBytesPerSecond_ = ms == 0 ? 0 : static_cast<uint64_t>(bytes * 1000 / ms);
    lastSampleMs_ = nowMs;
    doneAtSample_ = done;
    if (rateBytesPerSecond_ == 0) {
      secondsLeft_ = 0;
      return;
    }
  }
  // This also runs between samples, with the last rate: 6000 bytes left at 1500 per second give 4
  // seconds.
  if (rateBytesPerSecond_ > 0) secondsLeft_ = done >= total ? 0 : (total - done) / rateBytesPerSecond_;
}

// Repeating the current state changes nothing, so a second pause keeps the first moment. With a
// start mark of 0, a pause at 4000 and a resume at 9000, the mark becomes 5000 and the elapsed
// time at 10000 is 5 seconds.
void CProgressMeter::SetPaused(bool paused, uint64_t nowMs) {
  if (paused == Paused()) return;
  if (paused) {
    pausedAtMs_ = nowMs;
    return;
  }
  // Every mark moves on by the pause, as if the pause had not been.
  const uint64_t pause = nowMs >= pausedAtMs_ ? nowMs - pausedAtMs_ : 0;
  startMs_ += pause;
  lastTimeTextMs_ += pause;
  lastSampleMs_ += pause;
  pausedAtMs_ = kNotPaused;
}

MeterView CProgressMeter::Update(ProgressCounters& counters, uint64_t nowMs) {
  MeterView view;
  // While paused the clock stands at the moment of the pause.
  if (Paused()) nowMs = pausedAtMs_;
  const uint32_t resets = counters.resetCount.load();
  // Several resets between two steps cause one restart, because only a difference in the count
  // matters.
  if (resets != seenResetCount_) {
    seenResetCount_ = resets;
    Init(nowMs);
  }
  const uint64_t total = counters.total.load();
  const uint64_t done = counters.done.load();
  if (total == kTotalUnknown) return view;

  if (!rangeSet_) {
    // The bar's range is an int: count in units large enough for any total.
    barShift_ = 0;
    while ((total >> barShift_) > static_cast<uint64_t>(INT_MAX)) ++barShift_;
    rangeSet_ = true;
    view.barChanged = true;
  }
  // A total of 5000000000 needs a shift of 2, which gives a maximum of 1250000000; the same shift
  // is applied to the done count.
  view.barMaximum = static_cast<int>(total >> barShift_);
  const uint64_t units = std::min<uint64_t>(done >> barShift_, static_cast<uint64_t>(view.barMaximum));
  const int position = static_cast<int>(units);
  // The bar never moves back, except to zero.
  if (position > lastBarPosition_ || (position < lastBarPosition_ && done == 0)) {
    lastBarPosition_ = position;
    view.barChanged = true;
  }
  view.barPosition = std::max(lastBarPosition_, 0);

  UpdateRate(total, done, nowMs);
  if (secondsLeft_ > 0 && nowMs - lastTimeTextMs_ > kSampleIntervalMs) {
    std::u16string left = FormatClock(secondsLeft_);
    if (left != lastTimeLeft_) view.timeLeftText = lastTimeLeft_ = std::move(left);
    lastTimeTextMs_ = nowMs;
    std::u16string elapsed = FormatClock((nowMs - startMs_) / 1000);
    if (elapsed != lastElapsed_) view.elapsedText = lastElapsed_ = std::move(elapsed);
  }
  if (total > 0) {
    double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    if (percent > 100.0) percent = 100.0;
    char text[16];
    // The cast cuts the fraction off, so 999 of 1000 shows "99%".
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(percent));
    std::u16string shown = Ascii(text);
    if (shown != lastPercent_) view.percentText = lastPercent_ = std::move(shown);
  }
  return view;
}
