// Reads the image names of a WIM file's XML data (the WIM format's documentation: an XML
// document in UTF-16LE, <WIM><IMAGE INDEX="n"><NAME>text</NAME>...</IMAGE>...</WIM>).
//
// Strategy: no XML library; the text is searched for each <IMAGE element, its INDEX attribute and
// the first NAME element before the image's end tag. Only the five predefined entities and
// numeric character references are decoded in a name. Every index and length is bounded by the
// text; what does not parse is left without a name, as the names only label the images.
#include "containers/wim/wim_xml.h"

#include <string_view>
#include <utility>

namespace {

constexpr size_t kMaxNameUnits = 1024;  // a label in a menu

std::u16string DecodeEntities(std::u16string_view text) {
  static constexpr std::pair<std::u16string_view, char16_t> kEntities[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'&') {
      out += text[i++];
      continue;
    }
    bool done = false;
    for (const auto& [name, value] : kEntities) {
      if (text.substr(i, name.size()) == name) {
        out += value;
        i += name.size();
        done = true;
        break;
      }
    }
    const size_t end = text.find(u';', i);
    if (!done && text.substr(i, 2) == u"&#" && end != std::u16string_view::npos && end - i <= 10) {
      const bool hex = text.substr(i, 3) == u"&#x";
      uint32_t value = 0;
      bool valid = end > i + (hex ? 3 : 2);
      for (size_t k = i + (hex ? 3 : 2); k < end && valid; ++k) {
        const char16_t c = text[k];
        const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                          : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : hex && c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                           : -1;
        valid = digit >= 0 && value <= 0x10FFFF;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      if (valid && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        if (value >= 0x10000) {
          out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
          out += static_cast<char16_t>(value);
        }
        i = end + 1;
        done = true;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

// The INDEX attribute's number in the start tag `tag`; 0 when absent or not a number.
int IndexOf(std::u16string_view tag) {
  const size_t at = tag.find(u"INDEX=\"");
  if (at == std::u16string_view::npos) return 0;
  int value = 0;
  for (size_t k = at + 7; k < tag.size() && tag[k] != u'"'; ++k) {
    if (tag[k] < u'0' || tag[k] > u'9' || value > 100000) return 0;
    value = value * 10 + (tag[k] - u'0');
  }
  return value;
}

}  // namespace

std::vector<std::u16string> ParseWimImageNames(std::span<const uint8_t> xml, int imageCount) {
  std::vector<std::u16string> names(static_cast<size_t>(imageCount > 0 ? imageCount : 0));
  std::u16string text;
  text.reserve(xml.size() / 2);
  for (size_t i = 0; i + 1 < xml.size(); i += 2) text += static_cast<char16_t>(xml[i] | (xml[i + 1] << 8));
  const std::u16string_view all(text);
  for (size_t at = all.find(u"<IMAGE"); at != std::u16string_view::npos; at = all.find(u"<IMAGE", at + 1)) {
    const size_t tagEnd = all.find(u'>', at);
    if (tagEnd == std::u16string_view::npos) break;
    const int index = IndexOf(all.substr(at, tagEnd - at));
    size_t imageEnd = all.find(u"</IMAGE>", tagEnd);
    if (imageEnd == std::u16string_view::npos) imageEnd = all.size();
    const std::u16string_view image = all.substr(tagEnd, imageEnd - tagEnd);
    const size_t open = image.find(u"<NAME>");
    const size_t close = open == std::u16string_view::npos ? open : image.find(u"</NAME>", open);
    if (index < 1 || index > imageCount || close == std::u16string_view::npos) continue;
    std::u16string name = DecodeEntities(image.substr(open + 6, close - open - 6));
    if (name.size() > kMaxNameUnits) name.resize(kMaxNameUnits);
    names[static_cast<size_t>(index - 1)] = std::move(name);
  }
  return names;
}
