// Unpacking a compressed stream (the archive inside a .tar.gz or an .iso.bz2 when it is opened,
// an item whose size the stream does not state when its data are needed) may take long and
// fill the temporary folder. Such work shows its progress, by bytes of the packed stream, and
// may be cancelled: in the window it runs under the progress dialog, on the console it prints
// a percentage. The operations layer registers the runner; without one the work runs at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/progress.h"

// Runs `job` to its end where the user sees it (the progress dialog); registered at start-up.
using UnpackJobRunner = void (*)(JobFunction job, std::u16string_view caption);
void SetUnpackJobRunner(UnpackJobRunner runner);

// Runs `work` through the runner with `caption` as the text of its progress; work's result.
// Not for use inside a running job: a job gives its own callbacks to BeginUnpackProgress.
// `packedSize` (0 when not known) is the total until the library states one.
bool RunUnpackWork(std::u16string_view caption, uint64_t packedSize, const std::function<bool()>& work);

// The progress of unpack work that runs inside a job that already has a progress window (or
// none on the console): reports go to `callbacks`, or to the console's percentage with
// `caption` when they are null.
void BeginUnpackProgress(ProgressCallbacks* callbacks, std::u16string_view caption, uint64_t packedSize);
// `completed`: the work unpacked all it had to (the percentage line ends at 100).
void EndUnpackProgress(bool completed);

// Reports of the extraction that unpacks, from whichever thread runs it.
void ReportUnpackTotal(uint64_t total);
void ReportUnpackDone(uint64_t done);
// True once the user has cancelled the running unpack work.
bool UnpackCancelled();

// Says that the temporary folder has no room left (beyond its reserve) for unpacking `name`,
// and where the unpacking stopped (`unpacked` bytes): the limit the user met, and what the
// folder keeps free. Shown as ShowArchiveMessage does (handed to the requester on a worker).
void ReportUnpackOutOfRoom(std::u16string_view folder, std::u16string_view name, uint64_t unpacked);
// Says that reading the structures of the image `name` needed it unpacked past `limit` bytes,
// more than `ratio` times its packed size, and that it was not unpacked further.
void ReportUnpackLimitMet(std::u16string_view name, uint64_t limit, uint64_t ratio);
