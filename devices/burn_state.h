// The choices of the running burn and what it tells the window: phase, warnings and progress.
// The burn dialog sets the choices before the burn thread starts; the engine reads them on that
// thread, the dialog reads the phase, warnings and progress from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct ImageDocument;

namespace devices {

struct BurnChoices {
  int mode = 1;                   // 1 burn, 2 erase
  char16_t letter = 0;
  int32_t writeSpeed = -1;        // KB/s; -1 "Maximum"
  bool writeCdText = true;        // the "WriteCDText" setting, when the layout has CD-TEXT
  // Off: the session is closed but the disc left open, so that a further session can follow
  // (media written in place take further sessions either way).
  bool finalizeDisc = true;
  // Read when the write ends (the dialog's check boxes may change while it runs).
  std::function<bool()> verifyAfterBurn = [] { return false; };
  std::function<bool()> ejectAfterBurn = [] { return false; };
  int32_t sessionStart = 0;       // 0, or the next writable address of a further session
  int32_t sessionTrackNumber = 1; // the track number the new session's track gets on a CD
  int32_t mirrorSectors = 320;    // leading sectors of a further session mirrored to LBA 0
};

extern BurnChoices g_burnChoices;
extern std::atomic<int> g_burnPhase;      // 0 idle, 1 writing, 2 verifying
extern std::atomic<bool> g_burnWarnings;  // set by every error line of the burn log

// Progress of the write or the verification, in sectors.
extern std::atomic<int64_t> g_burnProgressDone;
extern std::atomic<int64_t> g_burnProgressTotal;
void SetBurnProgress(int64_t done, int64_t total);

}  // namespace devices
