// Single-byte code pages are decoded through a 256-entry table and encoded through its inverse,
// both built once per code page from iconv and then shared by every thread without a lock:
// a table never changes after it is published. Bytes iconv rejects (the holes of Windows-1252
// and its relatives) decode to U+0080 + (byte - 0x80), the mapping Windows itself applies, so that
// a name made there reads back and round-trips. Other code pages stream through iconv.
#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/utf.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

int CanonicalCodePage(int codePage) {
  if (codePage == kCodePageAnsi) return kCodePageWindows1252;
  if (codePage == kCodePageOem) return kCodePageOem437;
  return codePage;
}

// The iconv name of a code page that has one byte per character, or "" for other code pages.
std::string SingleByteCharset(int codePage) {
  if (codePage == kCodePageMacRoman) return "MACINTOSH";
  if (codePage >= 28591 && codePage <= 28606 && codePage != 28600 && codePage != 28602)
    return "ISO-8859-" + std::to_string(codePage - 28590);
  if ((codePage >= 1250 && codePage <= 1258) || codePage == 437 || codePage == 737 ||
      codePage == 775 || (codePage >= 850 && codePage <= 869) || codePage == 874)
    return "CP" + std::to_string(codePage);
  return "";
}

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() {
    if (valid()) iconv_close(cd_);
  }
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The inverse is the 256 (unit, byte) pairs sorted, not an array over every UTF-16 unit: that
// would be 128 KiB to clear and fill, a cost every short console run paid for one volume label.
struct SingleByteTable {
  std::array<char16_t, 256> decode{};
  std::array<std::pair<char16_t, uint8_t>, 256> encode{};  // by unit, then byte

  // The byte for a unit, -1 when none; the lower byte when two bytes decode to the same unit.
  int Encode(char16_t unit) const {
    const auto at = std::lower_bound(encode.begin(), encode.end(), std::pair<char16_t, uint8_t>{unit, 0});
    return at != encode.end() && at->first == unit ? at->second : -1;
  }
};

std::unique_ptr<SingleByteTable> BuildTable(const std::string& charset) {
  IconvHandle cd("UTF-16LE", charset.c_str());
  if (!cd.valid()) return nullptr;
  auto table = std::make_unique<SingleByteTable>();
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    const size_t result = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    char16_t unit = static_cast<char16_t>(byte);  // the hole mapping
    if (result != static_cast<size_t>(-1) && sizeof out - outLeft == 2)
      unit = static_cast<char16_t>(out[0] | (out[1] << 8));
    table->decode[byte] = unit;
    table->encode[byte] = {unit, static_cast<uint8_t>(byte)};
  }
  std::sort(table->encode.begin(), table->encode.end());
  return table;
}

const SingleByteTable* TableFor(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<SingleByteTable>> tables;
  const std::string charset = SingleByteCharset(codePage);
  if (charset.empty()) return nullptr;
  std::lock_guard lock(mutex);
  auto& slot = tables[codePage];
  if (!slot) slot = BuildTable(charset);
  return slot.get();
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string EncodeSingleByte(const SingleByteTable& table, std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // one character, one default character
      out.push_back(kDefaultChar);
      continue;
    }
    const int byte = table.Encode(c);
    out.push_back(byte < 0 ? kDefaultChar : static_cast<char>(byte));
  }
  return out;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  if (bytes.size() % 2 != 0) out.push_back(kReplacement);
  return out;
}

