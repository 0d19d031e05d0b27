// The progress dialog's 100 ms tick. While no job is working (before it starts, or while a
// question is on screen) every tick marks the next rate sample to be thrown away, so time spent
// waiting for the user does not lower the measured speed.
#pragma once

#include <atomic>

class QObject;

// Set by the ticker while g_modalBusy (the job waits for the user) is set; the meter discards
// its next rate sample and clears it.
extern std::atomic<int> g_skipRateSample;

class CAnimation {
 public:
  CAnimation();
  ~CAnimation();
  CAnimation(const CAnimation&) = delete;
  CAnimation& operator=(const CAnimation&) = delete;

  // Starts the owner's 100 ms timer; the owner's timerEvent calls NextFrame. The timer id.
  int Start(QObject* owner);
  void NextFrame();
  void Stop();
  int TimerId() const { return timerId_; }

 private:
  int timerId_ = 0;
  QObject* owner_ = nullptr;
};
