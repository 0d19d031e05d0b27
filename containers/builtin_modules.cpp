#include "containers/builtin_modules.h"

#include "containers/archive/extraction_worker.h"
#include "containers/blockmap/blockmap_registry.h"
#include "containers/nrg/nrg_image.h"
#include "core/disc_layout.h"
#include "filesystems/eltorito/boot_catalog.h"
#include "filesystems/filesystem_registry.h"

void RegisterBuiltinModules() {
  // Sheets and layouts first: container openers and file-system probes ask them for track starts.
  RegisterDiscLayoutHooks();
  RegisterBuiltinFileSystems();
  RegisterElToritoHooks();
  RegisterNrgContainer();
  RegisterBlockMapContainers();
  RegisterArchiveItemSource();
}
