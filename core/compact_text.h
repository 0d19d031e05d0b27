// The text fields of a tree entry. A large image's tree holds hundreds of thousands of names;
// as std::basic_string each field takes 32 bytes even when empty (most of an entry's texts are),
// and each name longer than the string's inline room is one more trip through the C heap, which
// for a whole tree costs more than reading the image. CompactText is one pointer: null when
// empty, else a block from a few pools of fixed-size slots (core/node_pool.h) that holds the
// length and the characters with a terminating zero. Texts too long for the largest slot come
// from the heap.
//
// It reads like the standard string it replaces (a view of it, comparisons, c_str, size), and
// is assigned whole; whoever needs to edit a text builds a std::basic_string and assigns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace compact_text {

// A block of at least `bytes` bytes, aligned for a uint32_t; null when memory is short.
void* AllocateBlock(size_t bytes);
// Gives back a block of `bytes` bytes from AllocateBlock.
void FreeBlock(void* block, size_t bytes);

}  // namespace compact_text

template <class CharT>
class CompactText {
 public:
  using value_type = CharT;
  using View = std::basic_string_view<CharT>;
  using const_iterator = const CharT*;
  static constexpr size_t npos = View::npos;

  CompactText() = default;
  CompactText(View text) { Assign(text); }
  CompactText(const CharT* text) { Assign(View(text)); }
  CompactText(const std::basic_string<CharT>& text) { Assign(View(text)); }
  CompactText(const CompactText& other) { Assign(other.view()); }
  CompactText(CompactText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  ~CompactText() { Release(); }

  CompactText& operator=(const CompactText& other) {
    if (this != &other) Replace(other.view());
    return *this;
  }
  CompactText& operator=(CompactText&& other) noexcept {
    if (this != &other) {
      Release();
      text_ = other.text_;
      other.text_ = nullptr;
    }
    return *this;
  }
  CompactText& operator=(View text) {
    Replace(text);
    return *this;
  }
  CompactText& operator=(const CharT* text) { return *this = View(text); }
  CompactText& operator=(const std::basic_string<CharT>& text) { return *this = View(text); }

  operator View() const noexcept { return view(); }
  View view() const noexcept { return text_ ? View(text_, Length()) : View(); }
  std::basic_string<CharT> str() const { return std::basic_string<CharT>(view()); }

  const CharT* c_str() const noexcept { return text_ ? text_ : kEmpty; }
  const CharT* data() const noexcept { return c_str(); }
  size_t size() const noexcept { return text_ ? Length() : 0; }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return text_ == nullptr; }
  const CharT* begin() const noexcept { return c_str(); }
  const CharT* end() const noexcept { return c_str() + size(); }
  CharT operator[](size_t i) const noexcept { return text_[i]; }
  CharT front() const noexcept { return text_[0]; }
  CharT back() const noexcept { return text_[Length() - 1]; }
  void clear() noexcept { Release(); }

  size_t find(View what, size_t from = 0) const noexcept { return view().find(what, from); }
  size_t find(CharT c, size_t from = 0) const noexcept { return view().find(c, from); }
  size_t rfind(CharT c, size_t from = npos) const noexcept { return view().rfind(c, from); }
  View substr(size_t from, size_t count = npos) const { return view().substr(from, count); }
  int compare(View other) const noexcept { return view().compare(other); }

  friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CompactText& a, View b) noexcept { return a.view() == b; }
  friend bool operator==(const CompactText& a, const CharT* b) noexcept { return a.view() == View(b); }
  friend bool operator==(const CompactText& a, const std::basic_string<CharT>& b) noexcept { return a.view() == View(b); }
  friend auto operator<=>(const CompactText& a, const CompactText& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const CompactText& a, View b) noexcept { return a.view() <=> b; }

  friend std::basic_string<CharT> operator+(const CompactText& a, View b) {
    std::basic_string<CharT> out(a.view());
    out.append(b);
    return out;
  }
  friend std::basic_string<CharT> operator+(View a, const CompactText& b) {
    std::basic_string<CharT> out(a);
    out.append(b.view());
    return out;
  }
  friend std::basic_string<CharT> operator+(const CharT* a, const CompactText& b) { return View(a) + b; }
  friend std::basic_string<CharT> operator+(const std::basic_string<CharT>& a, const CompactText& b) {
    return View(a) + b;
  }
  friend std::basic_string<CharT> operator+(const CompactText& a, const CharT* b) { return a + View(b); }
  friend std::basic_string<CharT> operator+(const CompactText& a, const std::basic_string<CharT>& b) {
    return a + View(b);
  }

 private:
  static constexpr CharT kEmpty[1] = {};
  static constexpr size_t kHeader = sizeof(uint32_t);
  // A text longer than this is cut: no name or path the tree holds comes near it.
  static constexpr size_t kMaxLength = (size_t{1} << 24);

  static size_t BlockBytes(size_t length) { return kHeader + (length + 1) * sizeof(CharT); }
  size_t Length() const noexcept { return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(text_) - kHeader); }

  // Text that may lie inside the old block is copied before that block is given back.
  void Replace(View text) {
    CharT* old = text_;
    const size_t oldLength = old ? Length() : 0;
    text_ = nullptr;
    Assign(text);
    if (old) compact_text::FreeBlock(reinterpret_cast<char*>(old) - kHeader, BlockBytes(oldLength));
  }

  void Assign(View text) {
    if (text.empty()) return;
    const size_t length = text.size() < kMaxLength ? text.size() : kMaxLength;
    char* block = static_cast<char*>(compact_text::AllocateBlock(BlockBytes(length)));
    if (block == nullptr) return;  // memory is short: the text reads as empty
    *reinterpret_cast<uint32_t*>(block) = static_cast<uint32_t>(length);
    auto* chars = reinterpret_cast<CharT*>(block + kHeader);
    text.copy(chars, length);
    chars[length] = CharT{};
    text_ = chars;
  }

  void Release() noexcept {
    if (text_ == nullptr) return;
    compact_text::FreeBlock(reinterpret_cast<char*>(text_) - kHeader, BlockBytes(Length()));
    text_ = nullptr;
  }

  CharT* text_ = nullptr;
};

using TreeText = CompactText<char16_t>;
using TreeNarrowText = CompactText<char>;
