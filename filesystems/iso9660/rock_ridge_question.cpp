#include "filesystems/iso9660/rock_ridge_question.h"

#include <string>
#include <vector>

#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/iso_rock_ridge_names.h"
#include "filesystems/iso9660/iso_system_use.h"

namespace iso9660 {
namespace {

// Paths the user is shown in one question; the rest are counted.
constexpr size_t kPathsListed = 10;

void AppendPaths(std::u16string& text, const std::vector<std::u16string>& paths) {
  text += u"\r\n";
  for (size_t i = 0; i < paths.size() && i < kPathsListed; ++i) text += u"\r\n" + paths[i];
  if (paths.size() <= kPathsListed) return;
  std::u16string more = GetLangString(0, u"... and %d more");
  const std::string count = std::to_string(paths.size() - kPathsListed);
  if (const size_t at = more.find(u"%d"); at != std::u16string::npos) {
    more.replace(at, 2, std::u16string(count.begin(), count.end()));
  }
  text += u"\r\n" + more;
}

// What the question says about names: all of them on a volume read without Joliet (its ISO 9660
// names are all a reader without Rock Ridge finds), else those its Joliet names do not keep
// whole. One text serves a disc and an image file alike, since the burn and the save ask it.
std::u16string NamesLost(const ImageDocument* volume, const std::vector<std::u16string>& names) {
  if (!TreeReadThroughJoliet(volume)) {
    return GetLangString(0, u"The names of the files of this volume are kept in Rock Ridge records, which are not "
                            u"read here: in what is written they would change to their ISO 9660 names (in capitals, "
                            u"cut short, other characters replaced by \"_\").");
  }
  if (names.empty()) return {};
  std::u16string text = GetLangString(0, u"These names of the volume are kept whole only in Rock Ridge records, "
                                         u"which are not read here: in what is written they would change to its "
                                         u"Joliet names.");
  AppendPaths(text, names);
  return text;
}

std::u16string LinksLost(const std::vector<std::u16string>& links) {
  if (links.empty()) return {};
  std::u16string text = GetLangString(0, u"These entries of the volume are symbolic links, which only Rock Ridge "
                                         u"records keep: in what is written they would be empty files, or missing.");
  AppendPaths(text, links);
  return text;
}

}  // namespace

bool AcceptRockRidgeLoss(ImageDocument* volume, bool quiet, std::u16string_view question) {
  // A tree read from another file system of the image (HFS+, UDF) has names of its own. Rock
  // Ridge records are System Use Sharing Protocol entries: a volume without the protocol holds
  // nothing beside its ISO 9660 and Joliet names.
  if (!TreeReadFromIsoVolume(volume)) return true;
  const SystemUseProtocol protocol = PrimarySystemUseProtocol(volume);
  if (!protocol.used) return true;
  const RockRidgeNotShown lost = FindRockRidgeNotShown(volume, volume->rootFolder, protocol);
  std::u16string text = NamesLost(volume, lost.names);
  if (const std::u16string links = LinksLost(lost.links); !links.empty()) {
    text += (text.empty() ? u"" : u"\r\n\r\n") + links;
  }
  // A volume without Joliet loses its names even when the walk finds no record it can read.
  if (text.empty()) return true;
  if (quiet) return false;
  text += u"\r\n\r\n" + std::u16string(question);
  return AppMessageBox(text, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) == IDYES;
}

}  // namespace iso9660
