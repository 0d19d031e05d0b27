/*
 * Turns a folder of .ico files into one run of records in memory, then writes that run raw and as
 * compressed C text. DumpResIcons drives the work: for each id the file is read whole, checked and
 * appended to one shared vector, with the space still left passed along so that the run stays
 * within its fixed capacity. Both outputs come from the same bytes, and neither is opened before
 * the last icon has been accepted.
 */
#include "resources/res_icon_dump.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/deflate_codec.h"

// The index is the id stored in the record, so inserting or reordering names renumbers the images.
// Too many names fail to compile, but too few would leave null pointers at the end, which
// ReadResIconBitmap would append to a path.
const std::array<const char*, kResIconCount> kResIconFiles = {
    "ToolbarOperNew.ico", "ToolbarOperOpen.ico", "ToolbarOperSave.ico", "ToolbarOperAdd.ico",
    "ToolbarOperDelete.ico", "ToolbarOperExtract.ico", "ToolbarOperEncrypt.ico", "ToolbarOperCompress.ico",
    "ToolbarOperBurn.ico", "ToolbarOperMount.ico", "ToolbarOperHelp.ico", "ToolbarBrowseBack.ico",
    "ToolbarBrowseForward.ico", "ToolbarBrowseUp.ico", "ToolbarBrowseFolders.ico", "ToolbarBrowseViewType.ico",
    "ToolbarAudioPlay.ico", "ToolbarAudioStop.ico", "ToolbarAudioPrev.ico", "ToolbarAudioNext.ico",
    "ToolbarAudioUp.ico", "ToolbarAudioDown.ico", "ToolbarAudioViewType.ico", "Icon16_FileNew.ico",
    "Icon16_Folder.ico", "Icon16_Skin.ico", "Icon16_FileOpen.ico", "Icon16_ActionDelete.ico",
    "Icon16_Help.ico", "Icon16_HelpAbout.ico", "Icon16_HelpHome.ico", "Icon16_Settings.ico",
    "Icon16_FileSave.ico", "Icon16_Properties.ico", "Icon16_EditCut.ico", "Icon16_EditCopy.ico",
    "Icon16_EditPaste.ico", "Icon16_Exit.ico", "Icon16_Burn.ico", "Icon16_Compress.ico",
    "Icon16_Convert.ico", "Icon16_Add.ico", "Icon16_AddAudio.ico", "Icon16_CopyDisc.ico",
    "Icon16_MakeImage.ico", "Icon16_TestFile.ico", "Icon16_Extract.ico", "Icon16_NewFolder.ico",
    "Icon16_Information.ico", "Icon16_Disc.ico", "ArrowDown.ico", "Icon16_Check.ico",
    "Icon16_Lock.ico", "ToolbarEffectHot.ico", "ToolbarEffectPressed.ico", "ToolbarEffectDropArrowHot.ico",
    "ToolbarEffectDropArrowPressed1.ico", "ToolbarEffectDropArrowPressed2.ico", "PropbarEffectHot.ico",
    "PropbarEffectPressed.ico", "BurnFrame01.ico", "BurnFrame02.ico", "BurnFrame03.ico",
    "BurnFrame04.ico", "BurnFrame05.ico", "BurnFrame06.ico", "BurnFrame07.ico",
    "BurnFrame08.ico", "Icon48_Cdrom.ico", "Logo.ico", "Icon16_CheckUpdate.ico",
    "Icon16_Search.ico",
};

namespace {

constexpr std::size_t kIconDirHeader = 6;
constexpr std::size_t kIconDirEntry = 16;
constexpr std::size_t kInfoHeader = 40;
// An icon file larger than this is not one of ours.
constexpr std::size_t kMaxIconFile = 1024 * 1024;

// Little-endian and built byte by byte, so neither host byte order nor alignment matters. The
// caller must have checked that the bytes exist.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// The top byte is widened to unsigned before its shift, since as an int it could run into the sign
// bit. Bytes 28 00 00 00 give 40.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// The size comes from seeking to the end, so an empty, unseekable or oversized file is refused
// before memory is set aside for it. A short read puts the stream in a failed state and gives
// false.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxIconFile) return false;
  in.seekg(0);
  bytes.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  return static_cast<bool>(in);
}

