// Connects the disc layout to the core's open and sector-I/O hooks: the sheet loader, the layout
// queries probing asks, raw sectors rebuilt through the layout, and the release of the
// document's layout when the document is freed.
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"

namespace {

void LoadSheet(ImageDocument* doc, std::u16string_view sheetPath) {
  FreeDiscLayout(doc->discLayout);
  doc->discLayout = LoadDiscLayoutFromSheet(sheetPath);
}

int MixedFrom(const ImageDocument* doc, int track) { return IsMixedModeFrom(doc->discLayout, track) ? 1 : 0; }

int AudioFrom(const ImageDocument* doc, int track) { return StartsWithAudioTracks(doc->discLayout, track) ? 1 : 0; }

int32_t SectorCount(const ImageDocument* doc) { return DiscLayoutSectorCount(doc->discLayout); }

int32_t SessionStart(const ImageDocument* doc, int session) {
  return GetTrackStartLba(doc->discLayout, session, FindFirstTrackOfSession(doc->discLayout, session));
}

int32_t FirstDataTrack(const ImageDocument* doc) {
  return GetTrackStartLba(doc->discLayout, 0, FindFirstDataTrackOfSession(doc->discLayout, 0));
}

void ReleaseLayout(ImageDocument* doc) {
  FreeDiscLayout(doc->discLayout);
  doc->discLayout = nullptr;
}

}  // namespace

void RegisterDiscLayoutHooks() {
  g_openHooks.loadDiscLayoutFromSheet = &LoadSheet;
  g_openHooks.isMixedModeFrom = &MixedFrom;
  g_openHooks.startsWithAudioTracks = &AudioFrom;
  g_openHooks.discLayoutSectorCount = &SectorCount;
  g_openHooks.sessionStartLba = &SessionStart;
  g_openHooks.firstDataTrackLba = &FirstDataTrack;
  g_sectorIoHooks.readLayoutRawSectors = &ReadLayoutRawSectors;
  RegisterDocumentStateRelease(DocumentStateSlot::DiscLayout, &ReleaseLayout);
}
