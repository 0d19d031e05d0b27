// Tar member paths where the archive library reads an old GNU header's times as a name prefix;
// see tar_member_paths.h.
#include "containers/archive/tar_member_paths.h"

#include <algorithm>
#include <span>

#include "containers/archive/archive_open.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/tar_headers.h"
#include "platform/file_io.h"
#include "platform/utf.h"

using namespace sevenzip;

namespace {

// The words of an item's characteristics: its type flag first ("0", "D", or "[00]" for a NUL),
// then the header layout and what the library made of it ("GNU", "PREFIX", "LongName", ...).
std::vector<std::u16string> Characteristics(IInArchive* handler, uint32_t index) {
  PropertyValue value;
  std::u16string text;
  if (handler->GetProperty(index, kpidCharacts, value.put()) != S_OK || value.type() != VT_BSTR ||
      !PropertyToText(value.get(), text)) {
    return {};
  }
  std::vector<std::u16string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u' ', start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool Holds(const std::vector<std::u16string>& words, std::u16string_view word) {
  return std::find(words.begin() + std::min<size_t>(words.size(), 1), words.end(), word) != words.end();
}

// Whether the library's item and the header read here are one member: the same type flag (a
// letter or digit as itself; others the library writes in brackets), layout and long name.
bool SameMember(const std::vector<std::u16string>& words, const TarMemberHeader& header) {
  if (words.empty()) return false;
  const char type = header.typeFlag;
  const bool plain = (type >= '0' && type <= '9') || (type >= 'A' && type <= 'Z') || (type >= 'a' && type <= 'z');
  if (plain ? words[0] != std::u16string(1, static_cast<char16_t>(type)) : words[0].front() != u'[') return false;
  return Holds(words, u"GNU") == header.gnuMagic && Holds(words, u"LongName") == header.longName;
}

// The library joined the header's time field to its name as a folder.
bool PrefixJoined(const std::vector<std::u16string>& words, const TarMemberHeader& header) {
  return header.gnuMagic && !header.longName && !header.prefixField.empty() && Holds(words, u"PREFIX");
}

// Signs in an item's characteristics that its name is not the one GNU tar reads: the time field
// of an old GNU header joined as a folder, or a pax header the library could not read.
bool JoinedTime(const std::vector<std::u16string>& words) {
  return Holds(words, u"GNU") && Holds(words, u"PREFIX") && !Holds(words, u"LongName");
}
bool PaxUnread(const std::vector<std::u16string>& words) { return Holds(words, u"PAX_error"); }

std::u16string DecodedUtf8(const std::string& bytes) {
  return platform::IsWellFormedUtf8(bytes) ? platform::Utf8ToUtf16(bytes) : std::u16string();
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The member's path as GNU tar reads it, from the library's: the joined folder taken off. Empty
// when the library's path does not begin with it, or the name field is not text to decode.
std::u16string PathWithoutJoinedTime(IInArchive* handler, uint32_t index, const TarMemberHeader& header) {
  if (!IsAscii(header.prefixField)) return DecodedUtf8(header.nameField);
  std::u16string path;
  if (GetArchiveItemPath(handler, index, path) != S_OK) return {};
  std::u16string joined(header.prefixField.begin(), header.prefixField.end());
  joined += u'/';
  if (path.size() <= joined.size() || path.compare(0, joined.size(), joined) != 0) return {};
  return path.substr(joined.size());
}

size_t ReadStreamAt(IInStream* stream, uint64_t offset, std::span<uint8_t> buffer) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || stream->Seek(static_cast<int64_t>(offset), kSeekSet, nullptr) != S_OK) {
    return 0;
  }
  size_t done = 0;
  while (done < buffer.size()) {
    uint32_t got = 0;
    const uint32_t asked = static_cast<uint32_t>(std::min<size_t>(buffer.size() - done, UINT32_MAX));
    if (stream->Read(buffer.data() + done, asked, &got) != S_OK || got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

std::vector<std::u16string> CorrectedTarMemberPaths(const ArchiveLink& link, std::u16string_view archivePath,
                                                    uint32_t itemCount) {
  IInArchive* handler = GetActiveArchive(link);
  if (handler == nullptr || itemCount == 0) return {};
  std::vector<std::vector<std::u16string>> words(itemCount);
  bool anyMisread = false;
  for (uint32_t i = 0; i < itemCount; ++i) {
    words[i] = Characteristics(handler, i);
    anyMisread = anyMisread || JoinedTime(words[i]) || PaxUnread(words[i]);
  }
  if (!anyMisread) return {};

  std::vector<TarMemberHeader> headers;
  if (link.inner) {
    IInStream* stream = link.innerStream.get();
    if (stream == nullptr) return {};
    headers = ReadTarMemberHeaders([stream](uint64_t at, std::span<uint8_t> buffer) { return ReadStreamAt(stream, at, buffer); },
                                   itemCount);
  } else {
    const platform::UniqueFile file(platform::OpenFile(archivePath, platform::OpenMode::kRead));
    if (!file) return {};
    headers = ReadTarMemberHeaders(
        [&file](uint64_t at, std::span<uint8_t> buffer) {
          const int64_t got = platform::ReadAt(file.get(), buffer.data(), buffer.size(), at);
          return got > 0 ? static_cast<size_t>(got) : size_t{0};
        },
        itemCount);
  }
  for (size_t i = 0; i < headers.size(); ++i) {
    if (!SameMember(words[i], headers[i])) return {};
  }
  std::vector<std::u16string> paths(itemCount);
  bool anyCorrected = false;
  for (uint32_t i = 0; i < headers.size(); ++i) {
    if (PrefixJoined(words[i], headers[i])) {
      paths[i] = PathWithoutJoinedTime(handler, i, headers[i]);
    } else if (PaxUnread(words[i]) && headers[i].paxPath) {
      paths[i] = DecodedUtf8(*headers[i].paxPath);
    }
    anyCorrected = anyCorrected || !paths[i].empty();
  }
  if (!anyCorrected) paths.clear();
  return paths;
}