std::string EncodeUtf16(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char16_t c : text) {
    const char hi = static_cast<char>(c >> 8);
    const char lo = static_cast<char>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

std::string GenericCharset(int codePage) { return "CP" + std::to_string(codePage); }

// Runs iconv over the whole input; at a sequence it cannot convert it appends `replacement` and
// steps over skipLength(input, position) bytes (a whole surrogate pair when encoding UTF-16).
template <typename Skip>
std::optional<std::string> StreamConvert(const char* to, const char* from, std::string_view in,
                                         std::string_view replacement, Skip skipLength) {
  IconvHandle cd(to, from);
  if (!cd.valid()) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t pos = 0;
  while (pos < in.size()) {
    char* inPtr = const_cast<char*>(in.data() + pos);
    size_t inLeft = in.size() - pos;
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, sizeof buffer - outLeft);
    pos = in.size() - inLeft;
    if (result != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ or EINVAL (cut short at the end): replace and step over the offending unit.
    out.append(replacement);
    pos += std::min(skipLength(in, pos), in.size() - pos);
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);  // a stateful charset's closing shift
  out.append(buffer, sizeof buffer - outLeft);
  return out;
}

// Text in a code page is text, not a disk name: the escape of a stray byte is marked as the
// damage it is rather than carried as the lone surrogate the path conversion keeps it in.
void ReplaceStrayByteUnits(std::u16string& text) {
  for (size_t i = FindStrayByteEscape(text); i != std::u16string::npos; i = FindStrayByteEscape(text, i + 1)) {
    text[i] = kReplacement;
  }
}

std::u16string Utf8TextToUtf16(std::string_view bytes) {
  std::u16string text = Utf8ToUtf16(bytes);
  ReplaceStrayByteUnits(text);
  return text;
}

std::string Utf16TextToUtf8(std::u16string_view text) {
  std::u16string marked(text);
  ReplaceStrayByteUnits(marked);
  return Utf16ToUtf8(marked);
}

}  // namespace

std::optional<std::u16string> MultiByteToUtf16(std::string_view bytes, int codePage) {
  codePage = CanonicalCodePage(codePage);
  switch (codePage) {
    case kCodePageUtf8: return Utf8TextToUtf16(bytes);
    case kCodePageUtf16Le: return DecodeUtf16(bytes, false);
    case kCodePageUtf16Be: return DecodeUtf16(bytes, true);
    default: break;
  }
  // Every single-byte code page we build a table for keeps ASCII as it is, so text without a high
  // byte (most names and labels) needs no table, nor iconv's modules loaded to build one.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      !SingleByteCharset(codePage).empty()) {
    return std::u16string(bytes.begin(), bytes.end());
  }
  if (const SingleByteTable* table = TableFor(codePage)) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = table->decode[static_cast<unsigned char>(bytes[i])];
    return out;
  }
  const std::string replacement{'\xFD', '\xFF'};  // U+FFFD in UTF-16LE
  const auto converted = StreamConvert("UTF-16LE", GenericCharset(codePage).c_str(), bytes, replacement,
                                       [](std::string_view, size_t) { return size_t{1}; });
  if (!converted) return std::nullopt;
  return DecodeUtf16(*converted, false);
}

std::optional<std::string> Utf16ToMultiByte(std::u16string_view text, int codePage) {
  codePage = CanonicalCodePage(codePage);
  switch (codePage) {
    case kCodePageUtf8: return Utf16TextToUtf8(text);
    case kCodePageUtf16Le: return EncodeUtf16(text, false);
    case kCodePageUtf16Be: return EncodeUtf16(text, true);
    default: break;
  }
  if (const SingleByteTable* table = TableFor(codePage)) return EncodeSingleByte(*table, text);
  const std::string units = EncodeUtf16(text, false);
  return StreamConvert(GenericCharset(codePage).c_str(), "UTF-16LE", units, std::string(1, kDefaultChar),
                       [](std::string_view in, size_t pos) {
                         // A surrogate pair is one character: skip both halves.
                         if (pos + 4 <= in.size()) {
                           const auto unit = static_cast<char16_t>(static_cast<unsigned char>(in[pos]) |
                                                                   static_cast<unsigned char>(in[pos + 1]) << 8);
                           const auto next = static_cast<char16_t>(static_cast<unsigned char>(in[pos + 2]) |
                                                                   static_cast<unsigned char>(in[pos + 3]) << 8);
                           if (IsHighSurrogate(unit) && IsLowSurrogate(next)) return size_t{4};
                         }
                         return size_t{2};
                       });
}

bool IsCodePageSupported(int codePage) {
  codePage = CanonicalCodePage(codePage);
  if (codePage == kCodePageUtf8 || codePage == kCodePageUtf16Le || codePage == kCodePageUtf16Be) return true;
  if (TableFor(codePage)) return true;
  IconvHandle cd("UTF-16LE", GenericCharset(codePage).c_str());
  return cd.valid();
}

}  // namespace platform
