// The COM-style interfaces through which a file manager drives the extension, declared here from
// their documented slot order: each interface is a struct of pure virtual functions whose table
// lists the inherited IUnknown slots first and then its own, in the order given below. As with
// the archive library's interfaces, IUnknown has no virtual destructor: objects end themselves
// in Release, and a virtual destructor would add slots the caller does not expect.
//
// Two things the windowing system would provide are stood in for by small types of our own: a
// menu handle (IShellMenu, the calls the handler makes on a popup menu) and the global-memory
// block of the file list (DropFilesBlock, read with the helpers of drop_files.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace shellext {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The system error "the file name is incorrect" as an HRESULT.
inline constexpr HRESULT HRESULT_ERROR_INVALID_NAME = static_cast<HRESULT>(0x8007007Bu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// {000000xx-0000-0000-C000-000000000046}: the system's own interface ids.
constexpr GUID SystemIid(uint32_t number) { return GUID{number, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
inline constexpr GUID IID_IUnknown = SystemIid(0x00000000u);
inline constexpr GUID IID_IClassFactory = SystemIid(0x00000001u);
inline constexpr GUID IID_IPersist = SystemIid(0x0000010Cu);
inline constexpr GUID IID_IPersistFile = SystemIid(0x0000010Bu);
inline constexpr GUID IID_IDataObject = SystemIid(0x0000010Eu);
inline constexpr GUID IID_IDropTarget = SystemIid(0x00000122u);
inline constexpr GUID IID_IContextMenu = SystemIid(0x000214E4u);
inline constexpr GUID IID_IShellExtInit = SystemIid(0x000214E8u);

// The one class of the extension: {1E60C805-721C-4E6E-8902-8D7CDFAA5872}.
inline constexpr GUID CLSID_ShellExt{0x1E60C805u, 0x721C, 0x4E6E, {0x89, 0x02, 0x8D, 0x7C, 0xDF, 0xAA, 0x58, 0x72}};

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// Clipboard format, aspect and medium of the file list.
inline constexpr uint16_t CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
  uint16_t cfFormat;
  void* ptd;
  DWORD dwAspect;
  int32_t lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  void* hGlobal;             // for CF_HDROP: a DropFilesBlock
  IUnknown* pUnkForRelease;  // released by ReleaseStgMedium; the block belongs to it
};

struct IDataObject : IUnknown {
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, void** enumerator) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, void* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(void** enumerator) = 0;
};

// The popup menu the handler fills: the calls it would make on a menu handle. Positions count
// from 0; an id is the command id reported back through InvokeCommand.
struct IShellMenu {
  virtual UINT GetItemCount() = 0;
  virtual BOOL ItemHasText(UINT position) = 0;
  virtual BOOL InsertItem(UINT position, UINT id, const char16_t* text) = 0;
  virtual BOOL InsertSeparator(UINT position, UINT id) = 0;
  // A new submenu inserted at `position`; it belongs to this menu. Null on failure.
  virtual IShellMenu* InsertSubmenu(UINT position, UINT id, const char16_t* text) = 0;
};
using HMENU = IShellMenu*;

struct IShellExtInit : IUnknown {
  virtual HRESULT Initialize(const void* folderIdList, IDataObject* dataObject, void* progIdKey) = 0;
};

// QueryContextMenu flags.
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
inline constexpr UINT CMF_VERBSONLY = 0x2;
inline constexpr UINT CMF_EXPLORE = 0x4;
inline constexpr UINT CMF_NOVERBS = 0x8;
// GetCommandString types.
inline constexpr UINT GCS_VERBW = 0x4;
inline constexpr UINT GCS_HELPTEXTW = 0x5;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  void* hwnd;
  const char* lpVerb;  // a command offset when its value fits in 16 bits, else a verb string
  const char* lpParameters;
  const char* lpDirectory;
  int32_t nShow;
  DWORD dwHotKey;
  void* hIcon;
};
inline bool IsIntResource(const char* verb) { return (reinterpret_cast<uintptr_t>(verb) >> 16) == 0; }
inline const char* MakeIntResource(UINT offset) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(offset & 0xFFFF)); }

struct IContextMenu : IUnknown {
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  // For the wide types `name` is a char16_t buffer of `size` units.
  virtual HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(GUID* clsid) = 0;
};

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(const char16_t* fileName, DWORD mode) = 0;
  virtual HRESULT Save(const char16_t* fileName, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(const char16_t* fileName) = 0;
  virtual HRESULT GetCurFile(char16_t** fileName) = 0;
};

struct POINTL {
  int32_t x;
  int32_t y;
};
inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;

struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

// The exported entry points, as the host looks them up with dlsym.
using DllGetClassObjectFn = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace shellext
