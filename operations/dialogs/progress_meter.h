// The arithmetic of the progress dialog: bar position, percent, time left and elapsed time.
// The job thread only stores counts (ProgressCounters, atomics); the dialog's timer runs the
// meter on the UI thread with the current time, so no widget is touched by a worker.
//
// Everything is computed in 64 bits and in seconds: the rate is bytes per second from a ring of
// 30 samples (slow jobs below 1000 B/s keep a rate), the time left is 0 once done passes the
// total, and the bar is scaled so that its range fits an int for any total.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

inline constexpr uint64_t kTotalUnknown = ~uint64_t{0};

// Written by the job thread, read by the meter.
struct ProgressCounters {
  std::atomic<uint64_t> total{kTotalUnknown};
  std::atomic<uint64_t> done{0};
  std::atomic<uint32_t> resetCount{0};  // bumped by every Reset of the job
};

// What one meter step tells the dialog to show; a field is empty when it did not change.
struct MeterView {
  bool barChanged = false;
  int barMaximum = 0;
  int barPosition = 0;
  std::u16string percentText;   // "37%"
  std::u16string timeLeftText;  // "00:01:05"
  std::u16string elapsedText;
};

// "%02d:%02d:%02d", capped at 99:59:59.
std::u16string FormatClock(uint64_t seconds);

class CProgressMeter {
 public:
  static constexpr int kSamples = 30;
  static constexpr uint32_t kSampleIntervalMs = 1000;

  // Starts over at `nowMs` (as at the start and at every Reset of the job).
  void Init(uint64_t nowMs);
  // One step at `nowMs` with the counts the job has reported so far.
  MeterView Update(ProgressCounters& counters, uint64_t nowMs);

  // Stops the clock at `nowMs` (paused) or starts it again: paused time counts neither as
  // elapsed time nor in the rate, so the time left does not grow while the job waits.
  void SetPaused(bool paused, uint64_t nowMs);
  bool Paused() const { return pausedAtMs_ != kNotPaused; }

  uint64_t Rate() const { return rateBytesPerSecond_; }
  uint64_t SecondsLeft() const { return secondsLeft_; }

 private:
  void UpdateRate(uint64_t total, uint64_t done, uint64_t nowMs);

  static constexpr uint64_t kNotPaused = ~uint64_t{0};

  uint32_t seenResetCount_ = 0;
  uint64_t pausedAtMs_ = kNotPaused;
  uint64_t startMs_ = 0, lastTimeTextMs_ = 0, lastSampleMs_ = 0;
  uint64_t doneAtSample_ = 0;
  uint64_t rateBytesPerSecond_ = 0;
  uint64_t secondsLeft_ = 0;
  bool rangeSet_ = false;
  int barShift_ = 0;  // the bar counts units of 2^barShift_ bytes
  int lastBarPosition_ = -1;
  struct Sample {
    uint64_t bytes = 0;
    uint64_t ms = 0;
  };
  std::array<Sample, kSamples> samples_{};
  int sampleIndex_ = 0;
  std::u16string lastPercent_, lastTimeLeft_, lastElapsed_;
};
