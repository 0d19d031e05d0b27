// Volume files of split DAA and KSI images: their names under the three naming schemes, the
// mapping of a stream offset to a file and a position when reading, and the writer's side that
// spreads the stream over new volume files and completes their descriptors at the end.
//
// Scheme 0: name.part01.daa, name.part02.daa ... (99); scheme 1: name.part001.daa ... (512);
// scheme 2: name.daa, name.d00, name.d01 ... (101; KSI: name.ksi, name.k00 ...). A first file
// may end in ".exe" (a self-extractor); later files of schemes 0 and 1 then end in ".daa".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DaaContext;

// Volume k's name (k = 0 is the first file itself) built from the first file's name, keeping
// the case of every character it does not replace; empty when the name does not fit the scheme.
std::u16string BuildDaaVolumeName(std::u16string_view firstName, int k, int scheme);
// Builds and caches name k from the first file's name; 1, or 0 when it does not fit.
int EnsureDaaVolumeName(DaaContext* ctx, int k);
// name.daa for the current first name.
std::u16string MakeDaaMainFileName(const DaaContext* ctx);
// The first volume's name for any volume name (name.part07.daa -> name.part01.daa, name.d05 ->
// name.daa, name.k05 -> name.ksi), keeping the case of what it keeps; a replaced extension
// takes the case of the letter it replaces. Anything else is returned unchanged.
std::u16string GetDaaFirstVolumeName(std::u16string_view name);
bool IsDaaVolumeMagic(const uint8_t* bytes);
int GetDaaMaxVolumes(int scheme);

// Reading. Descriptors 1 and 2 of the first file's header area (`area` from the first
// descriptor on); 1, or 0 for an inconsistent set (count against the scheme, descriptor 2's
// slots and length, volume sizes below their header area).
int ReadDaaVolumeInfo(DaaContext* ctx, const uint8_t* area, size_t areaLength);
// Reads a stream range from the one file or across volumes (asking for a missing volume);
// 1 or 0.
int ReadDaaStream(DaaContext* ctx, uint8_t* buffer, uint64_t offset, size_t length);
// Tries every later volume file of the set for reading; the paths that do not open (a reason
// other than a missing file is shown). Used before a conversion reads the whole set.
std::vector<std::u16string> MissingDaaVolumes(DaaContext* ctx);
bool OpenAllDaaVolumes(DaaContext* ctx);
// While volumes are missing, shows them and lets the user put them in place: 1 go on, 2 cancelled.
int OpenAllDaaVolumesOrAsk(DaaContext* ctx, bool allowSkip);

// Writing (split images only).
int SetupDaaVolumes(DaaContext* ctx);
int BeginDaaVolume(DaaContext* ctx);
int WriteDaaVolumes(DaaContext* ctx, const uint8_t* bytes, size_t length);
// Writes at a stream offset that lies in the first file (the table and the header area).
int RewriteDaaVolumes(DaaContext* ctx, const uint8_t* bytes, size_t length, uint64_t streamOffset);
int FinishDaaVolume(DaaContext* ctx);
// Descriptors 1 and 2 of the first file with the final count and sizes.
int FinishDaaFirstVolume(DaaContext* ctx);
int SwitchDaaWriteVolume(DaaContext* ctx, int k);
// Closes a later volume file the context holds open.
void CloseDaaVolumeFile(DaaContext* ctx);

// Writes at the position, halving the request after a short write until all is written or
// the request size reaches 0; the bytes written, or -1 for an error other than a full disk.
int64_t WriteUntilDiskFull(int file, const uint8_t* bytes, size_t length, uint64_t position);
