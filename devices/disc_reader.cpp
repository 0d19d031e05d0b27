/*
 * Reads sectors from a drive in chunks and settles what happens when a sector stays unreadable.
 * ReadDiscSectors carries the whole policy: a chunk that fails is read again sector by sector,
 * each with a number of attempts that depends on its place in a gap, and then filled with zeros,
 * asked about or reported as a failure. ReadRun does the transfers, and NoteAttempt carries the
 * failure count from call to call in the caller's DiscReadJob. The two plain readers at namespace
 * level go straight to ReadRun, without retries or questions.
 */
#include "devices/disc_reader.h"

#include <algorithm>
#include <cstring>

#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "devices/drive_handles.h"
#include "devices/mmc_commands.h"
#include "devices/scsi_command.h"

namespace devices {
namespace {

// Both the number of failed attempts in a row that starts skipping and the number of calls then
// skipped.
constexpr uint32_t kSkipAfterFailures = 16;

// Extra attempts for a raw sector, fewer the deeper it lies in a gap: outside a gap 10, so 11
// attempts in all; at distance 2 it is 5, at 150 it is 1, at 151 none.
uint32_t RetryBase(uint32_t gapDistance) {
  if (gapDistance == 0) return 10;
  if (gapDistance <= 2) return 5;
  if (gapDistance <= 150) return 1;
  return 0;
}

// Reads with short transfers continued while at least one whole sector arrives.
bool ReadRun(DriveHandle device, uint8_t* buffer, uint32_t lba, uint32_t count, bool raw) {
  const uint32_t unit = raw ? 2352 : 2048;
  // A drive may deliver less than asked: if 5 of 16 sectors arrive, the loop goes on 5 sectors
  // further for the other 11. Less than one whole sector ends the run as a failure, which also
  // keeps the loop from spinning.
  while (count > 0) {
    uint32_t length = count * unit;
    const int ok = raw ? MmcReadCd(device, lba, count, buffer, &length) : MmcRead10(device, lba, count, buffer, &length);
    if (!ok || length < unit) return false;
    const uint32_t got = std::min(length / unit, count);
    buffer += size_t{got} * unit;
    lba += got;
    count -= got;
  }
  return true;
}

// Counts attempts, not sectors; one success sets the count back to 0. Reads without a job leave
// the global count alone.
void NoteAttempt(DiscReadJob* job, bool success) {
  if (job == nullptr) return;
  job->failures = success ? 0 : job->failures + 1;
  g_discReadFailures = job->failures;
}

}  // namespace

DriveHandle OpenDiscDevice(char16_t letter) { return AcquireDriveHandle(letter); }

void CloseDiscDevice(DriveHandle handle) {
  if (handle != nullptr) ReleaseDriveHandle(handle);
}

bool ReadDiscDataSectors(DriveHandle device, uint8_t* buffer, uint32_t lba, uint32_t count) {
  return ReadRun(device, buffer, lba, count, false);
}

bool ReadDiscRawSectors(DriveHandle device, uint8_t* buffer, uint32_t lba, uint32_t count) {
  return ReadRun(device, buffer, lba, count, true);
}

int ReadDiscSectors(DriveHandle device, const DiscReadRequest& request, uint8_t* buffer, uint32_t firstLba,
                    uint32_t count) {
  if (count == 0) return 1;
  DiscReadJob* job = request.job;
  const uint32_t unit = request.raw ? 2352 : 2048;
  g_ignoreAllReadErrors = job != nullptr && job->ignoreAllErrors;
  if (job != nullptr) {
    if (firstLba == 0) job->failures = job->skipCalls = 0;
    if (job->ignoreAllErrors) {
      // Under ignore-all a badly damaged area is crossed quickly: after 16 failures in a row this
      // call and the 15 after it return zeros without touching the drive, then reading is tried
      // again with the count at 0.
      if (job->failures >= kSkipAfterFailures) {
        job->failures = 0;
        job->skipCalls = kSkipAfterFailures;
      }
      if (job->skipCalls > 0) {
        --job->skipCalls;
        std::memset(buffer, 0, size_t{count} * unit);
        return 1;
      }
    }
    g_discReadFailures = job->failures;
  }
  if (request.zeroFilled != nullptr) *request.zeroFilled = false;
  const bool probing = request.document != nullptr && request.document->quietReads != 0;
  const uint32_t base = RetryBase(request.gapDistance);
  uint32_t chunk = request.raw ? 16 : 32;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(chunk, count - done);
    uint8_t* out = buffer + size_t{done} * unit;
    if (n > 1) {
      const bool ok = ReadRun(device, out, firstLba + done, n, request.raw);
      NoteAttempt(job, ok);
      if (ok) {
        done += n;
        continue;
      }
      // `done` has not moved, so the failed chunk is gone through again from its first sector.
      chunk = 1;  // read sector by sector for the rest of the call
      continue;
    }
    const uint32_t attempts = request.raw ? base + 1 : 2;
    bool ok = false;
    for (uint32_t a = 0; a < attempts && !ok; ++a) {
      ok = ReadRun(device, out, firstLba + done, 1, request.raw);
      NoteAttempt(job, ok);
    }
    if (ok) {
      ++done;
      continue;
    }
    if (request.gapDistance != 0) {
      // Gaps are often unreadable by design: the rest of the gap is silence.
      std::memset(out, 0, size_t{count - done} * unit);
      if (request.zeroFilled != nullptr) *request.zeroFilled = true;
      return 1;
    }
    // This test comes before the next one, so a caller that does not ask gets a failure even under
    // ignore-all or probing.
    if (!request.ask) return 0;
    if ((job != nullptr && job->ignoreAllErrors) || probing) {
      std::memset(out, 0, unit);
      ++done;
      continue;
    }
    const std::u16string error = GetLastErrorText();
    const int answer = AskRetryFileError(request.pathText,
                                         error.empty() ? GetLangString(0, u"Can not read CD/DVD/BD sector.") : error);
    // Retry leaves `done` as it is, which gives the same sector a full new round of attempts.
    if (answer == IDRETRY) continue;
    if (answer != IDIGNORE) return 0;
    std::memset(out, 0, unit);
    ++done;
    if (job != nullptr && AppMessageBox(GetLangString(0, u"Do you want to ignore all errors?"),
                                        MB_YESNO | MB_ICONQUESTION) == IDYES) {
      job->ignoreAllErrors = true;
      g_ignoreAllReadErrors = true;
    }
  }
  return 1;
}

}  // namespace devices
