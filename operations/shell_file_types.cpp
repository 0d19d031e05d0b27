/*
 * Holds the fixed extension tables behind the file-manager entries and turns a stored number into
 * the default archive type.
 */
#include "operations/shell_file_types.h"

#include "core/settings.h"

namespace {

// Each entry keeps its leading dot, because the Nemo list drops the first character unseen. Every
// image extension below also stands here, so images are offered for extraction too.
constexpr std::u16string_view kArchiveExtensions[] = {
    u".zip", u".rar", u".7z",   u".kvf",  u".001", u".arj", u".bz2",     u".bzip2", u".cab", u".cpio", u".deb",
    u".gz",  u".gzip", u".lha", u".lzh",  u".rpm", u".split", u".swm",   u".tar",   u".taz", u".tbz",  u".tbz2",
    u".tgz", u".tpz", u".wim",  u".z",    u".iso", u".daa", u".bin",     u".cue",   u".mdf", u".mds",  u".ashdisc",
    u".bwi", u".b5i", u".lcd",  u".img",  u".cdi", u".cif", u".p01",     u".pdi",   u".nrg", u".ncd",  u".pxi",
    u".gi",  u".fcd", u".vcd",  u".c2d",  u".dmg", u".uif", u".isz",     u".ksi",   u".ksp", u".xdi"};
constexpr std::u16string_view kImageExtensions[] = {
    u".iso", u".daa", u".bin", u".cue", u".mdf", u".mds", u".ashdisc", u".bwi", u".b5i", u".lcd", u".img", u".cdi", u".cif",
    u".p01", u".pdi", u".nrg", u".ncd", u".pxi", u".gi",  u".fcd", u".vcd",     u".c2d", u".dmg", u".uif", u".xdi", u".isz"};
// The position is the stored setting value, so 2 gives "kvf"; reordering changes what saved
// settings mean, and a new type needs the upper bound 3 raised.
constexpr std::u16string_view kArchiveTypes[] = {u"zip", u"7z", u"kvf", u"iso"};

}  // namespace

std::span<const std::u16string_view> ShellArchiveExtensions() { return kArchiveExtensions; }

std::span<const std::u16string_view> ShellImageExtensions() { return kImageExtensions; }

std::u16string DefaultArchiveExtension() {
  return std::u16string(kArchiveTypes[GetSettingInRange(u"DefaultFileType", 0, 0, 3)]);
}
