// Reads .lng language files, the program's own translation format.
//
// Layout (little-endian, texts UTF-16LE NUL-terminated and not aligned): a 15-byte header
// {"LANG", u16 header size 15, u8 version 2, u32 entry count, u32 CRC-32 of bytes 15..end
// plus 1}, then records from offset 15 to the end. A record starts with a byte c whose high
// nibble is its type: 0x10 a header field chosen by the low nibble (1 u16 language id,
// 2 name, 3 font face, 4 u32 font size, 5 native name); 0x20 a run of n string-table
// entries {u16 id, text}; 0x40 a run of n control texts of one dialog or menu
// {u16 control id, key text when the id is 0xFFFF, text}, n being the 12-bit count formed by
// the low nibble of c and the byte after it (0x40 also carries a u16 dialog id behind the
// count, never 0 or 1). Every other type makes the file invalid.
//
// Strategy: the file is untrusted. It is read whole (bounded size), its check value is
// verified, then records are parsed through one cursor that refuses to step past the end;
// every text must end inside the file and header texts must fit their 64-unit fields. The
// header's entry count is only a ceiling that is checked before each entry is stored, never
// a size to allocate by. The table is built aside and handed over only when the whole file
// parsed.
#include "core/language_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "core/crc32.h"
#include "platform/utf.h"

namespace {

constexpr std::size_t kHeaderSize = 15;
constexpr std::uint8_t kVersion = 2;

std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A forward reader over the record area that never passes its end.
class RecordCursor {
 public:
  explicit RecordCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ == bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

  std::optional<std::uint8_t> U8() {
    if (Remaining() < 1) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<std::uint16_t> U16() {
    if (Remaining() < 2) return std::nullopt;
    std::uint16_t v = ReadU16(bytes_.data() + pos_);
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> U32() {
    if (Remaining() < 4) return std::nullopt;
    std::uint32_t v = ReadU32(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }
  // A NUL-terminated UTF-16LE text; fails when no terminator lies inside the data or when
  // the text has `limit` units or more.
  std::optional<std::u16string> Text(std::size_t limit = SIZE_MAX) {
    std::u16string text;
    for (;;) {
      std::optional<std::uint16_t> unit = U16();
      if (!unit) return std::nullopt;
      if (*unit == 0) return text;
      if (text.size() + 1 >= limit) return std::nullopt;
      text.push_back(static_cast<char16_t>(*unit));
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

enum RecordType : std::uint8_t {
  kHeaderField = 0x10,
  kStringRun = 0x20,
  kControlRun = 0x40,
};

bool ParseHeaderField(std::uint8_t field, RecordCursor& in, LanguageTable& table) {
  switch (field) {
    case 1: {
      auto id = in.U16();
      if (!id) return false;
      table.languageId = *id;
      return true;
    }
    case 4: {
      auto size = in.U32();
      if (!size) return false;
      table.fontSize = *size;
      return true;
    }
    case 2:
    case 3:
    case 5: {
      auto text = in.Text(kLanguageHeaderTextLimit);
      if (!text) return false;
      std::u16string& target =
          field == 2 ? table.name : field == 3 ? table.fontFace : table.nativeName;
      target = std::move(*text);
      return true;
    }
    default:
      return false;
  }
}

// Stores one entry unless the header's ceiling is already reached.
bool AddEntry(LanguageTable& table, std::uint32_t ceiling, LanguageEntry entry) {
  if (table.entries.size() >= ceiling) return false;
  table.entries.push_back(std::move(entry));
  return true;
}

bool ParseStringRun(unsigned count, RecordCursor& in, LanguageTable& table,
                    std::uint32_t ceiling) {
  for (unsigned i = 0; i < count; ++i) {
    auto id = in.U16();
    if (!id) return false;
    auto text = in.Text();
    if (!text) return false;
    if (!AddEntry(table, ceiling, LanguageEntry{0, *id, false, {}, std::move(*text)}))
      return false;
  }
  return true;
}

bool ParseControlRun(unsigned count, RecordCursor& in, LanguageTable& table,
                     std::uint32_t ceiling) {
  auto dialogId = in.U16();
  if (!dialogId || *dialogId == 0 || *dialogId == 1) return false;
  for (unsigned i = 0; i < count; ++i) {
    auto controlId = in.U16();
    if (!controlId) return false;
    LanguageEntry entry{*dialogId, *controlId, false, {}, {}};
    if (*controlId == 0xFFFF) {
      auto key = in.Text();
      if (!key) return false;
      entry.hasKey = true;
      entry.key = std::move(*key);
    }
    auto text = in.Text();
    if (!text) return false;
    entry.text = std::move(*text);
    if (!AddEntry(table, ceiling, std::move(entry))) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::u16string_view path) {
  std::string osPath = platform::U8(path);
  int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
      static_cast<std::uint64_t>(st.st_size) <= kLanguageFileMaxSize) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done == bytes.size()) result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

}  // namespace

bool ValidateLanguageFile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const std::uint8_t* h = bytes.data();
  if (h[0] != 'L' || h[1] != 'A' || h[2] != 'N' || h[3] != 'G') return false;
  if (ReadU16(h + 4) != kHeaderSize || h[6] != kVersion) return false;
  std::span<const std::uint8_t> body = bytes.subspan(kHeaderSize);
  std::uint32_t crc = Crc32(body.data(), body.size());
  return ReadU32(h + 11) == static_cast<std::uint32_t>(crc + 1);
}

bool ParseLanguageFile(LanguageTable& table, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const std::uint32_t ceiling = ReadU32(bytes.data() + 7);
  LanguageTable parsed;
  RecordCursor in(bytes.subspan(kHeaderSize));
  while (!in.AtEnd()) {
    std::uint8_t c = *in.U8();
    std::uint8_t type = c & 0xF0;
    bool ok = false;
    if (type == kHeaderField) {
      ok = ParseHeaderField(c & 0x0F, in, parsed);
    } else if (type == kStringRun || type == kControlRun) {
      auto low = in.U8();
      if (!low) return false;
      unsigned count = (static_cast<unsigned>(c & 0x0F) << 8) | *low;
      ok = type == kStringRun ? ParseStringRun(count, in, parsed, ceiling)
                              : ParseControlRun(count, in, parsed, ceiling);
    }
    if (!ok) return false;
  }
  table = std::move(parsed);
  return true;
}

std::unique_ptr<LanguageTable> LoadLanguageFile(std::u16string_view path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes || !ValidateLanguageFile(*bytes)) return nullptr;
  auto table = std::make_unique<LanguageTable>();
  if (!ParseLanguageFile(*table, *bytes)) return nullptr;
  return table;
}

const std::u16string* FindLangString(const LanguageTable& table, int id) {
  for (const LanguageEntry& e : table.entries)
    if (e.kind == 0 && e.id == id) return &e.text;
  return nullptr;
}

const std::u16string* FindLangControlText(const LanguageTable& table, int dialogId,
                                          int controlId) {
  if (dialogId == 0) return nullptr;
  for (const LanguageEntry& e : table.entries)
    if (e.kind == dialogId && !e.hasKey && e.id == controlId) return &e.text;
  return nullptr;
}

const std::u16string* FindLangKeyText(const LanguageTable& table, int menuId,
                                      std::u16string_view key) {
  if (menuId == 0) return nullptr;
  for (const LanguageEntry& e : table.entries)
    if (e.kind == menuId && e.hasKey && e.key == key) return &e.text;
  return nullptr;
}
