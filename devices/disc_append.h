// Adding a session to the disc in a drive. The data-disc compilation takes the files of the
// disc's last session: they stay where they lie on the disc, and the directories of the new
// session (written from the disc's next writable address) list them beside the files the user
// adds. Sequential media (CD-R/RW, DVD±R, DVD-RW, BD-R) must have been left open; on media
// written in place (DVD+RW, DVD-RAM, BD-RE, restricted-overwrite DVD-RW) the new session
// follows the volume already there and its descriptors are copied to the start of the disc.
#pragma once

#include <cstdint>

struct ImageDocument;

namespace devices {

// Where a further session of the disc starts and what the drive numbers it.
struct AppendPoint {
  int32_t nextWritableAddress = -1;
  int32_t trackNumber = 1;      // the number the session's first track gets (CD)
  int32_t sessionsOnDisc = 0;
  bool rewrittenInPlace = false;
};

// 1 with the point when the disc in the drive takes a further session; 0 when it does not
// (empty, closed, unknown, no drive), the reason shown to the user unless `quiet`.
[[nodiscard]] int FindAppendPoint(char16_t letter, AppendPoint* point, bool quiet);

// The files of the disc's last session join the compilation (a file or folder of the same name
// that the user added stays as the user's), and the compilation becomes that disc's next
// session. 1 done; 0 when the disc cannot take one (the reason was shown).
[[nodiscard]] int AppendDiscSessionTo(ImageDocument* compilation, char16_t letter);

// Takes the files of the disc out of the compilation again (the user's stay), which becomes a
// new disc.
void DetachDiscSession(ImageDocument* compilation);

}  // namespace devices
