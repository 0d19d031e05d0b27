// Loads the archive library (7z.so) with dlopen and builds the registry of its codec methods and
// format handlers from its exported property functions.
//
// Safety of the load: the library's path may come from the install folder, which a user-writable
// setting can name, so a file there is loaded only when IsTrustedLibraryPath accepts it. A
// library whose IUnknown has a virtual destructor (older builds: two more slots in every vtable)
// would crash on the first call, so the module's interface type is checked before anything else.
#include "containers/archive/library_loader.h"

#include <dlfcn.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "core/settings.h"
#include "platform/file_io.h"
#include "platform/utf.h"

using namespace sevenzip;

// Borrowed pointer to the registry that g_archiveCodecRefs[0] keeps alive. LoadArchiveLibrary sets
// the two together and UnloadArchiveLibrary clears them together, so neither may be changed alone.
CArchiveCodecs* g_archiveCodecs = nullptr;
std::array<ComPtr<CArchiveCodecs>, kArchiveCodecSlots> g_archiveCodecRefs;
// For each slot, the position in CArchiveCodecs::formats of the format that took it, or -1 when
// none did. The positions belong to the current registry, so an unload resets them.
std::array<int32_t, ARCHIVE_SLOT_COUNT> g_archiveFormatSlots{-1, -1, -1, -1, -1};
std::mutex g_archiveLock;

namespace {
// Guards the first load; set once a load was made, so a registry unloaded afterwards (tests)
// stays unloaded.
std::mutex g_archiveLoadLock;
bool g_archiveLoadTried = false;
}  // namespace

