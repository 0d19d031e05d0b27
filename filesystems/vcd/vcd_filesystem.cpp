// Keeps the folders of a Video CD or Super Video CD in step with its MPEG tracks after tracks
// were removed: one track file per remaining track (sized and marked for it), stale track and
// segment files gone, the folders the players look for present.
//
// The structure files are another matter. INFO and ENTRIES are rebuilt from the opened disc's
// own copies whenever the image is planned (vcd_layout.cpp). The play lists (LOT, PSD and their
// extension copies), TRACKS.SVD, SEARCH.DAT and SCANDATA.DAT describe the tracks by times and
// access points that only the MPEG streams give; no stream information is gathered from the
// tracks, so these files cannot be rebuilt. A disc holding any of them refuses the removal of a
// track instead of being written with files that describe tracks it no longer has.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "filesystems/vcd/video_cd.h"

namespace {

bool IsFolder(const TreeEntry* e) { return e != nullptr && e->IsDirectory() && e->folder != nullptr; }
bool IsFile(const TreeEntry* e) { return e != nullptr && !e->IsDirectory(); }

TreeEntry* Find(TreeFolder* folder, std::u16string_view name) {
  return folder != nullptr ? FindEntryByName(folder, name) : nullptr;
}

void Remove(ImageDocument* doc, TreeFolder* folder, TreeEntry* e) {
  UpdateViewsForEntry(doc, folder, e, 0);
  if (IsFolder(e)) {
    DeleteFolder(doc, e->folder);
  } else {
    DeleteEntry(doc, e);
  }
}

// The folder `name` in `parent`, made when missing (a file of that name is removed first).
TreeEntry* EnsureFolder(ImageDocument* doc, TreeFolder* parent, std::u16string_view name) {
  TreeEntry* e = Find(parent, name);
  if (IsFolder(e)) return e;
  if (e != nullptr) Remove(doc, parent, e);
  e = NewFolderEntry(doc, parent, name);
  if (e != nullptr) UpdateViewsForEntry(doc, parent, e, 1);
  return IsFolder(e) ? e : nullptr;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

bool IsDigits(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return !text.empty();
}

// A track file name: AVSEQnn or MUSICnn with .DAT or .MPG; its number, else -1.
int TrackFileNumber(std::u16string_view name, bool* music) {
  if (name.size() != 11) return -1;
  const std::u16string_view prefix = name.substr(0, 5);
  const std::u16string_view extension = name.substr(7);
  if (prefix != u"AVSEQ" && prefix != u"MUSIC") return -1;
  if (extension != u".DAT" && extension != u".MPG") return -1;
  if (!IsDigits(name.substr(5, 2))) return -1;
  *music = prefix == u"MUSIC";
  return (name[5] - u'0') * 10 + (name[6] - u'0');
}

bool IsSegmentItem(std::u16string_view name) {
  return name.size() == 12 && name.substr(0, 4) == u"ITEM" && IsDigits(name.substr(4, 4)) &&
         (name.substr(8) == u".DAT" || name.substr(8) == u".MPG");
}

// Structure files that cannot be rebuilt for a changed set of tracks, present on the disc.
std::vector<std::u16string> UnrebuildableFiles(ImageDocument* doc) {
  std::vector<std::u16string> found;
  const bool svcd = doc->videoCdKind == kSuperVideoCd;
  TreeFolder* structure = nullptr;
  if (TreeEntry* e = Find(doc->rootFolder, svcd ? u"SVCD" : u"VCD"); IsFolder(e)) structure = e->folder;
  for (const char16_t* name : {u"LOT.VCD", u"PSD.VCD", u"LOT.SVD", u"PSD.SVD", u"TRACKS.SVD", u"SEARCH.DAT"}) {
    if (IsFile(Find(structure, name))) found.emplace_back(name);
  }
  if (TreeEntry* ext = Find(doc->rootFolder, u"EXT"); IsFolder(ext)) {
    for (const char16_t* name : {u"LOT_X.VCD", u"PSD_X.VCD", u"SCANDATA.DAT"}) {
      if (IsFile(Find(ext->folder, name))) found.emplace_back(name);
    }
  }
  return found;
}

}  // namespace

int CanRemoveVideoCdTracks(ImageDocument* doc) {
  if (doc == nullptr || doc->videoCdKind == 0) return 1;
  const std::vector<std::u16string> files = UnrebuildableFiles(doc);
  if (files.empty()) return 1;
  std::u16string list;
  for (const std::u16string& name : files) list += (list.empty() ? u"" : u", ") + name;
  std::u16string text = GetLangString(
      0, u"The tracks of this Video CD cannot be removed: its structure files (%s) describe the tracks by their "
         u"contents and cannot be rebuilt for the remaining tracks.");
  if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, list);
  AppMessageBox(text, MB_ICONERROR);
  return 0;
}

