// The binary interface of the archive library (7-Zip's format library for Linux, 7z.so): its
// exported entry points, its COM-style interfaces and the value types that cross the boundary.
//
// Everything here is declared from the library's published interface ids and its observed
// behaviour: objects are reference-counted, every call returns an HRESULT (a 32-bit signed
// number), interfaces are structs of pure virtual functions in the library's slot order, and
// `IUnknown` carries no virtual destructor (the loader refuses a library that says otherwise).
// The library's wide strings are 32-bit `wchar_t` on Linux; we name them char32_t here so that
// the 32-bit text never leaks past this boundary (support types convert to and from UTF-16).
// BSTRs and PROPVARIANTs crossing the boundary are allocated and freed with the library's own
// exported SysAllocString / SysFreeString / VariantClear (see library_loader.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace sevenzip {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
// The library's BSTR: 32-bit characters behind a 4-byte byte-length prefix.
using OLECHAR = char32_t;
using BSTR = OLECHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Interface ids of the library: {23170F69-40C1-278A-0000-00gg00ss0000}, gg the group, ss the
// interface within it.
constexpr GUID MakeIid(uint8_t group, uint8_t sub) { return GUID{0x23170F69u, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}}; }

inline constexpr GUID IID_IUnknown{0x00000000u, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = MakeIid(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = MakeIid(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = MakeIid(0x03, 0x02);
inline constexpr GUID IID_IInStream = MakeIid(0x03, 0x03);
inline constexpr GUID IID_IOutStream = MakeIid(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = MakeIid(0x03, 0x06);
inline constexpr GUID IID_ICompressCodecsInfo = MakeIid(0x04, 0x60);
inline constexpr GUID IID_ISetCompressCodecsInfo = MakeIid(0x04, 0x61);
inline constexpr GUID IID_ICryptoGetTextPassword = MakeIid(0x05, 0x10);
inline constexpr GUID IID_ICryptoGetTextPassword2 = MakeIid(0x05, 0x11);
inline constexpr GUID IID_ISetProperties = MakeIid(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = MakeIid(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = MakeIid(0x06, 0x20);
inline constexpr GUID IID_IArchiveOpenVolumeCallback = MakeIid(0x06, 0x30);
inline constexpr GUID IID_IInArchiveGetStream = MakeIid(0x06, 0x40);
inline constexpr GUID IID_IArchiveOpenSetSubArchiveName = MakeIid(0x06, 0x50);
inline constexpr GUID IID_IInArchive = MakeIid(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = MakeIid(0x06, 0x80);
inline constexpr GUID IID_IArchiveUpdateCallback2 = MakeIid(0x06, 0x82);
inline constexpr GUID IID_IOutArchive = MakeIid(0x06, 0xA0);

// VARTYPE numbers of the values the bridge sees.
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_FILETIME = 64,
};

struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// 16 bytes: type, three reserved words (newer libraries put a time precision into the second
// and third of a VT_FILETIME: ignored here), then the value.
struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int64_t hVal;
    uint64_t uhVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    FILETIME filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item and archive property ids (kpid...).
enum : PROPID {
  kpidNoProperty = 0,
  kpidMainSubfile = 1,
  kpidHandlerItemIndex = 2,
  kpidPath = 3,
  kpidName = 4,
  kpidExtension = 5,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidSolid = 13,
  kpidCommented = 14,
  kpidEncrypted = 15,
  kpidSplitBefore = 16,
  kpidSplitAfter = 17,
  kpidCRC = 19,
  kpidType = 20,
  kpidIsAnti = 21,
  kpidMethod = 22,
  kpidBlock = 27,  // 7z: the block (folder) of packed data that holds the item
  kpidComment = 28,
  kpidOffset = 36,  // zip: where the item's local header starts in its volume
  kpidCharacts = 47,  // tar: the member's type flag first ("0 POSIX ASCII", "x POSIX ASCII")
  kpidPhySize = 44,  // archive: the bytes the archive takes in its file
  kpidPosixAttrib = 53,  // st_mode as a Unix archive (tar, cpio) stores it
  kpidError = 55,  // archive: the handler's own error text ("Missing volume : x.z02")
  kpidClusterSize = 58,  // archive: xz states its largest block here (when it has more than one)
  kpidErrorFlags = 71,  // archive: what the handler found wrong while opening (kpvErrorFlag...)
  kpidWarningFlags = 72,  // archive: what it found odd (the same bits)
  kpidHardLink = 90,  // the path of the item whose data a tar hard link shares
};

// Bits of kpidErrorFlags (and of kpidWarningFlags).
enum : uint32_t {
  kpvErrorFlagIsNotArc = 1u << 0,              // the handler does not take the data for its format
  kpvErrorFlagHeadersError = 1u << 1,          // a header that cannot be read: the index stops there
  kpvErrorFlagEncryptedHeadersError = 1u << 2,  // an encrypted header that does not decode
  kpvErrorFlagUnavailableStart = 1u << 3,      // the archive starts before the file does
  kpvErrorFlagUnconfirmedStart = 1u << 4,      // where the archive starts is a guess
  kpvErrorFlagUnexpectedEnd = 1u << 5,         // the file ends inside the archive
  kpvErrorFlagDataAfterEnd = 1u << 6,          // bytes follow the archive's (or stream's) end
  kpvErrorFlagUnsupportedMethod = 1u << 7,     // a method the library does not decode
  kpvErrorFlagUnsupportedFeature = 1u << 8,    // a field or flag the library does not know
  kpvErrorFlagDataError = 1u << 9,
  kpvErrorFlagCrcError = 1u << 10,
};

// Format handler properties (GetHandlerProperty2).
enum : PROPID {
  kHandlerName = 0,
  kHandlerClassId = 1,
  kHandlerExtension = 2,
  kHandlerAddExtension = 3,
  kHandlerUpdate = 4,
  kHandlerKeepName = 5,
  kHandlerSignature = 6,
  kHandlerMultiSignature = 7,
  kHandlerSignatureOffset = 8,
  kHandlerFlags = 11,
};

// Bits of a handler's kHandlerFlags.
enum : uint32_t {
  // The handler recognises no structure of its own (any text is base64): the library's own
  // front end tries it only for a file whose extension names it.
  kHandlerFlagByExtensionOnly = 1u << 12,
};

// Codec method properties (GetMethodProperty).
enum : PROPID {
  kMethodId = 0,
  kMethodName = 1,
  kMethodDecoder = 2,
  kMethodEncoder = 3,
  kMethodDecoderIsAssigned = 7,
  kMethodEncoderIsAssigned = 8,
};

// GetModuleProp ids; interface type 0 means IUnknown without a virtual destructor.
enum : PROPID {
  kModuleInterfaceType = 0,
  kModuleVersion = 1,
};

// Extract: ask modes and operation results.
enum : int32_t {
  kExtractModeExtract = 0,
  kExtractModeTest = 1,
  kExtractModeSkip = 2,
};
enum : int32_t {
  kOpResultOk = 0,
  kOpResultUnsupportedMethod = 1,
  kOpResultDataError = 2,
  kOpResultCrcError = 3,
  kOpResultUnavailable = 4,
  kOpResultUnexpectedEnd = 5,
  kOpResultDataAfterEnd = 6,
  kOpResultIsNotArc = 7,
  kOpResultHeadersError = 8,
  kOpResultWrongPassword = 9,
};

// Seek origins.
enum : uint32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// ---------------------------------------------------------------------------------------------
// Interfaces, in slot order. No virtual destructor anywhere: the library's vtables have none.

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialOutStream() = default;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;

 protected:
  ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t newSize) = 0;

 protected:
  ~IOutStream() = default;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT GetSize(uint64_t* size) = 0;

 protected:
  ~IStreamGetSize() = default;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;

 protected:
  ~IProgress() = default;
};

struct ICompressCodecsInfo : IUnknown {
  virtual HRESULT GetNumMethods(uint32_t* numMethods) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT CreateDecoder(uint32_t index, const GUID* iid, void** coder) = 0;
  virtual HRESULT CreateEncoder(uint32_t index, const GUID* iid, void** coder) = 0;

 protected:
  ~ICompressCodecsInfo() = default;
};

struct ISetCompressCodecsInfo : IUnknown {
  virtual HRESULT SetCompressCodecsInfo(ICompressCodecsInfo* compressCodecsInfo) = 0;

 protected:
  ~ISetCompressCodecsInfo() = default;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword() = default;
};

struct ICryptoGetTextPassword2 : IUnknown {
  virtual HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword2() = default;
};

struct ISetProperties : IUnknown {
  virtual HRESULT SetProperties(const OLECHAR* const* names, const PROPVARIANT* values, uint32_t numProps) = 0;

 protected:
  ~ISetProperties() = default;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

 protected:
  ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT SetOperationResult(int32_t opRes) = 0;

 protected:
  ~IArchiveExtractCallback() = default;
};

struct IArchiveOpenVolumeCallback : IUnknown {
  virtual HRESULT GetProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(const OLECHAR* name, IInStream** inStream) = 0;

 protected:
  ~IArchiveOpenVolumeCallback() = default;
};

struct IInArchiveGetStream : IUnknown {
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;

 protected:
  ~IInArchiveGetStream() = default;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
  virtual HRESULT SetSubArchiveName(const OLECHAR* name) = 0;

 protected:
  ~IArchiveOpenSetSubArchiveName() = default;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                          IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;

 protected:
  ~IInArchive() = default;
};

struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) = 0;
  virtual HRESULT SetOperationResult(int32_t operationResult) = 0;

 protected:
  ~IArchiveUpdateCallback() = default;
};

struct IArchiveUpdateCallback2 : IArchiveUpdateCallback {
  virtual HRESULT GetVolumeSize(uint32_t index, uint64_t* size) = 0;
  virtual HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** volumeStream) = 0;

 protected:
  ~IArchiveUpdateCallback2() = default;
};

struct IOutArchive : IUnknown {
  virtual HRESULT UpdateItems(ISequentialOutStream* outStream, uint32_t numItems,
                              IArchiveUpdateCallback* updateCallback) = 0;
  virtual HRESULT GetFileTimeType(uint32_t* type) = 0;

 protected:
  ~IOutArchive() = default;
};

// ---------------------------------------------------------------------------------------------
// Exported entry points, bound by name with dlsym.

using Func_CreateObject = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);
using Func_GetNumberOfFormats = HRESULT (*)(uint32_t* numFormats);
using Func_GetNumberOfMethods = HRESULT (*)(uint32_t* numMethods);
using Func_GetHandlerProperty = HRESULT (*)(PROPID propId, PROPVARIANT* value);
using Func_GetHandlerProperty2 = HRESULT (*)(uint32_t formatIndex, PROPID propId, PROPVARIANT* value);
using Func_GetMethodProperty = HRESULT (*)(uint32_t codecIndex, PROPID propId, PROPVARIANT* value);
using Func_CreateCoder = HRESULT (*)(uint32_t index, const GUID* iid, void** outObject);
using Func_GetModuleProp = HRESULT (*)(PROPID propId, PROPVARIANT* value);

using Func_SysAllocString = BSTR (*)(const OLECHAR* text);
using Func_SysAllocStringLen = BSTR (*)(const OLECHAR* text, uint32_t length);
using Func_SysAllocStringByteLen = BSTR (*)(const char* bytes, uint32_t length);
using Func_SysFreeString = void (*)(BSTR text);
using Func_SysStringByteLen = uint32_t (*)(BSTR text);
using Func_SysStringLen = uint32_t (*)(BSTR text);
using Func_VariantClear = HRESULT (*)(PROPVARIANT* value);

}  // namespace sevenzip
