// Loading the archive library (7z.so) and the registry of its codec methods and format
// handlers. The registry is built once at start-up and is read-only afterwards; it is also the
// codecs information (ICompressCodecsInfo) that every opened handler receives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/archive_support.h"
#include "containers/archive/sevenzip_abi.h"

// A loaded library file; unloads the module when it goes.
struct ArchiveLibrary {
  ArchiveLibrary() = default;
  ArchiveLibrary(const ArchiveLibrary&) = delete;
  ArchiveLibrary& operator=(const ArchiveLibrary&) = delete;
  ~ArchiveLibrary();

  void* module = nullptr;  // dlopen handle
  sevenzip::Func_GetMethodProperty getMethodProperty = nullptr;
  sevenzip::Func_CreateObject createObject = nullptr;
  sevenzip::Func_CreateCoder createDecoder = nullptr;
  sevenzip::Func_CreateCoder createEncoder = nullptr;
  std::u16string path;
};

struct ArchiveMethod {
  sevenzip::GUID encoder{};
  sevenzip::GUID decoder{};
  bool encoderAssigned = false;
  bool decoderAssigned = false;
  int32_t libraryIndex = 0;  // into CArchiveCodecs::libraries
  uint32_t methodIndex = 0;  // the library's own numbering
};

struct ArchiveExtension {
  std::u16string extension;     // without the dot
  std::u16string addExtension;  // possibly empty, e.g. ".tar" for "tgz"
};

struct ArchiveFormat {
  int32_t libraryIndex = 0;
  uint32_t formatIndex = 0;  // in its library
  sevenzip::GUID classId{};
  bool updateSupported = false;
  std::u16string name;
  std::vector<ArchiveExtension> extensions;
  // The start signature and, for formats that have several, every one of them (the plain
  // signature first when the library gives both); each at least one byte.
  std::vector<std::vector<uint8_t>> signatures;
  bool keepName = false;
  bool byExtensionOnly = false;  // tried only when the file's extension names the format
};

// The registry. QueryInterface answers IUnknown and ICompressCodecsInfo.
class CArchiveCodecs final : public sevenzip::ICompressCodecsInfo {
 public:
  CArchiveCodecs() = default;
  CArchiveCodecs(const CArchiveCodecs&) = delete;
  CArchiveCodecs& operator=(const CArchiveCodecs&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT GetNumMethods(uint32_t* numMethods) override;
  // 7 and 8: the decoder- and encoder-assigned flags; other ids go to the method's library.
  // An index outside the method list is E_INVALIDARG.
  sevenzip::HRESULT GetProperty(uint32_t index, sevenzip::PROPID propId, sevenzip::PROPVARIANT* value) override;
  sevenzip::HRESULT CreateDecoder(uint32_t index, const sevenzip::GUID* iid, void** coder) override;
  sevenzip::HRESULT CreateEncoder(uint32_t index, const sevenzip::GUID* iid, void** coder) override;

  std::vector<std::unique_ptr<ArchiveLibrary>> libraries;
  std::vector<ArchiveMethod> methods;
  std::vector<ArchiveFormat> formats;

 private:
  ~CArchiveCodecs() = default;
  std::atomic<uint32_t> refCount_{0};
};

// The registry of slot 0 (the only one), null when no registry was made. g_archiveCodecRefs[0]
// holds the owning reference.
extern CArchiveCodecs* g_archiveCodecs;
inline constexpr int kArchiveCodecSlots = 23;
extern std::array<ComPtr<CArchiveCodecs>, kArchiveCodecSlots> g_archiveCodecRefs;

// Well-known formats; -1 until found (a format index of 0 is a real format).
enum ArchiveFormatSlot : int {
  ARCHIVE_SLOT_RAR = 0,
  ARCHIVE_SLOT_ZIP = 1,
  ARCHIVE_SLOT_7Z = 2,
  ARCHIVE_SLOT_GZIP = 3,
  ARCHIVE_SLOT_BZIP = 4,
  ARCHIVE_SLOT_COUNT = 5,
};
extern std::array<int32_t, ARCHIVE_SLOT_COUNT> g_archiveFormatSlots;

// Serialises the reads of image sectors that archive streams make (archive_streams.h).
extern std::mutex g_archiveLock;

// The library paths tried in order: "<install folder>/7z.so", /usr/lib/p7zip/7z.so,
// /usr/lib/7zip/7z.so. The install folder may come from a user-writable setting, so a file
// there is used only when IsTrustedLibraryPath accepts it.
std::vector<std::u16string> ArchiveLibraryCandidates();

// Builds the registry of `slot` (only 0 is used) from the first candidate library that loads.
// Shows nothing; success is seen in the registry's lists.
void LoadArchiveLibrary(int slot);
// The registry of slot 0, built on the first call (the first archive opened or written), so that
// a run that never meets an archive never maps the library. Null when no registry exists.
CArchiveCodecs* GetArchiveCodecs();
// Loads one library file into the registry; S_OK also when the file was not usable (then nothing
// was added). A library whose IUnknown has a virtual destructor (GetModuleProp missing, or
// interface type not 0) is refused.
sevenzip::HRESULT LoadArchiveDll(CArchiveCodecs& codecs, std::u16string_view path);
// Frees the registry of slot 0 (tests; the program keeps it until exit).
void UnloadArchiveLibrary();

// Pairs the blank-separated extension and add-extension lists; "*" means no add-extension.
void AddFormatExtensions(ArchiveFormat& format, std::u16string_view extensions, std::u16string_view addExtensions);
// Sets the slot that the extension list names ("rar", "gzip", "bzip", "zip", "7z", first hit).
void UpdateFormatSlots(std::u16string_view extensionList, int32_t formatIndex);

// Creates a handler of the format (IOutArchive when isOut, else IInArchive), referenced.
// E_INVALIDARG for an index outside the registry.
sevenzip::HRESULT CreateArchiveHandler(const CArchiveCodecs& codecs, int32_t formatIndex, void** handler, bool isOut);
// The first format whose name equals `name` ignoring case, else -1.
int32_t FindArchiveFormatByName(const CArchiveCodecs& codecs, std::u16string_view name);
int32_t FindArchiveFormatByName(std::u16string_view name);  // in g_archiveCodecs; -1 without one
