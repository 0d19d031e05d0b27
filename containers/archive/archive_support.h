// Value types of the bridge to the archive library: an owning interface pointer, the library's
// strings and property values, file information for the open callback, default item names and
// the conversions of property values to text.
//
// The library's strings are UTF-32 BSTRs; they are converted to the program's UTF-16 here and
// nowhere else. Every BSTR and PROPVARIANT that crosses the boundary is allocated and cleared
// with the library's own exported functions (bound by the loader, library_loader.h), because the
// library frees what we hand it and we free what it hands us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "containers/archive/sevenzip_abi.h"

// ---------------------------------------------------------------------------------------------
// An owning reference to a library-style object: Release when it goes, AddRef on copy.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference (AddRef).
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    swap(copy);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters of the library: releases the current object first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller (no Release).
  T* detach() { return std::exchange(p_, nullptr); }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface into another owning pointer; null when the object lacks the interface.
  template <typename U>
  ComPtr<U> query(const sevenzip::GUID& iid) const {
    ComPtr<U> result;
    if (p_ && p_->QueryInterface(iid, result.put_void()) != sevenzip::S_OK) result.reset();
    return result;
  }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The library's string and variant functions (bound by LoadArchiveDll from the first library
// that exports them). All null until then: BSTRs cannot be made without a library.
struct ArchiveRuntimeFunctions {
  sevenzip::Func_SysAllocString sysAllocString = nullptr;
  sevenzip::Func_SysAllocStringLen sysAllocStringLen = nullptr;
  sevenzip::Func_SysAllocStringByteLen sysAllocStringByteLen = nullptr;
  sevenzip::Func_SysFreeString sysFreeString = nullptr;
  sevenzip::Func_SysStringByteLen sysStringByteLen = nullptr;
  sevenzip::Func_SysStringLen sysStringLen = nullptr;
  sevenzip::Func_VariantClear variantClear = nullptr;

  bool complete() const {
    return sysAllocString && sysAllocStringLen && sysAllocStringByteLen && sysFreeString && sysStringByteLen &&
           sysStringLen && variantClear;
  }
};
extern ArchiveRuntimeFunctions g_archiveRuntime;

// UTF-16 <-> UTF-32 code points. Unpaired surrogates and values that are no code point become
// U+FFFD. Utf32ToUtf16 also takes a UTF-16 pair held in two 32-bit units as one character, the
// form in which the archive library's strings carry characters beyond the BMP.
std::u32string Utf16ToUtf32(std::u16string_view text);
std::u16string Utf32ToUtf16(std::u32string_view text);
// Text for the archive library: its 32-bit wide strings, one UTF-16 unit in each, as the
// library's own code makes them. Its 7z writer stores each unit's low 16 bits and its UTF-8
// encoders join pairs, so a code point beyond the BMP would lose its high bits in a 7z name.
// Unpaired surrogates become U+FFFD.
std::u32string Utf16ToLibraryText(std::u16string_view text);
// A NUL-terminated library string (null gives empty text).
std::u16string LibraryTextToUtf16(const sevenzip::OLECHAR* text);
// A BSTR's text, its length from the BSTR's prefix (null gives empty text).
std::u16string BstrToUtf16(sevenzip::BSTR text);
// A new BSTR from the library's allocator; null when there is no library or no memory.
sevenzip::BSTR AllocBstr(std::u16string_view text);
void FreeBstr(sevenzip::BSTR text);

// The HRESULT of a system error (errno): ENOMEM is E_OUTOFMEMORY, 0 is E_FAIL, any other value
// 0x8800xxxx (the library's own facility for errno values). Never a raw errno, which could read
// as success or S_FALSE.
sevenzip::HRESULT HResultFromErrno(int errnoValue);
// HResultFromErrno of the thread's last system error (platform/last_error.h).
sevenzip::HRESULT HResultFromLastSystemError();

// ---------------------------------------------------------------------------------------------
// A property value in the library's PROPVARIANT layout. Cleared (through the library's
// VariantClear for types that own memory) when it goes.
class PropertyValue {
 public:
  PropertyValue() { Zero(); }
  PropertyValue(const PropertyValue&) = delete;
  PropertyValue& operator=(const PropertyValue&) = delete;
  ~PropertyValue() { Clear(); }

