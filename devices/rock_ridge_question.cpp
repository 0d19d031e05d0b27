#include "devices/rock_ridge_question.h"

#include <string>
#include <vector>

#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/iso_rock_ridge_names.h"
#include "filesystems/iso9660/iso_system_use.h"

namespace devices {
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

// What the question says about names: all of them on a volume read without Joliet (its ISO 9660 names
// are all a reader without Rock Ridge finds), else those its Joliet names do not keep whole.
std::u16string NamesLost(const ImageDocument* volume, const std::vector<std::u16string>& names) {
  if (!TreeReadThroughJoliet(volume)) {
    return GetLangString(0, u"The names of the files on this disc are kept in Rock Ridge records, which are not read "
                            u"here: in the new session they would change to their ISO 9660 names (in capitals, cut "
                            u"short, other characters replaced by \"_\").");
  }
  if (names.empty()) return {};
  std::u16string text = GetLangString(0, u"These names on the disc are kept whole only in Rock Ridge records, which "
                                         u"are not read here: in the new session they would change to the disc's "
                                         u"Joliet names.");
  AppendPaths(text, names);
  return text;
}

std::u16string LinksLost(const std::vector<std::u16string>& links) {
  if (links.empty()) return {};
  std::u16string text = GetLangString(0, u"These entries on the disc are symbolic links, which only Rock Ridge records "
                                         u"keep: in the new session they would be empty files.");
  AppendPaths(text, links);
  return text;
}

}  // namespace

bool AcceptRockRidgeLoss(ImageDocument* volume, bool quiet, std::u16string_view question) {
  // Rock Ridge records are System Use Sharing Protocol entries: a tree without the protocol
  // holds nothing beside its ISO 9660 and Joliet names.
  const iso9660::SystemUseProtocol protocol = iso9660::PrimarySystemUseProtocol(volume);
  if (!protocol.used) return true;
  const iso9660::RockRidgeNotShown lost = iso9660::FindRockRidgeNotShown(volume, volume->rootFolder, protocol);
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

}  // namespace devices
