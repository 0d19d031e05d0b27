// The document frees its HFS and HFS+ volumes through one release slot; both readers register
// the same routine.
#pragma once

// Registers the routine that frees a document's HfsVolume and HfsPlusVolume (idempotent).
void RegisterHfsVolumeRelease();