// A failed open leaves the stream in a failed state in which write does nothing, so the open needs
// no test of its own.
bool WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(std::string(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// Every check comes before the first Put call, so a refused icon leaves `out` as it was. A 16x16
// icon has 16 * 16 * 4 = 1024 pixel bytes and gives a record of 1036.
std::size_t MakeResIconRecord(std::span<const std::uint8_t> ico, std::uint32_t imageId, std::size_t room,
                              std::vector<std::uint8_t>& out) {
  // Directory: reserved 0, type 1 (icon), at least one entry; the first entry is the image.
  if (ico.size() < kIconDirHeader + kIconDirEntry) return 0;
  if (U16(ico, 0) != 0 || U16(ico, 2) != 1 || U16(ico, 4) == 0) return 0;
  const std::size_t entry = kIconDirHeader;
  // The directory stores each side in one byte, so 256 is written as 0.
  const std::uint32_t width = ico[entry] == 0 ? 256u : ico[entry];
  const std::uint32_t height = ico[entry + 1] == 0 ? 256u : ico[entry + 1];
  const std::uint32_t imageBytes = U32(ico, entry + 8);
  const std::uint32_t imageOffset = U32(ico, entry + 12);
  // The offset is tested first so that the subtraction cannot wrap; adding the two 32-bit values
  // instead could overflow and pass.
  if (imageOffset > ico.size() || imageBytes > ico.size() - imageOffset) return 0;
  std::span<const std::uint8_t> image = ico.subspan(imageOffset, imageBytes);
  if (image.size() < kInfoHeader || U32(image, 0) != kInfoHeader) return 0;  // also refuses PNG
  const auto infoWidth = static_cast<std::int32_t>(U32(image, 4));
  // Signed, because a top-down bitmap stores a negative height, which then fails the comparison
  // below. An icon of 16 rows stores 32.
  const auto infoHeight = static_cast<std::int32_t>(U32(image, 8));
  // The stored height counts the colour rows and the mask rows; bottom-up only.
  if (infoWidth != static_cast<std::int32_t>(width) || infoHeight != static_cast<std::int32_t>(height * 2)) return 0;
  // One plane, 32 bits per pixel, no compression.
  if (U16(image, 12) != 1 || U16(image, 14) != 32 || U32(image, 16) != 0) return 0;
  const std::size_t pixelBytes = static_cast<std::size_t>(width) * height * 4;
  // Only the colour rows must be present. The mask after them is neither checked nor copied.
  if (pixelBytes > image.size() - kInfoHeader) return 0;
  const std::size_t record = kResIconRecordHeader + pixelBytes;
  if (record > room) return 0;
  PutU32(out, static_cast<std::uint32_t>(pixelBytes));
  PutU32(out, imageId);
  PutU16(out, width);
  PutU16(out, height);
  const auto pixels = image.subspan(kInfoHeader, pixelBytes);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return record;
}

// The range check guards the table index. An empty `resDir` gets no '/', so the name is then
// looked up in the current directory.
std::size_t ReadResIconBitmap(std::string_view resDir, int imageId, std::size_t room, std::vector<std::uint8_t>& out) {
  if (imageId < 0 || imageId >= kResIconCount) return 0;
  std::string path(resDir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kResIconFiles[static_cast<std::size_t>(imageId)];
  std::vector<std::uint8_t> file;
  if (!ReadWholeFile(path, file)) return 0;
  return MakeResIconRecord(file, static_cast<std::uint32_t>(imageId), room, out);
}

// The count 72 is literal text here and must be kept equal to kResIconCount.
std::string FormatResIconText(std::span<const std::uint8_t> compressed) {
  std::string text = "#define\tNUM_RES_ICON\t72\r\nBYTE\tg_ucResIcon[] = \r\n{\r\n\t";
  char hex[8];
  for (std::size_t i = 0; i < compressed.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02x", compressed[i]);
    text += hex;
    // Leaves before a separator is added, so the last byte has no comma. With 17 bytes, the 16th
    // is followed by a line break and the 17th by the closing brace.
    if (i + 1 == compressed.size()) break;
    text += (i + 1) % 16 == 0 ? ",\r\n\t" : ", ";
  }
  text += "\r\n};\r\n";
  return text;
}

bool DumpResIcons(std::string_view resDir, std::string_view recordsPath, std::string_view textPath) {
  std::vector<std::uint8_t> records;
  records.reserve(kResIconRecordsCapacity);
  for (int id = 0; id < kResIconCount; ++id) {
    // No record larger than the room is appended, so records.size() stays within the capacity and
    // this subtraction cannot wrap.
    if (ReadResIconBitmap(resDir, id, kResIconRecordsCapacity - records.size(), records) == 0) return false;
  }
  if (!recordsPath.empty() && !WriteWholeFile(recordsPath, records)) return false;
  if (textPath.empty()) return true;
  std::vector<std::uint8_t> compressed(kResIconCompressedCapacity);
  // The codec takes int sizes; both buffers are bounded at 1 MiB, so the casts lose nothing.
  const int written = CompressChunked(records.data(), compressed.data(), static_cast<int>(records.size()),
                                      static_cast<int>(compressed.size()));
  if (written <= 0) return false;
  const std::string text = FormatResIconText(std::span(compressed).first(static_cast<std::size_t>(written)));
  return WriteWholeFile(textPath, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