  const sevenzip::PROPVARIANT& get() const { return value_; }
  sevenzip::VARTYPE type() const { return value_.vt; }
  // For out-parameters of the library: cleared first.
  sevenzip::PROPVARIANT* put() {
    Clear();
    return &value_;
  }

  // VT_BSTR; VT_ERROR with E_OUTOFMEMORY when the string cannot be made.
  void SetText(std::u16string_view text);
  // VT_BSTR holding raw bytes (class ids): SysAllocStringByteLen.
  void SetBytes(const void* data, uint32_t size);
  void SetBool(bool value);
  void SetU32(uint32_t value);
  void SetU64(uint64_t value);
  void SetI32(int32_t value);
  void SetFileTime(uint64_t fileTime);
  // Empties the value; types without owned memory are cleared here, others by the library.
  void Clear();
  // Moves the value into `target` (clearing it first with the library); this becomes VT_EMPTY.
  void Detach(sevenzip::PROPVARIANT* target);

 private:
  void Zero();
  sevenzip::PROPVARIANT value_;
};

// Empties a PROPVARIANT the library or we filled; see PropertyValue::Clear.
void ClearPropVariant(sevenzip::PROPVARIANT* value);

// The number of a VT_UI1/UI2/UI4/UI8 value (and VT_I* when not negative); nullopt otherwise.
std::optional<uint64_t> PropertyToUInt64(const sevenzip::PROPVARIANT& value);
// The FILETIME of a VT_FILETIME value (reserved precision words ignored); nullopt otherwise.
std::optional<uint64_t> PropertyToFileTime(const sevenzip::PROPVARIANT& value);
// The instant (seconds since 1970) of an item's time. A time the library made from a DOS date
// and time (its precision word says so) is local time without a zone, which the library turns
// into UTC with the offset in force when it runs rather than the one at the item's date: that
// offset is taken back off and the DOS fields are read as local time by the rules of their own
// date, as unzip and zipinfo read them. nullopt when the value holds no time.
std::optional<int64_t> ItemTimeToUnixTime(const sevenzip::PROPVARIANT& value);

// Text of a value: VT_EMPTY empty; unsigned and signed numbers in decimal; VT_BSTR its text;
// VT_BOOL "+" or "-"; VT_FILETIME "YYYY-MM-DD hh:mm:ss". False for any other type.
bool PropertyToText(const sevenzip::PROPVARIANT& value, std::u16string& text);
// "YYYY-MM-DD", with time " hh:mm", with seconds ":ss"; no time-zone change. False (and empty
// text) for a FILETIME past the year 9999.
bool FileTimeToText(uint64_t fileTime, bool withTime, bool withSeconds, std::u16string& text);

// Decimal text of a number, for the property texts.
std::u16string FormatUInt64(uint64_t value);
std::u16string FormatInt64(int64_t value);

// The text after the last "\" or "/" (all of it when there is none).
std::u16string ExtractFileName(std::u16string_view path);
// Equal ignoring case ('A'-'Z' folded; other characters exact).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The name of the single item of an archive that stores none: "data.tgz" with the extension
// "tgz" and the add-extension ".tar" gives "data.tar"; see archive_support.cpp for the rules.
std::u16string MakeDefaultItemName(std::u16string_view fileName, std::u16string_view extension,
                                   std::u16string_view addExtension);

// Calls Read until `size` bytes came, a call delivers nothing, or a call fails; `size` returns
// the bytes read, the result is the first failure, else S_OK.
sevenzip::HRESULT ReadStreamFully(sevenzip::ISequentialInStream* stream, void* data, size_t& size);

// What the open callback tells the library about a file on disk.
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeUnixExtension = 0x8000;  // st_mode in the high 16 bits
struct FindFileInfo {
  uint64_t size = 0;
  uint64_t creationTime = 0;  // FILETIMEs; Linux keeps no creation time: the status-change time
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint32_t attributes = 0;
  std::u16string name;  // the last component
  bool isDirectory() const { return (attributes & kFileAttributeDirectory) != 0; }
};
// Information of a path (symbolic links followed); nullopt when it does not exist.
std::optional<FindFileInfo> FindFirstFileInfo(std::u16string_view path);