namespace {

// Gives null when the module lacks the symbol, which callers use to detect optional exports. The
// cast is unchecked: F must match the export's real signature and calling convention.
template <typename F>
F Bind(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

// A class id travels as a VT_BSTR holding 16 raw bytes.
bool ReadGuid(const PROPVARIANT& value, GUID& guid) {
  // The length function comes from the library itself, so g_archiveRuntime must be bound before
  // any property is read; LoadArchiveDll keeps that order.
  if (value.vt != VT_BSTR || !value.bstrVal || !g_archiveRuntime.sysStringByteLen) return false;
  // The byte length is asked rather than a text length, as an id may hold zero bytes. A longer
  // string is accepted and its first 16 bytes are taken.
  if (g_archiveRuntime.sysStringByteLen(value.bstrVal) < sizeof(GUID)) return false;
  std::memcpy(&guid, value.bstrVal, sizeof(GUID));
  return true;
}

// Copies the raw bytes, zeros included. Another type or a null string gives an empty vector, so
// callers treat a property of the wrong type like a missing one.
std::vector<uint8_t> BstrBytes(const PROPVARIANT& value) {
  if (value.vt != VT_BSTR || !value.bstrVal || !g_archiveRuntime.sysStringByteLen) return {};
  const uint32_t length = g_archiveRuntime.sysStringByteLen(value.bstrVal);
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.bstrVal);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// A text property: VT_BSTR its text, VT_EMPTY empty, another type E_FAIL.
HRESULT ReadText(const PROPVARIANT& value, std::u16string& text) {
  if (value.vt == VT_EMPTY) {
    text.clear();
    return S_OK;
  }
  if (value.vt != VT_BSTR) return E_FAIL;
  text = BstrToUtf16(value.bstrVal);
  return S_OK;
}

// The library's signature list: each signature as one length byte followed by its bytes.
void ParseSignatureList(const std::vector<uint8_t>& list, std::vector<std::vector<uint8_t>>& signatures) {
  // For example, the bytes 2, A, B, 1, C give the two signatures AB and C.
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t length = list[pos++];
    // A zero length or one running past the end stops the parse, and the signatures read so far
    // are kept. With 2, A, B, 5, C the second length is read at index 3, leaving pos at 4 and one
    // byte in the list; 5 exceeds 1, so only AB is kept. pos is at most list.size() here, so the
    // subtraction cannot wrap.
    if (length == 0 || length > list.size() - pos) break;
    std::vector<uint8_t> signature(list.begin() + static_cast<std::ptrdiff_t>(pos),
                                   list.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
    // The comparison covers what the vector held before the call too, so a signature the format
    // already gave as its single one is not added twice.
    bool known = false;
    for (const auto& s : signatures) known = known || s == signature;
    if (!known) signatures.push_back(std::move(signature));
  }
}

// Hides which of two exports answers for a format's properties: the one taking a format index,
// preferred when present, or the older one without it. The latter ignores the index given to Get,
// so a caller may go past index 0 only when indexed() is true.
class Handlers {
 public:
  explicit Handlers(void* module)
      : get2_(Bind<Func_GetHandlerProperty2>(module, "GetHandlerProperty2")),
        get1_(Bind<Func_GetHandlerProperty>(module, "GetHandlerProperty")) {}
  bool present() const { return get2_ || get1_; }
  bool indexed() const { return get2_ != nullptr; }
  HRESULT Get(uint32_t index, PROPID id, PropertyValue& value) const {
    return get2_ ? get2_(index, id, value.put()) : get1_(id, value.put());
  }

 private:
  Func_GetHandlerProperty2 get2_;
  Func_GetHandlerProperty get1_;
};

// Appends the library's methods to the registry. An error returns at once but leaves the methods
// already appended, and LoadArchiveDll then keeps the library because they refer to it.
HRESULT LoadArchiveMethods(CArchiveCodecs& codecs, ArchiveLibrary& library, int32_t libraryIndex) {
  if (!library.getMethodProperty) return S_OK;
  // A library that exports no count is taken to have one method.
  uint32_t count = 1;
  if (auto getCount = Bind<Func_GetNumberOfMethods>(library.module, "GetNumberOfMethods")) {
    const HRESULT hr = getCount(&count);
    if (hr != S_OK) return hr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveMethod method;
    method.libraryIndex = libraryIndex;
    method.methodIndex = i;
    for (const PROPID id : {kMethodEncoder, kMethodDecoder}) {
      PropertyValue value;
      const HRESULT hr = library.getMethodProperty(i, id, value.put());
      if (hr != S_OK) return hr;
      // An empty id means the method lacks that direction. Its assigned flag is not set, and
      // CreateDecoder or CreateEncoder refuses the method by that flag.
      if (value.type() == VT_EMPTY) continue;
      GUID& target = id == kMethodEncoder ? method.encoder : method.decoder;
      if (!ReadGuid(value.get(), target)) return E_FAIL;
      (id == kMethodEncoder ? method.encoderAssigned : method.decoderAssigned) = true;
    }
    codecs.methods.push_back(method);
  }
  return S_OK;
}

// Appends the library's formats to the registry. A bad name or extension list ends the loop with
// an error, while a format without a usable class id is merely left out; formats appended earlier
// stay in both cases.
HRESULT LoadArchiveFormats(CArchiveCodecs& codecs, ArchiveLibrary& library, int32_t libraryIndex) {
  const Handlers handlers(library.module);
  if (!handlers.present()) return S_OK;
  uint32_t count = 1;
  if (handlers.indexed()) {
    if (auto getCount = Bind<Func_GetNumberOfFormats>(library.module, "GetNumberOfFormats")) {
      const HRESULT hr = getCount(&count);
      if (hr != S_OK) return hr;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveFormat format;
    format.libraryIndex = libraryIndex;
    format.formatIndex = i;
    PropertyValue value;
    HRESULT hr = handlers.Get(i, kHandlerName, value);
    if (hr == S_OK) hr = ReadText(value.get(), format.name);
    if (hr != S_OK) return hr;
    // CreateArchiveHandler asks for a handler by class id, so a format without one could not be
    // opened. Skipping it makes positions in codecs.formats differ from the library's own indexes,
    // which is why formatIndex is stored apart.
    if (handlers.Get(i, kHandlerClassId, value) != S_OK || !ReadGuid(value.get(), format.classId)) continue;
    std::u16string extensions;
    std::u16string addExtensions;
    hr = handlers.Get(i, kHandlerExtension, value);
    if (hr == S_OK) hr = ReadText(value.get(), extensions);
    if (hr != S_OK) return hr;
    hr = handlers.Get(i, kHandlerAddExtension, value);
    if (hr == S_OK) hr = ReadText(value.get(), addExtensions);
    if (hr != S_OK) return hr;
    AddFormatExtensions(format, extensions, addExtensions);
    // The size before the push_back below is the position this format will get. Nothing between
    // here and there may leave the iteration, or the slot would point at another format or past
    // the end.
    UpdateFormatSlots(extensions, static_cast<int32_t>(codecs.formats.size()));

    // The keep-name property is asked only of formats that can be written.
    if (handlers.Get(i, kHandlerUpdate, value) == S_OK && value.type() == VT_BOOL && value.get().boolVal) {
      format.updateSupported = true;
      if (handlers.Get(i, kHandlerKeepName, value) == S_OK && value.type() == VT_BOOL) {
        format.keepName = value.get().boolVal != 0;
      }
    }
    if (handlers.Get(i, kHandlerFlags, value) == S_OK && value.type() == VT_UI4) {
      format.byExtensionOnly = (value.get().ulVal & kHandlerFlagByExtensionOnly) != 0;
    }
    // This single signature goes in before the list below, so that ParseSignatureList can drop a
    // repeat of it.
    if (handlers.Get(i, kHandlerSignature, value) == S_OK) {
      std::vector<uint8_t> signature = BstrBytes(value.get());
      if (!signature.empty()) format.signatures.push_back(std::move(signature));
    }
    if (handlers.Get(i, kHandlerMultiSignature, value) == S_OK) {
      ParseSignatureList(BstrBytes(value.get()), format.signatures);
    }
    codecs.formats.push_back(std::move(format));
  }
  return S_OK;
}

// The runtime string functions of the library; all of them or none.
bool BindRuntime(void* module, ArchiveRuntimeFunctions& runtime) {
  runtime.sysAllocString = Bind<Func_SysAllocString>(module, "SysAllocString");
  runtime.sysAllocStringLen = Bind<Func_SysAllocStringLen>(module, "SysAllocStringLen");
  runtime.sysAllocStringByteLen = Bind<Func_SysAllocStringByteLen>(module, "SysAllocStringByteLen");
  runtime.sysFreeString = Bind<Func_SysFreeString>(module, "SysFreeString");
  runtime.sysStringByteLen = Bind<Func_SysStringByteLen>(module, "SysStringByteLen");
  runtime.sysStringLen = Bind<Func_SysStringLen>(module, "SysStringLen");
  runtime.variantClear = Bind<Func_VariantClear>(module, "VariantClear");
  return runtime.complete();
}

// IUnknown without a virtual destructor: GetModuleProp must exist and report interface type 0.
bool HasPlainUnknown(void* module) {
  auto getModuleProp = Bind<Func_GetModuleProp>(module, "GetModuleProp");
  if (!getModuleProp) return false;
  PROPVARIANT value{};
  if (getModuleProp(kModuleInterfaceType, &value) != S_OK) return false;
  // Only plain numbers are expected here; nothing to free.
  const std::optional<uint64_t> type = PropertyToUInt64(value);
  // A property that yields no number refuses the library just as a nonzero type does.
  return type && *type == 0;
}

// The library turns 8-bit item names (zip entries without the UTF-8 flag, for example) into
// text with the C library's multibyte conversion of the current character type. The program
// speaks UTF-8, so a process still in the "C" character type gets the UTF-8 one; every other
// category stays as it is.
void EnsureUtf8CharacterType() {
  // Tells the codeset of the current LC_CTYPE, so a locale that already uses UTF-8 keeps its
  // language and region. Any other codeset is replaced, not just that of "C".
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  // The change holds for the whole process, not for this library alone.
  setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

// Unmaps the library's code, so objects created from it and function pointers taken from it must
// be out of use by then. The module is null when dlopen failed.
ArchiveLibrary::~ArchiveLibrary() {
  if (module) dlclose(module);
}

// ---------------------------------------------------------------------------------------------

HRESULT CArchiveCodecs::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // The pointer handed out carries a reference of its own, which the receiver must release.
  if (iid == IID_IUnknown || iid == IID_ICompressCodecsInfo) {
    *object = static_cast<ICompressCodecsInfo*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CArchiveCodecs::AddRef() { return ++refCount_; }

ULONG CArchiveCodecs::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT CArchiveCodecs::GetNumMethods(uint32_t* numMethods) {
  if (!numMethods) return E_INVALIDARG;
  *numMethods = static_cast<uint32_t>(methods.size());
  return S_OK;
}

// The index counts methods across all loaded libraries; it is translated to the owning library and
// that library's own method index before the call is passed on.
HRESULT CArchiveCodecs::GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (index >= methods.size()) return E_INVALIDARG;
  const ArchiveMethod& method = methods[index];
  // These two are answered from the flags LoadArchiveMethods recorded, without asking the library.
  if (propId == kMethodDecoderIsAssigned || propId == kMethodEncoderIsAssigned) {
    PropertyValue flag;
    flag.SetBool(propId == kMethodDecoderIsAssigned ? method.decoderAssigned : method.encoderAssigned);
    flag.Detach(value);
    return S_OK;
  }
  if (method.libraryIndex < 0 || static_cast<size_t>(method.libraryIndex) >= libraries.size()) return E_FAIL;
  const ArchiveLibrary& library = *libraries[static_cast<size_t>(method.libraryIndex)];
  if (!library.getMethodProperty) return E_NOTIMPL;
  return library.getMethodProperty(method.methodIndex, propId, value);
}

// Makes a coder through the library that owns the method. The output is nulled before the checks,
// so a refused call leaves no stale pointer behind.
HRESULT CArchiveCodecs::CreateDecoder(uint32_t index, const GUID* iid, void** coder) {
  if (!coder) return E_INVALIDARG;
  *coder = nullptr;
  if (index >= methods.size() || !methods[index].decoderAssigned) return E_INVALIDARG;
  const ArchiveMethod& method = methods[index];
  const ArchiveLibrary& library = *libraries[static_cast<size_t>(method.libraryIndex)];
  // Creation by index is preferred. A library without that export is asked by class id through
  // CreateObject, which LoadArchiveDll requires of every library it keeps.
  if (library.createDecoder) return library.createDecoder(method.methodIndex, iid, coder);
  return library.createObject(&method.decoder, iid, coder);
}

// The counterpart of CreateDecoder, using the encoder's flag, export and class id.
HRESULT CArchiveCodecs::CreateEncoder(uint32_t index, const GUID* iid, void** coder) {
  if (!coder) return E_INVALIDARG;
  *coder = nullptr;
  if (index >= methods.size() || !methods[index].encoderAssigned) return E_INVALIDARG;
  const ArchiveMethod& method = methods[index];
  const ArchiveLibrary& library = *libraries[static_cast<size_t>(method.libraryIndex)];
  if (library.createEncoder) return library.createEncoder(method.methodIndex, iid, coder);
  return library.createObject(&method.encoder, iid, coder);
}

// ---------------------------------------------------------------------------------------------

void AddFormatExtensions(ArchiveFormat& format, std::u16string_view extensions, std::u16string_view addExtensions) {
  // Splits at spaces; leading, trailing and repeated ones give no empty words, which would shift
  // the pairing below.
  auto split = [](std::u16string_view text) {
    std::vector<std::u16string> words;
    size_t pos = 0;
    while (pos < text.size()) {
      while (pos < text.size() && text[pos] == u' ') ++pos;
      const size_t start = pos;
      while (pos < text.size() && text[pos] != u' ') ++pos;
      if (pos > start) words.emplace_back(text.substr(start, pos - start));
    }
    return words;
  };
  const std::vector<std::u16string> exts = split(extensions);
  const std::vector<std::u16string> adds = split(addExtensions);
  // The lists are paired by position. With "gz tgz" and "* .tar", gz gets no added extension and
  // tgz gets ".tar". A second list that is shorter leaves the remaining extensions without one,
  // and its surplus words are ignored.
  for (size_t k = 0; k < exts.size(); ++k) {
    ArchiveExtension pair;
    pair.extension = exts[k];
    if (k < adds.size() && adds[k] != u"*") pair.addExtension = adds[k];
    format.extensions.push_back(std::move(pair));
  }
}

void UpdateFormatSlots(std::u16string_view extensionList, int32_t formatIndex) {
  // The words are searched as substrings and the first hit wins, so the order matters: "gzip" and
  // "bzip2" both contain "zip", and with zip ahead of them those formats would land in the zip
  // slot.
  static constexpr std::pair<std::u16string_view, int> kSlots[] = {
      {u"rar", ARCHIVE_SLOT_RAR}, {u"gzip", ARCHIVE_SLOT_GZIP}, {u"bzip", ARCHIVE_SLOT_BZIP},
      {u"zip", ARCHIVE_SLOT_ZIP}, {u"7z", ARCHIVE_SLOT_7Z}};
  for (const auto& [word, slot] : kSlots) {
    if (extensionList.find(word) != std::u16string_view::npos) {
      // A format takes one slot at most, and a later format matching the same word replaces an
      // earlier one.
      g_archiveFormatSlots[static_cast<size_t>(slot)] = formatIndex;
      return;
    }
  }
}

// Adds one library to the registry. S_OK does not mean that it was loaded: a file that is absent,
// cannot be opened or lacks a required export also gives S_OK and leaves the registry as it was.
// Callers judge by what the registry holds afterwards.
HRESULT LoadArchiveDll(CArchiveCodecs& codecs, std::u16string_view path) {
  const std::optional<platform::FileStat> st = platform::StatPath(path, true);
  if (!st || st->type != platform::FileType::kRegular) return S_OK;

  auto library = std::make_unique<ArchiveLibrary>();
  library->path = std::u16string(path);
  // RTLD_NOW makes an unresolved function fail here instead of at some later call, and RTLD_LOCAL
  // keeps the library's exports from resolving symbols for libraries loaded later. From here on,
  // an early return closes the module through ArchiveLibrary's destructor.
  library->module = dlopen(platform::Utf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library->module) return S_OK;
  library->createObject = Bind<Func_CreateObject>(library->module, "CreateObject");
  if (!library->createObject || !HasPlainUnknown(library->module)) return S_OK;
  // Strings cross the boundary only through the library's own allocator; the first library
  // that can be used provides it.
  ArchiveRuntimeFunctions runtime;
  if (!BindRuntime(library->module, runtime)) return S_OK;
  const bool firstLibrary = !g_archiveRuntime.complete();
  // Set before the methods and formats are read, as ReadGuid and BstrBytes depend on it. The
  // functions were gathered in a local first, so an incomplete set does not reach the global.
  if (firstLibrary) g_archiveRuntime = runtime;

  library->getMethodProperty = Bind<Func_GetMethodProperty>(library->module, "GetMethodProperty");
  library->createDecoder = Bind<Func_CreateCoder>(library->module, "CreateDecoder");
  library->createEncoder = Bind<Func_CreateCoder>(library->module, "CreateEncoder");

  const int32_t libraryIndex = static_cast<int32_t>(codecs.libraries.size());
  // Stays valid after the move below, which transfers the pointer and not the object.
  ArchiveLibrary& lib = *library;
  codecs.libraries.push_back(std::move(library));
  const size_t methodsBefore = codecs.methods.size();
  const size_t formatsBefore = codecs.formats.size();
  HRESULT hr = LoadArchiveMethods(codecs, lib, libraryIndex);
  if (hr == S_OK) hr = LoadArchiveFormats(codecs, lib, libraryIndex);
  // Judged by what was added, not by hr: after an error midway, the entries already added still
  // refer to this library by its index, so it has to stay.
  const bool used = codecs.methods.size() > methodsBefore || codecs.formats.size() > formatsBefore;
  if (!used) {
    // Destroys the library and closes its module, so lib must not be used after this. Runtime
    // functions taken from it would point into unmapped code, hence the reset that follows.
    codecs.libraries.pop_back();
    if (firstLibrary) g_archiveRuntime = ArchiveRuntimeFunctions{};
  }
  return hr;
}

// The order is the preference: the copy in the install folder comes before the system ones, since
// LoadArchiveLibrary stops at the first that yields formats.
std::vector<std::u16string> ArchiveLibraryCandidates() {
  std::vector<std::u16string> paths;
  const std::u16string folder = GetInstallDir();
  if (!folder.empty()) {
    std::u16string path = folder;
    if (path.back() != u'/') path += u'/';
    path += u"7z.so";
    if (IsTrustedLibraryPath(path)) paths.push_back(path);
  }
  for (std::u16string_view system : {u"/usr/lib/p7zip/7z.so", u"/usr/lib/7zip/7z.so"}) {
    if (IsTrustedLibraryPath(system)) paths.emplace_back(system);
  }
  return paths;
}

void LoadArchiveLibrary(int slot) {
  if (slot < 0 || slot >= kArchiveCodecSlots) return;
  if (slot != 0) return;  // only the first slot is used
  // Set even if nothing gets loaded, so that GetArchiveCodecs does not search again at each call.
  // GetArchiveCodecs holds g_archiveLoadLock while it calls this function, so nothing here may
  // call it back: the mutex is not recursive.
  g_archiveLoadTried = true;
  // Clears the runtime functions and the slots as well, so that the first usable library of this
  // load supplies them afresh.
  UnloadArchiveLibrary();
  EnsureUtf8CharacterType();
  ComPtr<CArchiveCodecs> codecs(new CArchiveCodecs());
  for (const std::u16string& path : ArchiveLibraryCandidates()) {
    LoadArchiveDll(*codecs, path);
    // A library that gave only methods stays in the registry, and the next candidate is still
    // tried for formats.
    if (!codecs->formats.empty()) break;
  }
  // Taken before the move empties codecs. The registry is published even when it holds no format,
  // so a non-null pointer does not prove that a library was found.
  g_archiveCodecs = codecs.get();
  g_archiveCodecRefs[0] = std::move(codecs);
}

// Loads on the first call. The pointer is borrowed, with no reference added, and is null once the
// registry has been unloaded.
CArchiveCodecs* GetArchiveCodecs() {
  std::lock_guard guard(g_archiveLoadLock);
  if (!g_archiveLoadTried) LoadArchiveLibrary(0);
  return g_archiveCodecs;
}

void UnloadArchiveLibrary() {
  g_archiveCodecs = nullptr;
  // Drops the global reference; the registry and its modules go when the last reference does,
  // which may be later.
  g_archiveCodecRefs[0].reset();
  g_archiveFormatSlots.fill(-1);
  g_archiveRuntime = ArchiveRuntimeFunctions{};
}

// formatIndex is a position in codecs.formats, such as g_archiveFormatSlots holds, not the
// library's own format index. isOut chooses the interface asked for, writing or reading.
HRESULT CreateArchiveHandler(const CArchiveCodecs& codecs, int32_t formatIndex, void** handler, bool isOut) {
  if (!handler) return E_INVALIDARG;
  *handler = nullptr;
  if (formatIndex < 0 || static_cast<size_t>(formatIndex) >= codecs.formats.size()) return E_INVALIDARG;
  const ArchiveFormat& format = codecs.formats[static_cast<size_t>(formatIndex)];
  if (format.libraryIndex < 0 || static_cast<size_t>(format.libraryIndex) >= codecs.libraries.size()) return E_FAIL;
  const ArchiveLibrary& library = *codecs.libraries[static_cast<size_t>(format.libraryIndex)];
  return library.createObject(&format.classId, isOut ? &IID_IOutArchive : &IID_IInArchive, handler);
}

// Gives the first match in load order, or -1.
int32_t FindArchiveFormatByName(const CArchiveCodecs& codecs, std::u16string_view name) {
  for (size_t i = 0; i < codecs.formats.size(); ++i) {
    if (EqualsNoCase(codecs.formats[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// May trigger the first load of the library. Gives -1 both for an unknown name and when there is
// no registry.
int32_t FindArchiveFormatByName(std::u16string_view name) {
  const CArchiveCodecs* codecs = GetArchiveCodecs();
  return codecs ? FindArchiveFormatByName(*codecs, name) : -1;
}
