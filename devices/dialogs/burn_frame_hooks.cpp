/*
 * Keeps one set of window callbacks for the whole program, built on first use.
 */
#include "devices/dialogs/burn_frame_hooks.h"

namespace {
BurnFrameHooks& Hooks() {
  static BurnFrameHooks hooks;
  return hooks;
}
}  // namespace

void SetBurnFrameHooks(BurnFrameHooks hooks) { Hooks() = std::move(hooks); }
const BurnFrameHooks& GetBurnFrameHooks() { return Hooks(); }
