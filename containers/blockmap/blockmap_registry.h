// Registration of the block-map containers (DMG, UIF, ISZ) with the core: their openers, the read
// functions of their rows of the format table and the release of the document's map.
#pragma once

void RegisterBlockMapContainers();
