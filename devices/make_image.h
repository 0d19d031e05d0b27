// Making an image of the disc in an optical drive: every track with its gaps is copied sector by
// sector into an ISO image (2048-byte sectors), a raw BIN image with its CUE sheet, or an XDI
// image (optionally with a password and in volumes). The job reads through the disc reader's
// retry and question policy; a failed or cancelled job leaves no output file behind.
#pragma once

#include <string>
#include <string_view>

#include "core/progress.h"

struct ArchiveSaveSettings;
struct DiscLayout;

namespace devices {

// The output formats (the document output-format values).
enum MakeImageFormat : int { MAKE_IMAGE_ISO = 0, MAKE_IMAGE_BIN = 1, MAKE_IMAGE_XDI = 8 };

// The extension of a format without the dot ("iso", "bin", "xdi").
[[nodiscard]] std::u16string_view MakeImageExtension(int format);

// True when the disc must be copied as raw sectors: more than one session or track, or a first
// track of audio.
[[nodiscard]] bool LayoutNeedsRawSectors(const DiscLayout* layout);
// Why such a disc cannot be an ISO or XDI image ("This is a multi-track disc, ..." or "This is an
// audio disc, ..."); empty when it can.
[[nodiscard]] std::u16string RawSectorsReason(const DiscLayout* layout);

// Copies the disc of `letter` to `destination` in `format`. `settings` (may be null) carries the
// XDI password and volumes; a password that cannot be converted stops here with a message.
// In console mode (or without a job runner) the job runs on this thread. 0 when the image was
// made, -1 otherwise.
[[nodiscard]] int MakeImageFromDisc(char16_t letter, std::u16string_view destination, int format,
                                    const ArchiveSaveSettings* settings);

// The job: reads the layout, copies every track, deletes what it wrote unless it finished.
int MakeImageJob(ProgressCallbacks* callbacks);

// How MakeImageFromDisc runs its job in a progress window; null runs it on the calling thread.
using MakeImageJobRunner = void (*)(JobFunction job, std::u16string_view caption);
void SetMakeImageJobRunner(MakeImageJobRunner runner);

}  // namespace devices