int BuildVcdFileSystem(ImageDocument* doc) {
  if (doc == nullptr || doc->videoCdKind == 0 || doc->rootFolder == nullptr || doc->discLayout == nullptr) return 0;
  const bool svcd = doc->videoCdKind == kSuperVideoCd;
  const DiscLayout* layout = doc->discLayout;
  TreeFolder* root = doc->rootFolder;

  if (TreeEntry* cdi = Find(root, u"CDI"); IsFolder(cdi)) {
    cdi->placement = kVcdMarker;
    for (const char16_t* name : {u"CDI_IMAG.RTF", u"CDI_TEXT.FNT", u"CDI_VCD.APP", u"CDI_VCD.CFG"}) {
      if (TreeEntry* e = Find(cdi->folder, name); IsFile(e)) Remove(doc, cdi->folder, e);
    }
  }
  if (TreeEntry* ext = EnsureFolder(doc, root, u"EXT")) ext->placement = kVcdMarker;

  TreeEntry* mpeg = EnsureFolder(doc, root, svcd ? u"MPEG2" : u"MPEGAV");
  if (mpeg == nullptr) return 0;
  mpeg->placement = kVcdMarker;
  for (int n = 1; n < layout->trackCount && n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, svcd ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT", n);
    const std::u16string wide = Ascii(name);
    TreeEntry* track = Find(mpeg->folder, wide);
    if (track != nullptr && track->IsDirectory()) {
      Remove(doc, mpeg->folder, track);
      track = nullptr;
    }
    const uint64_t size = uint64_t(std::max(layout->trackLength[n], 0)) * 2048u;
    if (track == nullptr) {
      track = NewFileEntry(doc, mpeg->folder, wide, size, kVcdMarker + static_cast<uint32_t>(n));
      if (track == nullptr) return 0;
      UpdateViewsForEntry(doc, mpeg->folder, track, 1);
    }
    track->size = size;
    track->placement = kVcdMarker + static_cast<uint32_t>(n);
    track->lba = kVcdMarker + static_cast<uint32_t>(n) + 1;
    track->dataLba = 0;
  }
  std::vector<TreeEntry*> stale;
  for (TreeEntry* e = mpeg->folder->firstEntry; e != nullptr; e = e->nextEntry) {
    bool music = false;
    const int number = TrackFileNumber(e->name, &music);
    if (number >= 0 && (number == 0 || number >= layout->trackCount || music)) stale.push_back(e);
  }
  for (TreeEntry* e : stale) Remove(doc, mpeg->folder, e);

  if (TreeEntry* segment = EnsureFolder(doc, root, u"SEGMENT")) {
    segment->placement = kVcdMarker;
    std::vector<TreeEntry*> items;
    for (TreeEntry* e = segment->folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (IsSegmentItem(e->name)) items.push_back(e);
    }
    for (TreeEntry* e : items) Remove(doc, segment->folder, e);
  }

  TreeEntry* structure = EnsureFolder(doc, root, svcd ? u"SVCD" : u"VCD");
  if (structure == nullptr) return 0;
  structure->placement = kVcdMarker;
  // INFO and ENTRIES are rebuilt from the opened disc's copies when the image is planned; the
  // other structure files cannot be rebuilt (see above) and keep their data and placement.
  const std::pair<const char16_t*, uint32_t> required[] = {
      {svcd ? u"INFO.SVD" : u"INFO.VCD", kVcdInfoLba}, {svcd ? u"ENTRIES.SVD" : u"ENTRIES.VCD", kVcdEntriesLba}};
  for (const auto& [name, lba] : required) {
    TreeEntry* e = Find(structure->folder, name);
    if (e == nullptr) {
      e = NewFileEntry(doc, structure->folder, name, 0, lba);
      if (e != nullptr) UpdateViewsForEntry(doc, structure->folder, e, 1);
    }
    if (e != nullptr) e->placement = lba;
  }
  return UnrebuildableFiles(doc).empty() ? 1 : 0;
}
