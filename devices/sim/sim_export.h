// What a simulated drive burnt, as files other programs read: the data of a DVD or BD (or the
// user data of a data CD) as an ISO image, and a CD as BIN/CUE with the CD-TEXT it received in
// the lead-in written as the sheet's TITLE and PERFORMER lines.
#pragma once

#include <string>

namespace devices::sim {

// Sectors 0 up to the end of the recorded area, 2048 bytes each. False when nothing was recorded.
[[nodiscard]] bool ExportIso(const std::string& folder, const std::string& isoPath);
// Raw 2352-byte sectors from LBA 0 to the end of the last track, and the sheet beside them.
// `outPath` names the image (its sheet gets the extension "cue") or, ending in ".cue", the sheet
// (the image beside it gets the extension "bin").
[[nodiscard]] bool ExportBinCue(const std::string& folder, const std::string& outPath);

}  // namespace devices::sim
