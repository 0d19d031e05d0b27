/*
 * Builds the type lists of the file dialogs from constant rows. Each public builder names its rows
 * in display order; Build gets each label through GetLangString and has AppendFilter add label and
 * patterns to the growing list. Rows used by several dialogs are shared constants, the others are
 * written where they are used.
 */
#include "operations/file_filters.h"

#include <initializer_list>
#include <string_view>

#include "core/formatting.h"
#include "core/language.h"

namespace {

// The views point at string literals, so copying a row into an initializer list copies no text and
// leaves nothing dangling.
struct FilterRow {
  int textId;
  std::u16string_view label;
  std::u16string_view patterns;
};

constexpr std::u16string_view kImagePatterns =
    u"*.iso;*.daa;*.bin;*.cue;*.mdf;*.mds;*.ksi;*.ksp;*.ashdisc;*.bwi;*.b5i;*.lcd;*.img;*.cdi;*.cif;*.p01;*.pdi;"
    u"*.nrg;*.ncd;*.pxi;*.gi;*.fcd;*.vcd;*.c2d;*.dmg;*.bif;*.ima;*.flp;*.uif;*.isz";
constexpr std::u16string_view kArchivePatterns =
    u"*.zip;*.rar;*.7z;*.001;*.arj;*.bz2;*.bzip2;*.cab;*.cpio;*.deb;*.gz;*.gzip;*.lha;*.lzh;*.rpm;*.split;*.swm;"
    u"*.tar;*.taz;*.tbz;*tbz2;*.tgz;*.tpz;*.wim;*.z";
// The union of the image and archive patterns, written out by hand: a pattern added to either list
// has to be added here as well.
constexpr std::u16string_view kAllSupportedPatterns =
    u"*.zip;*.rar;*.7z;*.iso;*.001;*.arj;*.bz2;*.bzip2;*.cab;*.cpio;*.deb;*.gz;*.gzip;*.lha;*.lzh;*.rpm;*.split;"
    u"*.swm;*.tar;*.taz;*.tbz;*tbz2;*.tgz;*.tpz;*.wim;*.z;*.daa;*.bin;*.cue;*.mdf;*.mds;*.ksi;*.ksp;*.ashdisc;"
    u"*.bwi;*.b5i;*.lcd;*.img;*.cdi;*.cif;*.p01;*.pdi;*.nrg;*.ncd;*.pxi;*.gi;*.fcd;*.vcd;*.c2d;*.dmg;*.bif;*.ima;"
    u"*.flp;*.uif;*.isz";

constexpr FilterRow kAllFiles{30720, u"All Files", u"*.*"};
constexpr FilterRow kZip{30780, u"Zip Archives", u"*.zip"};
constexpr FilterRow k7z{30790, u"7z Archives", u"*.7z"};
constexpr FilterRow kImages{30740, u"All CD/DVD/BD Image Files", kImagePatterns};

// AppendFilter returns where the next row goes, so its result is carried from row to row. For the
// kZip row with its default label the list reads "Zip Archives (*.zip)", "*.zip", then the empty
// text that ends it.
std::u16string Build(std::initializer_list<FilterRow> rows) {
  std::u16string list;
  size_t position = 0;
  for (const FilterRow& row : rows) {
    position = AppendFilter(list, u'\0', position, GetLangString(row.textId, row.label), row.patterns);
  }
  // With no rows nothing has written the end mark, so two zeros stand in for an empty list.
  if (list.empty()) list.assign(2, u'\0');
  return list;
}

}  // namespace

std::u16string BuildOpenFilter() {
  return Build({{30730, u"All Supported Files", kAllSupportedPatterns},
                kZip,
                {30770, u"RAR Archives", u"*.rar"},
                k7z,
                {30750, u"All Archives", kArchivePatterns},
                kImages,
                kAllFiles});
}
std::u16string BuildImageOpenFilter() { return Build({kImages, kAllFiles}); }
std::u16string BuildZip7zFilter() { return Build({kZip, k7z}); }
std::u16string BuildIsoFilter() { return Build({{30760, u"Standard ISO Images", u"*.iso"}}); }
std::u16string BuildZipFilter() { return Build({kZip}); }
std::u16string Build7zFilter() { return Build({k7z}); }
std::u16string BuildKvfFilter() { return Build({{30800, u"Mountable Archives", u"*.kvf"}}); }
std::u16string BuildAllFilesFilter() { return Build({kAllFiles}); }
std::u16string BuildMusicFilesFilter() {
  return Build({{0, u"Music Files", u"*.mp3;*.wma;*.wav;*.ape;*.flac;*.ogg"}, kAllFiles});
}
std::u16string BuildVideoFilesFilter() { return Build({{0, u"Video Files", u"*.mpeg;*.mpg;*.dat"}, kAllFiles}); }
std::u16string BuildBinFilter() { return Build({{30801, u"BIN Image Files", u"*.bin"}}); }
std::u16string BuildXdiFilter() { return Build({{30802, u"Extended Disc Image Files", u"*.xdi"}}); }
