/*
 * Owns the timer that drives the progress dialog and, on each frame while g_modalBusy is set, asks
 * for the next rate sample to be dropped.
 */
#include "operations/dialogs/progress_ticker.h"

#include <QObject>

#include "core/services.h"

std::atomic<int> g_skipRateSample{0};

CAnimation::CAnimation() {
  // No job works until one starts and clears it.
  g_modalBusy = 1;
}

CAnimation::~CAnimation() { Stop(); }

int CAnimation::Start(QObject* owner) {
  // A timer from an earlier Start would otherwise keep running with its id lost.
  Stop();
  owner_ = owner;
  timerId_ = owner != nullptr ? owner->startTimer(100) : 0;
  return timerId_;
}

void CAnimation::NextFrame() {
  if (owner_ != nullptr && g_modalBusy.load() != 0) g_skipRateSample = 1;
}

void CAnimation::Stop() {
  // The destructor comes here too, so the owner must outlive a running timer.
  if (owner_ != nullptr && timerId_ != 0) owner_->killTimer(timerId_);
  timerId_ = 0;
}
