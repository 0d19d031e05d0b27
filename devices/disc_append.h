// Adding a session to the disc in a drive. The data-disc compilation takes the files of the
// disc's last session: they stay where they lie on the disc, and the directories of the new
// session (written from the disc's next writable address) list them beside the files the user
// adds. Sequential media (CD-R/RW, DVD±R, DVD-RW, BD-R) must have been left open; on media
// written in place (DVD+RW, DVD-RAM, BD-RE, restricted-overwrite DVD-RW) the new session
// follows the volume already there and its descriptors are copied to the start of the disc.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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

// Where the files of a compilation lie on the disc it was last burnt onto, by their paths in
// the compilation ("docs/letter.txt"). A session appended to that disc keeps them where they
// are instead of writing them again.
struct BurntFile {
  std::u16string sourcePath;
  uint64_t size = 0;
  uint32_t lba = 0;
};
struct BurntCompilation {
  char16_t letter = 0;
  std::unordered_map<std::u16string, BurntFile> files;
  // The name the disc shows for each file and folder, by its path in the compilation, where
  // the two differ (a ";", a name longer than the disc takes, a clash of cut names).
  std::unordered_map<std::u16string, std::u16string> discNames;
};

// After `compilation` was burnt onto the disc in `letter`: where each of its files now lies
// (the data LBAs of the plan that was burnt).
[[nodiscard]] BurntCompilation RecordBurntCompilation(const ImageDocument* compilation, char16_t letter);

// The files of the disc's last session join the compilation, and the compilation becomes that
// disc's next session. A file or folder of the same name that the user added stays as the
// user's; when `lastBurn` tells that the user's file is the very one the disc holds there (the
// compilation burnt it onto this disc), its data stays on the disc and is not written again.
// An entry of the user that the disc holds under another name (the disc changed it) takes the
// disc's name, so that it stays one entry, written once.
// 1 done; 0 when the disc cannot take a session (the reason was shown unless `quiet`);
// kNamesNotAccepted when the disc's Rock Ridge names would change in the new session and the
// user said no, or was not asked (`askNames` false).
inline constexpr int kNamesNotAccepted = -1;
[[nodiscard]] int AppendDiscSessionTo(ImageDocument* compilation, char16_t letter,
                                      const BurntCompilation* lastBurn = nullptr, bool quiet = false,
                                      bool askNames = true);

// Takes the files of the disc out of the compilation again (the user's stay), which becomes a
// new disc.
void DetachDiscSession(ImageDocument* compilation);

}  // namespace devices
