/*
 * Runs the engines' setup steps in order, registering modules only after both checks pass, and
 * keeps the result.
 */
#include "containers/engine_init.h"

#include "containers/builtin_modules.h"
#include "core/aes.h"
#include "core/text_conversion.h"
#include "filesystems/hfs/hfs_case_tables.h"

namespace {

bool PrepareEngines() {
  if (AllocConversionBuffer() == 0) return false;
  UnscrambleCaseTables();
  if (HfsPlusCaseFoldTable().empty()) return false;
  AesGenerateTables();
  RegisterBuiltinModules();
  return true;
}

}  // namespace

bool InitEngine() {
  // A failed first run is kept too: later calls return false without retrying.
  static const bool ready = PrepareEngines();
  return ready;
}
