// Opening archives through the archive library's format handlers.
//
// Strategy: the candidate handlers are ordered by the file's extension, then (unless exactly one
// format claimed the extension) by the signatures found in the first 2 MiB of the file, every
// signature of a format counting (the plain one and its signature list, so that zip, cpio, udf
// and the other multi-signature formats are found); each candidate then gets the stream until
// one accepts it. An inner archive is looked for only inside a single-item outer archive (a tar
// inside gzip): through the handler's sub-stream when it offers one, but for the stream
// compressors (formats with an add-extension such as "tgz" -> ".tar") only when that keeps a
// bounded part of the item in memory; else, once the item's first 2 MiB show a known format (a
// signature, or a known name on bytes that are not one value repeated), through a stream that
// unpacks the item only as far as the inner handler reads (lazy_unpack_stream.h). An item whose
// first bytes show a disc image is not handed to the library's handlers at all but left in the
// link for the program's own image readers (archive_item_image.h), which open it as they open
// the plain image file. Volumes the library asks for that are missing from the middle of a set
// (a higher-numbered sibling exists) are asked of the user.
#include "containers/archive/archive_open.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "containers/archive/archive_flags.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/extraction_worker.h"
#include "containers/archive/lazy_unpack_stream.h"
#include "containers/archive/volume_names.h"
#include "core/byte_order.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/probe.h"
#include "core/prompts.h"
#include "core/temp_files.h"
#include "core/volume_prompts.h"
#include "platform/last_error.h"
#include "platform/utf.h"

using namespace sevenzip;

namespace {

constexpr size_t kSignatureScanBytes = 2097152;
// Answered only by CArchiveOpenCallback, with itself: lets the open code see whether the library
// asked for a password while an inner archive was tried.
constexpr GUID kIidArchiveOpenCallbackSelf{0x6A1F03C2u, 0x5E17, 0x4B8D, {0x9C, 0x41, 0x0B, 0x7E, 0x22, 0xD5, 0x83, 0x10}};

ComPtr<CArchiveOpenCallback> OwnCallback(IArchiveOpenCallback* callback) {
  if (!callback) return {};
  void* self = nullptr;
  if (callback->QueryInterface(kIidArchiveOpenCallbackSelf, &self) != S_OK || !self) return {};
  return ComPtr<CArchiveOpenCallback>::Adopt(static_cast<CArchiveOpenCallback*>(self));
}

int PasswordQuestions(IArchiveOpenCallback* callback) {
  const ComPtr<CArchiveOpenCallback> own = OwnCallback(callback);
  return own ? own->passwordQuestions() : 0;
}

// A handler that refused the data may still have known them for its format and met damage in
// them: the open callback keeps that, as the reason to give when no handler takes the file.
void NoteRefusal(IInArchive* candidate, IArchiveOpenCallback* callback) {
  const uint32_t damage = RefusedDamage(ReadArchiveFlags(candidate));
  if (damage == 0) return;
  if (const ComPtr<CArchiveOpenCallback> own = OwnCallback(callback)) own->NoteRefusedDamage(damage);
}
constexpr uint64_t kMaxCheckStartPosition = 4194304;

std::u16string ExtensionOf(std::u16string_view fileName) {
  const size_t dot = fileName.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(fileName.substr(dot + 1));
}

bool FormatHasExtension(const ArchiveFormat& format, std::u16string_view extension) {
  if (extension.empty()) return false;
  for (const ArchiveExtension& ext : format.extensions) {
    if (EqualsNoCase(ext.extension, extension)) return true;
  }
  return false;
}

// A stream compressor: a format that names the archive inside it ("tgz" gives ".tar").
bool IsStreamCompressor(const ArchiveFormat& format) {
  for (const ArchiveExtension& ext : format.extensions) {
    if (!ext.addExtension.empty()) return true;
  }
  return false;
}

// Reads up to `limit` bytes from the start of the stream. The buffer is as large as the stream
// when it tells its size, else it grows as the stream gives bytes: most files probed are far
// shorter than the 2 MiB signature scan, and zeroing all of it for each one cost more than
// reading them.
HRESULT ReadHead(IInStream* stream, size_t limit, std::vector<uint8_t>& head) {
  constexpr size_t kFirstRead = 64 * 1024;
  head.clear();
  uint64_t streamSize = 0;
  const bool sized = stream->Seek(0, kSeekEnd, &streamSize) == S_OK && streamSize > 0;
  HRESULT hr = stream->Seek(0, kSeekSet, nullptr);
  if (hr != S_OK) return hr;
  const size_t first = sized ? static_cast<size_t>(std::min<uint64_t>(limit, streamSize)) : std::min(limit, kFirstRead);
  for (size_t want = first;; want = std::min(limit, want * 2)) {
    const size_t have = head.size();
    head.resize(want);
    size_t size = want - have;
    hr = ReadStreamFully(stream, head.data() + have, size);
    head.resize(have + size);
    if (hr != S_OK || head.size() < want || want == limit || (sized && head.size() >= streamSize)) return hr;
  }
}

struct CandidateOrder {
  std::vector<int32_t> order;
  int extensionMatches = 0;
  int signatureMatches = 0;
  int strongMatches = 0;  // signatures of 4 bytes and more: rare by chance in 2 MiB
};

// The first position from `from` on where two bytes of `head` form one of `keys`; head.size()
// when there is none. Kept out of line: the fuzz build leaves this per-byte loop without
// comparison tracing, which made the scan of 2 MiB most of an archive's opening there.
// A set of two-byte keys, a bit each.
struct SignatureKeys {
  void Add(uint32_t key) { words[key >> 6] |= uint64_t{1} << (key & 63); }

  uint64_t words[65536 / 64] = {};
};

[[gnu::noinline]] size_t NextSignatureKey(const SignatureKeys& keys, std::span<const uint8_t> head, size_t from) {
  for (size_t p = from; p + 1 < head.size(); ++p) {
    const uint32_t key = head[p] | (static_cast<uint32_t>(head[p + 1]) << 8);
    if ((keys.words[key >> 6] >> (key & 63)) & 1) return p;
  }
  return head.size();
}

// The size an ISO 9660 volume at the head claims for itself: its primary descriptor's volume
// space size times its logical block size. None when the descriptors from sector 16 on show no
// primary one within the head, or its block size is not one a disc volume has.
std::optional<uint64_t> ClaimedDiscSize(std::span<const uint8_t> head) {
  constexpr size_t kSector = 2048;
  constexpr size_t kFirstDescriptor = 16 * kSector;
  constexpr size_t kMaxDescriptors = 64;
  for (size_t k = 0; k < kMaxDescriptors; ++k) {
    const size_t at = kFirstDescriptor + k * kSector;
    if (head.size() < at + kSector) return std::nullopt;
    const std::span<const uint8_t> descriptor = head.subspan(at, kSector);
    const std::span<const uint8_t> id = descriptor.subspan(1, 5);
    if (!std::equal(id.begin(), id.end(), "CD001") || descriptor[0] == 255) return std::nullopt;
    if (descriptor[0] != 1) continue;
    const uint64_t blocks = GetLe32(descriptor.data() + 80);
    const uint32_t blockSize = GetLe16(descriptor.data() + 128);
    const bool discBlock = blockSize >= 512 && blockSize <= kSector && (blockSize & (blockSize - 1)) == 0;
    if (blocks == 0 || !discBlock) return std::nullopt;
    return blocks * blockSize;
  }
  return std::nullopt;
}

CandidateOrder OrderCandidates(const CArchiveCodecs& codecs, std::u16string_view extension,
                               std::span<const uint8_t> head, bool scan) {
  CandidateOrder result;
  std::vector<int32_t>& order = result.order;
  for (size_t i = 0; i < codecs.formats.size(); ++i) {
    if (FormatHasExtension(codecs.formats[i], extension)) {
      order.insert(order.begin() + result.extensionMatches, static_cast<int32_t>(i));
      ++result.extensionMatches;
    } else if (!codecs.formats[i].byExtensionOnly) {
      order.push_back(static_cast<int32_t>(i));
    }
  }
  if (!scan || result.extensionMatches == 1) return result;
  if (head.empty()) {
    order.clear();
    return result;
  }

  // The signatures by key, a signature's first two bytes; within a key a later candidate stands
  // in front of earlier ones. Which keys exist is a bit each, so that the scan of up to 2 MiB
  // looks up only the positions where some signature can start.
  struct Link {
    uint32_t key;
    size_t candidate;
    const std::vector<uint8_t>* signature;
  };
  std::vector<Link> links;
  SignatureKeys keys;
  for (size_t k = 0; k < order.size(); ++k) {
    for (const std::vector<uint8_t>& signature : codecs.formats[static_cast<size_t>(order[k])].signatures) {
      if (signature.size() < 2) continue;
      const uint32_t key = signature[0] | (static_cast<uint32_t>(signature[1]) << 8);
      links.push_back(Link{key, k, &signature});
      keys.Add(key);
    }
  }
  std::reverse(links.begin(), links.end());
  std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.key < b.key; });
  std::vector<bool> used(order.size(), false);
  std::vector<int32_t> reordered;
  const size_t n = head.size();
  for (size_t p = NextSignatureKey(keys, head, 0); p + 1 < n; p = NextSignatureKey(keys, head, p + 1)) {
    const uint32_t key = head[p] | (static_cast<uint32_t>(head[p + 1]) << 8);
    const auto first = std::lower_bound(links.begin(), links.end(), key,
                                        [](const Link& link, uint32_t wanted) { return link.key < wanted; });
    for (auto at = first; at != links.end() && at->key == key; ++at) {
      const Link& link = *at;
      if (used[link.candidate]) continue;
      const std::vector<uint8_t>& signature = *link.signature;
      if (signature.size() > n - p) continue;
      if (!std::equal(signature.begin(), signature.end(), head.begin() + static_cast<std::ptrdiff_t>(p))) continue;
      used[link.candidate] = true;
      reordered.push_back(order[link.candidate]);
      ++result.signatureMatches;
      if (signature.size() >= 4) ++result.strongMatches;
    }
  }
  for (size_t k = 0; k < order.size(); ++k) {
    if (!used[k]) reordered.push_back(order[k]);
  }
  order = std::move(reordered);

  const int32_t iso = FindArchiveFormatByName(codecs, u"iso");
  const int32_t udf = FindArchiveFormatByName(codecs, u"udf");
  if (order.size() >= 2 && iso >= 0 && udf >= 0) {
    for (size_t k = 0; k + 1 < order.size(); ++k) {
      if (order[k] == iso && order[k + 1] == udf) {
        std::swap(order[k], order[k + 1]);
        break;
      }
    }
  }
  // A disc volume is what the image is, whatever its system area carries before it: the
  // partition tables and boot sector of a hybrid image that also boots from a USB stick would
  // otherwise open it as partitions, their signatures coming first.
  if (HeadShowsDiscVolume(head)) {
    std::stable_partition(order.begin(), order.end(), [&](int32_t format) { return format == iso || format == udf; });
  }
  return result;
}

// The reference counting and interface answer of the output streams below.
class CSequentialOutStreamBase : public ISequentialOutStream {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_ISequentialOutStream)) return E_NOINTERFACE;
    *object = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const uint32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
 protected:
  virtual ~CSequentialOutStreamBase() = default;

 private:
  std::atomic<uint32_t> refCount_{0};
};

// Keeps the first bytes written to it and then stops the extraction.
class CHeadOutStream final : public CSequentialOutStreamBase {
 public:
  explicit CHeadOutStream(size_t limit) : limit_(limit) {}
  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override {
    if (processedSize) *processedSize = 0;
    const size_t take = std::min<size_t>(size, limit_ - head_.size());
    head_.insert(head_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + take);
    if (take < size || head_.size() >= limit_) {
      cut_ = true;
      return E_ABORT;  // enough seen
    }
    if (processedSize) *processedSize = size;
    return S_OK;
  }
  const std::vector<uint8_t>& head() const { return head_; }
  // Whether the item went on past the bytes kept (a full head counts: it may).
  bool cut() const { return cut_; }

 private:
  ~CHeadOutStream() = default;
  size_t limit_;
  std::vector<uint8_t> head_;
  bool cut_ = false;
};

// Extract callback that hands item 0 to one output stream (its first bytes kept in memory) and
// passes password questions on to the open callback.
class CFirstItemExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
 public:
  CFirstItemExtractCallback(ISequentialOutStream* output, IArchiveOpenCallback* openCallback)
      : output_(output), openCallback_(openCallback) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback) {
      *object = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
      *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const uint32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*) override {
    ProgressCallbacks* callbacks = g_archiveProgress.load();
    return callbacks && !CheckJobCancelled(callbacks) ? E_ABORT : S_OK;
  }
  HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    if (index != 0 || askExtractMode != kExtractModeExtract) return S_OK;
    output_->AddRef();
    *outStream = output_.get();
    return S_OK;
  }
  HRESULT PrepareOperation(int32_t) override { return S_OK; }
  HRESULT SetOperationResult(int32_t opRes) override {
    result_ = opRes;
    return S_OK;
  }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    ComPtr<ICryptoGetTextPassword> ask;
    if (openCallback_) openCallback_->QueryInterface(IID_ICryptoGetTextPassword, ask.put_void());
    return ask ? ask->CryptoGetTextPassword(password) : E_ABORT;
  }
  int32_t result() const { return result_; }

 private:
  ~CFirstItemExtractCallback() = default;
  std::atomic<uint32_t> refCount_{0};
  ComPtr<ISequentialOutStream> output_;
  IArchiveOpenCallback* openCallback_;
  int32_t result_ = -1;
};

// The first bytes of item 0 (at most kSignatureScanBytes); `whole` tells whether they are the
// whole item, `afterEnd` that its stream, whole and checked, was followed by other bytes.
HRESULT PeekFirstItem(IInArchive* outer, IArchiveOpenCallback* callback, std::vector<uint8_t>& head, bool& whole,
                      bool& afterEnd, bool& damaged) {
  const uint32_t index = 0;
  ComPtr<CHeadOutStream> stream(new CHeadOutStream(kSignatureScanBytes));
  ComPtr<CFirstItemExtractCallback> peek(new CFirstItemExtractCallback(stream.get(), callback));
  const HRESULT hr = outer->Extract(&index, 1, 0, peek.get());
  if (hr != S_OK && hr != E_ABORT) return hr;
  head = stream->head();
  afterEnd = hr == S_OK && !stream->cut() && peek->result() == kOpResultDataAfterEnd;
  whole = hr == S_OK && !stream->cut() && (peek->result() == kOpResultOk || afterEnd);
  // The stream failed its check before the first bytes were all there (a bzip2 block's CRC, the
  // end of a short gzip stream): they are no image and no item to show.
  const int32_t result = peek->result();
  damaged = !stream->cut() &&
            (result == kOpResultDataError || result == kOpResultCrcError || result == kOpResultUnexpectedEnd);
  return S_OK;
}

// Whether the first bytes of an item show a format of the library worth unpacking the item for:
// a signature of four bytes or more found in them, or a name of such a format on bytes that are
// not one value repeated. The name alone decides nothing: "bomb.iso" may be gigabytes of zeros.
bool HeadShowsKnownFormat(const CArchiveCodecs& codecs, std::u16string_view innerName, std::span<const uint8_t> head) {
  if (head.empty()) return false;
  const CandidateOrder order = OrderCandidates(codecs, ExtensionOf(innerName), head, true);
  if (order.strongMatches > 0) return true;
  const bool uniform = std::all_of(head.begin(), head.end(), [&](uint8_t b) { return b == head.front(); });
  return order.extensionMatches > 0 && !uniform;
}

// Whether a stream compressor's own sub-stream keeps a bounded part of the item in memory: the
// library seeks in an xz stream block by block and holds a whole block, so an xz file of one
// block (what xz writes unless it runs on several threads) would be held whole. The handler
// states its largest block only when there are several.
bool SubStreamIsBounded(IInArchive* outer) {
  constexpr uint64_t kMaxBlockInMemory = uint64_t{192} << 20;  // xz -9 on several threads: 3 x 64 MiB
  PropertyValue value;
  if (outer->GetArchiveProperty(kpidClusterSize, value.put()) != S_OK) return false;
  const std::optional<uint64_t> largest = PropertyToUInt64(value.get());
  return largest && *largest > 0 && *largest <= kMaxBlockInMemory;
}

// The size a stream compressor states for its item, when it states it whole: gzip keeps only
// its last member's size, and that modulo 4 GiB.
std::optional<uint64_t> StatedItemSize(const CArchiveCodecs& codecs, IInArchive* outer, int32_t outerFormat) {
  if (outerFormat == FindArchiveFormatByName(codecs, u"gzip")) return std::nullopt;
  PropertyValue value;
  if (outer->GetProperty(0, kpidSize, value.put()) != S_OK) return std::nullopt;
  switch (value.type()) {
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: return PropertyToUInt64(value.get());
    default: return std::nullopt;
  }
}

// Whether the outer handler joined numbered volumes (the library's "Split" format) into an item
// that its name or its first bytes show to be an archive: when that archive then does not open,
// the set lacks a volume, and the joined bytes are no item to show.
bool JoinsVolumesOfAnArchive(const CArchiveCodecs& codecs, int32_t outerFormat, std::u16string_view innerName,
                             IInStream* joined) {
  if (outerFormat < 0 || outerFormat != FindArchiveFormatByName(codecs, u"Split")) return false;
  std::vector<uint8_t> head;
  if (ReadHead(joined, kSignatureScanBytes, head) != S_OK) return false;
  const CandidateOrder order = OrderCandidates(codecs, ExtensionOf(innerName), head, true);
  return order.extensionMatches > 0 || order.strongMatches > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

IInArchive* GetActiveArchive(const ArchiveLink& link) { return link.inner ? link.inner.get() : link.outer.get(); }

int32_t GetActiveFormat(const ArchiveLink& link) { return link.inner ? link.innerFormat : link.outerFormat; }

std::vector<int32_t> OrderArchiveCandidates(const CArchiveCodecs& codecs, std::u16string_view extension,
                                            std::span<const uint8_t> head, int* extensionMatches) {
  CandidateOrder result = OrderCandidates(codecs, extension, head, true);
  if (extensionMatches) *extensionMatches = result.extensionMatches;
  return std::move(result.order);
}

bool IsFirstRarVolume(std::span<const uint8_t> head) {
  static constexpr uint8_t kMarker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  return head.size() >= 16 && std::equal(std::begin(kMarker), std::end(kMarker), head.begin()) && head[9] == 0x73 &&
         (head[10] & 1) != 0;
}

std::u16string MakeFormatDefaultName(const ArchiveFormat& format, std::u16string_view fileName) {
  if (format.extensions.empty()) return MakeDefaultItemName(fileName, u"", u"");
  const std::u16string extension = ExtensionOf(fileName);
  const ArchiveExtension* chosen = &format.extensions.front();
  for (const ArchiveExtension& ext : format.extensions) {
    if (EqualsNoCase(ext.extension, extension)) {
      chosen = &ext;
      break;
    }
  }
  return MakeDefaultItemName(fileName, chosen->extension, chosen->addExtension);
}

std::u16string StripNumericExtension(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot + 1 == name.size()) return std::u16string(name);
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return std::u16string(name);
  }
  return std::u16string(name.substr(0, dot));
}

namespace {

// A tar archive begins with the header of its first item; two zero records are its end marker.
// The library's tar handler reads on over every zero record to the end of the stream, which
// for a large file of zeros (a sparse image never written) takes minutes: a stream that begins
// with the end marker is only offered to it when its name says tar.
bool BeginsWithTarEndMarker(IInStream* stream) {
  constexpr size_t kTwoRecords = 1024;
  std::vector<uint8_t> head;
  if (ReadHead(stream, kTwoRecords, head) != S_OK || head.size() < kTwoRecords) return false;
  return std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

HRESULT OpenArchiveWithHandlers(const CArchiveCodecs* codecs, int32_t formatIndex, IInStream* stream,
                                std::u16string_view fileName, ComPtr<IInArchive>& handler, int32_t& formatOut,
                                std::u16string& defaultName, IArchiveOpenCallback* callback) {
  handler.reset();
  formatOut = -1;
  defaultName.clear();
  if (!codecs || !stream) return S_FALSE;
  const std::u16string extension = ExtensionOf(fileName);

  std::vector<int32_t> order;
  if (formatIndex >= 0) {
    if (static_cast<size_t>(formatIndex) >= codecs->formats.size()) return E_INVALIDARG;
    order.push_back(formatIndex);
  } else {
    CandidateOrder byExtension = OrderCandidates(*codecs, extension, {}, false);
    if (byExtension.extensionMatches == 1) {
      order = std::move(byExtension.order);
      if (extension == u"000" || extension == u"001") {
        std::vector<uint8_t> head;
        const HRESULT hr = ReadHead(stream, 1024, head);
        if (hr != S_OK) return hr;
        const int32_t rar = FindArchiveFormatByName(*codecs, u"rar");
        if (rar >= 0 && IsFirstRarVolume(head)) {
          order.erase(std::find(order.begin(), order.end(), rar));
          order.insert(order.begin(), rar);
        }
      }
    } else {
      std::vector<uint8_t> head;
      const HRESULT hr = ReadHead(stream, kSignatureScanBytes, head);
      if (hr != S_OK) return hr;
      if (head.empty()) return S_FALSE;
      order = OrderCandidates(*codecs, extension, head, true).order;
    }
  }

  const int32_t tar = FindArchiveFormatByName(*codecs, u"tar");
  for (const int32_t index : order) {
    if (index == tar && formatIndex < 0 && !FormatHasExtension(codecs->formats[static_cast<size_t>(tar)], extension) &&
        BeginsWithTarEndMarker(stream)) {
      continue;
    }
    HRESULT hr = stream->Seek(0, kSeekSet, nullptr);
    if (hr != S_OK) return hr;
    ComPtr<IInArchive> candidate;
    hr = CreateArchiveHandler(*codecs, index, candidate.put_void(), false);
    if (hr != S_OK) return hr;
    if (!candidate) continue;
    if (ComPtr<ISetCompressCodecsInfo> setCodecs = candidate.query<ISetCompressCodecsInfo>(IID_ISetCompressCodecsInfo)) {
      hr = setCodecs->SetCompressCodecsInfo(const_cast<CArchiveCodecs*>(codecs));
      if (hr != S_OK) return hr;
    }
    const uint64_t maxStart = kMaxCheckStartPosition;
    hr = candidate->Open(stream, &maxStart, callback);
    if (hr == S_FALSE) {
      NoteRefusal(candidate.get(), callback);
      continue;
    }
    if (hr != S_OK) return hr;
    handler = std::move(candidate);
    formatOut = index;
    defaultName = MakeFormatDefaultName(codecs->formats[static_cast<size_t>(index)], fileName);
    return S_OK;
  }
  return S_FALSE;
}

HRESULT OpenArchiveFile(const CArchiveCodecs* codecs, int32_t formatIndex, std::u16string_view path,
                        ComPtr<IInArchive>& handler, int32_t& formatOut, std::u16string& defaultName,
                        IArchiveOpenCallback* callback, platform::FileHandle openFile) {
  ComPtr<CInStreamFile> stream = MakeStream<CInStreamFile>();
  if (openFile != platform::kNoFile) {
    const int copy = ::fcntl(openFile, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return HResultFromErrno(errno);
    stream->Adopt(copy, path);
  } else if (!stream->Open(path)) {
    return HResultFromLastSystemError();
  }
  return OpenArchiveWithHandlers(codecs, formatIndex, stream.get(), ExtractFileName(path), handler, formatOut,
                                 defaultName, callback);
}

namespace {

// Opens the library's handlers on item 0 of a single-item outer archive, the rest of
// OpenArchiveNested; `automatic` when no format was asked for.
HRESULT OpenInnerHandlers(const CArchiveCodecs* codecs, int32_t innerIndex, bool automatic, ArchiveLink& link,
                          ComPtr<IInStream> subStream, const std::u16string& innerName, IArchiveOpenCallback* callback) {
  if (callback) {
    ComPtr<IArchiveOpenSetSubArchiveName> setName;
    if (callback->QueryInterface(IID_IArchiveOpenSetSubArchiveName, setName.put_void()) == S_OK && setName) {
      const std::u32string wide = Utf16ToLibraryText(innerName);
      setName->SetSubArchiveName(wide.c_str());
    }
  }
  const int questionsBefore = PasswordQuestions(callback);
  const HRESULT hr = OpenArchiveWithHandlers(codecs, innerIndex, subStream.get(), innerName, link.inner,
                                             link.innerFormat, link.innerDefaultName, callback);
  // Handlers that read past the room the temporary folder has saw a part of the item only:
  // neither what they made of it nor the raw item stands for what the file holds.
  if (link.unpackedItem && link.unpackedItem->CopyNotKept()) {
    if (hr == S_OK && link.inner) link.inner->Close();
    link.inner.reset();
    link.innerFormat = -1;
    link.innerDefaultName.clear();
    return kUnpackedCopyNotKept;
  }
  // Handlers that met the stream's damage read what it gave before the damage showed.
  if (link.unpackedItem && link.unpackedItem->StreamDamaged()) {
    if (hr == S_OK && link.inner) link.inner->Close();
    link.inner.reset();
    link.innerFormat = -1;
    link.innerDefaultName.clear();
    return kStreamDamaged;
  }
  if (hr != S_OK) {
    link.inner.reset();
    link.innerFormat = -1;
    link.innerDefaultName.clear();
    if (link.unpackedItem) link.unpackedItem->Stop();  // the outer item is shown as it is
    link.unpackedItem.reset();
    // An encrypted inner archive (a 7z volume set with encrypted headers) whose password was
    // refused or wrong fails the open, so that the user hears about the password instead of
    // seeing the raw outer item.
    if (PasswordQuestions(callback) > questionsBefore) return hr == E_ABORT ? E_ABORT : S_FALSE;
    if (automatic && JoinsVolumesOfAnArchive(*codecs, link.outerFormat, innerName, subStream.get())) {
      return kIncompleteVolumeSet;
    }
    return automatic ? S_OK : S_FALSE;
  }
  link.innerStream = std::move(subStream);
  return S_OK;
}

}  // namespace

HRESULT OpenArchiveNested(const CArchiveCodecs* codecs, std::span<const int32_t> formatIndexes,
                          std::u16string_view path, ArchiveLink& link, IArchiveOpenCallback* callback,
                          platform::FileHandle openFile) {
  if (formatIndexes.size() > 2) return E_NOTIMPL;
  link.itemDataAfterEnd = false;
  HRESULT hr = OpenArchiveFile(codecs, formatIndexes.empty() ? -1 : formatIndexes.back(), path, link.outer,
                               link.outerFormat, link.outerDefaultName, callback, openFile);
  if (hr != S_OK) return hr;
  if (formatIndexes.size() == 1) return S_OK;
  const int32_t innerIndex = formatIndexes.size() == 2 ? formatIndexes[0] : -1;
  const HRESULT quiet = formatIndexes.empty() ? S_OK : E_NOTIMPL;

  // Only a single-item outer archive holds an inner one: the first file of a tar or zip is an
  // item of its own, not the archive's content.
  uint32_t numItems = 0;
  hr = link.outer->GetNumberOfItems(&numItems);
  if (hr != S_OK) return hr;
  if (numItems != 1 || GetArchiveItemIsDir(link.outer.get(), 0)) return quiet;

  std::u16string innerName;
  hr = GetArchiveItemPath(link.outer.get(), 0, innerName);
  if (hr != S_OK) return hr;
  innerName = ExtractFileName(innerName);
  if (innerName.empty()) {
    innerName = StripNumericExtension(link.outerDefaultName);
    const ArchiveFormat& outerFormat = codecs->formats[static_cast<size_t>(link.outerFormat)];
    if (EqualsNoCase(outerFormat.name, u"7z") &&
        !(innerName.size() >= 3 && EqualsNoCase(std::u16string_view(innerName).substr(innerName.size() - 3), u".7z"))) {
      innerName += u".7z";
    }
  }

  // A stream compressor's single item: its first bytes tell whether it holds an archive, and
  // an item that ends within them tells its exact size. Nothing more is unpacked to find out.
  const bool compressor =
      formatIndexes.empty() && IsStreamCompressor(codecs->formats[static_cast<size_t>(link.outerFormat)]);
  std::vector<uint8_t> head;
  bool headIsWhole = false;
  if (compressor) {
    bool damaged = false;
    hr = PeekFirstItem(link.outer.get(), callback, head, headIsWhole, link.itemDataAfterEnd, damaged);
    if (hr != S_OK) return hr;
    if (damaged) {
      ShowItemDataError(innerName);
      return kStreamDamaged;
    }
    if (headIsWhole) link.outerItemSize = head.size();
  }

  ComPtr<IInStream> subStream;
  if (!compressor || SubStreamIsBounded(link.outer.get())) {
    if (ComPtr<IInArchiveGetStream> getStream = link.outer.query<IInArchiveGetStream>(IID_IInArchiveGetStream)) {
      ComPtr<ISequentialInStream> sequential;
      if (getStream->GetStream(0, sequential.put()) == S_OK && sequential) {
        subStream = sequential.query<IInStream>(IID_IInStream);
      }
    }
  }
  // A disc image is left to the program's own image readers, as the plain image file is
  // (OpenInnerArchive opens the library's handlers on it when they do not know it).
  if (subStream && !compressor && formatIndexes.empty()) {
    hr = ReadHead(subStream.get(), kSignatureScanBytes, head);
    if (hr != S_OK) return hr;
  }
  // Every image the program's readers know goes to them as its plain file does: a disc volume,
  // a disk image (a partition table, a bare FAT, NTFS or ext2 volume, a virtual disk), a WIM
  // image, and an image container known by the item's name (its reader reads a file of its own).
  const bool wim = HeadHoldsAt(head, 0, std::string_view("MSWIM\0\0\0", 8));
  const int nameKind = FindFormatByExtension(GetLowerExtension(innerName));
  const bool container = nameKind >= DOC_KIND_DAA && nameKind <= DOC_KIND_XDI;
  const bool discImage = formatIndexes.empty() && (HeadShowsDiscVolume(head) || HeadShowsOtherVolume(head) ||
                                                    HeadShowsDiskImage(head) || wim || container);
  if (!subStream) {
    if (!compressor || !(discImage || HeadShowsKnownFormat(*codecs, innerName, head))) return quiet;
    LazyItem item;
    item.name = innerName;
    item.statedSize = StatedItemSize(*codecs, link.outer.get(), link.outerFormat);
    item.claimedSize = ClaimedDiscSize(head);
    item.head = std::move(head);
    item.headIsWhole = headIsWhole;
    // The library counts the progress in bytes of the packed stream, which is the whole file.
    item.packedSize = GetArchiveItemPackSize(link.outer.get(), 0);
    if (item.packedSize == 0) {
      if (const std::optional<FindFileInfo> info = FindFirstFileInfo(path)) item.packedSize = info->size;
    }
    link.unpackedItem = ComPtr<CLazyUnpackStream>(new CLazyUnpackStream(link.outer, std::move(item)));
    subStream = ComPtr<IInStream>(static_cast<IInStream*>(link.unpackedItem.get()));
  }
  if (discImage) {
    link.discItem = std::move(subStream);
    link.discItemName = std::move(innerName);
    link.discItemIsWim = wim;
    link.discItemNeedsFile = wim || container;
    return S_OK;
  }
  return OpenInnerHandlers(codecs, innerIndex, formatIndexes.empty(), link, std::move(subStream), innerName, callback);
}

HRESULT OpenInnerArchive(const CArchiveCodecs* codecs, ArchiveLink& link, IArchiveOpenCallback* callback) {
  if (!link.discItem) return S_OK;
  ComPtr<IInStream> item = std::move(link.discItem);
  const std::u16string name = std::move(link.discItemName);
  link.discItemName.clear();
  link.discItemIsWim = false;
  link.discItemNeedsFile = false;
  return OpenInnerHandlers(codecs, -1, true, link, std::move(item), name, callback);
}

std::vector<std::u16string> VolumesReportedMissing(IInArchive* handler, const CArchiveOpenCallback& callback) {
  std::vector<std::u16string> missing;
  if (!handler || callback.absentVolumes().empty()) return missing;
  PropertyValue error;
  if (handler->GetArchiveProperty(kpidError, error.put()) != S_OK || error.type() != VT_BSTR) return missing;
  const std::u16string text = BstrToUtf16(error.get().bstrVal);
  for (const std::u16string& volume : callback.absentVolumes()) {
    if (!volume.empty() && text.find(volume) != std::u16string::npos) missing.push_back(volume);
  }
  return missing;
}

HRESULT OpenArchiveLink(const CArchiveCodecs* codecs, std::span<const int32_t> formatIndexes, std::u16string_view path,
                        ArchiveLink& link, IArchiveOpenCallback* callback, platform::FileHandle openFile) {
  const HRESULT hr = OpenArchiveNested(codecs, formatIndexes, path, link, callback, openFile);
  link.isOpen = hr == S_OK ? 1 : 0;
  if (hr != S_OK) {
    link.inner.reset();
    link.innerStream.reset();
    link.discItem.reset();
    if (link.unpackedItem) link.unpackedItem->Stop();
    link.unpackedItem.reset();
    link.outer.reset();
  }
  return hr;
}

HRESULT CloseArchiveLink(ArchiveLink& link) {
  HRESULT result = S_OK;
  if (link.inner) {
    const HRESULT hr = link.inner->Close();
    if (result == S_OK) result = hr;
  }
  link.innerStream.reset();
  // The unpacking of the outer item runs on the outer handler: it ends before that closes.
  link.discItem.reset();
  if (link.unpackedItem) link.unpackedItem->Stop();
  link.unpackedItem.reset();
  if (link.outer) {
    const HRESULT hr = link.outer->Close();
    if (result == S_OK) result = hr;
  }
  link.inner.reset();
  link.outer.reset();
  link.isOpen = 0;
  return result;
}

// ---------------------------------------------------------------------------------------------
// The open callback

CArchiveOpenCallback::CArchiveOpenCallback(std::u16string_view folderPrefix, const FindFileInfo& archiveInfo)
    : current_(archiveInfo), folderPrefix_(folderPrefix), archiveInfo_(archiveInfo) {}

void CArchiveOpenCallback::Restart() {
  subArchiveMode_ = false;
  subArchiveName_.clear();
  current_ = archiveInfo_;
  volumeNames_.clear();
  largestVolume_ = 0;
  volumeSizes_.clear();
  absentVolumes_.clear();
  volumeRefused_ = false;
  refusedDamage_ = 0;
}

bool CArchiveOpenCallback::AskForMissingVolume(std::u16string_view name) {
  std::u16string path = folderPrefix_ + std::u16string(name);
  const platform::FileHandle file = OpenVolumeOrAsk(DOC_KIND_ARCHIVE, path);
  if (file == platform::kNoFile) {
    volumeRefused_ = true;
    return false;
  }
  platform::CloseFile(file);
  namedVolumes_.emplace_back(std::u16string(name), std::move(path));
  return true;
}

std::vector<std::u16string> CArchiveOpenCallback::volumesReadElsewhere() const {
  std::vector<std::u16string> elsewhere;
  for (const auto& [name, path] : namedVolumes_) {
    if (path != folderPrefix_ + name) elsewhere.push_back(folderPrefix_ + name);
  }
  return elsewhere;
}

ComPtr<CArchiveOpenCallback> MakeArchiveOpenCallback(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  const std::u16string_view prefix = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1);
  FindFileInfo info;
  if (std::optional<FindFileInfo> found = FindFirstFileInfo(path)) info = std::move(*found);
  info.name = ExtractFileName(path);
  return ComPtr<CArchiveOpenCallback>(new CArchiveOpenCallback(prefix, info));
}

HRESULT CArchiveOpenCallback::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
    *object = static_cast<IArchiveOpenCallback*>(this);
  } else if (iid == IID_IArchiveOpenVolumeCallback) {
    *object = static_cast<IArchiveOpenVolumeCallback*>(this);
  } else if (iid == IID_IArchiveOpenSetSubArchiveName) {
    *object = static_cast<IArchiveOpenSetSubArchiveName*>(this);
  } else if (iid == IID_ICryptoGetTextPassword) {
    *object = static_cast<ICryptoGetTextPassword*>(this);
  } else if (iid == kIidArchiveOpenCallbackSelf) {
    *object = this;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CArchiveOpenCallback::AddRef() { return ++refCount_; }

ULONG CArchiveOpenCallback::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT CArchiveOpenCallback::SetTotal(const uint64_t*, const uint64_t*) { return S_OK; }

HRESULT CArchiveOpenCallback::SetCompleted(const uint64_t*, const uint64_t*) { return S_OK; }

HRESULT CArchiveOpenCallback::SetSubArchiveName(const OLECHAR* name) {
  subArchiveMode_ = true;
  subArchiveName_ = LibraryTextToUtf16(name);
  return S_OK;
}

HRESULT CArchiveOpenCallback::GetProperty(PROPID propId, PROPVARIANT* value) {
  if (!value) return E_INVALIDARG;
  PropertyValue prop;
  if (subArchiveMode_) {
    if (propId == kpidName) prop.SetText(subArchiveName_);
  } else {
    switch (propId) {
      case kpidName: prop.SetText(current_.name); break;
      case kpidIsDir: prop.SetBool(current_.isDirectory()); break;
      case kpidSize: prop.SetU64(current_.size); break;
      case kpidAttrib: prop.SetU32(current_.attributes); break;
      case kpidCTime: prop.SetFileTime(current_.creationTime); break;
      case kpidATime: prop.SetFileTime(current_.accessTime); break;
      case kpidMTime: prop.SetFileTime(current_.writeTime); break;
      default: break;
    }
  }
  prop.Detach(value);
  return S_OK;
}

HRESULT CArchiveOpenCallback::GetStream(const OLECHAR* name, IInStream** inStream) {
  if (!inStream) return E_INVALIDARG;
  *inStream = nullptr;
  if (subArchiveMode_) return S_FALSE;
  const std::u16string volume = LibraryTextToUtf16(name);
  // Volumes lie beside the archive: a name that climbs out of its folder is no volume of it.
  if (volume.empty() || volume.find(u'/') != std::u16string::npos || volume == u"." || volume == u"..") {
    return S_FALSE;
  }
  std::u16string fullPath = folderPrefix_ + volume;
  for (const auto& [named, path] : namedVolumes_) {
    if (named == volume) fullPath = path;
  }
  std::optional<FindFileInfo> info = FindFirstFileInfo(fullPath);
  if (!info || info->isDirectory()) {
    // The set ends at the first volume that is not there, unless a volume numbered after it
    // is: then this one is missing from the middle, and the user is asked where it is.
    if (!askForVolumes_ || !HasLaterNumberedSibling(folderPrefix_, volume)) {
      absentVolumes_.push_back(volume);
      return S_FALSE;
    }
    if (!AskForMissingVolume(volume)) return E_ABORT;
    fullPath = namedVolumes_.back().second;
    info = FindFirstFileInfo(fullPath);
    if (!info || info->isDirectory()) return E_ABORT;
  }
  ComPtr<CVolumeInStreamFile> stream =
      MakeStream<CVolumeInStreamFile>(volume, static_cast<IArchiveOpenCallback*>(this));
  if (!stream->Open(fullPath)) return HResultFromLastSystemError();
  largestVolume_ = std::max(largestVolume_, info->size);
  volumeSizes_.push_back(info->size);
  current_ = std::move(*info);
  current_.name = volume;
  volumeNames_.push_back(volume);
  *inStream = static_cast<IInStream*>(stream.detach());
  return S_OK;
}

std::vector<uint64_t> CArchiveOpenCallback::volumeSizes() const {
  std::vector<uint64_t> sizes{archiveInfo_.size};
  sizes.insert(sizes.end(), volumeSizes_.begin(), volumeSizes_.end());
  return sizes;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
  if (!password) return E_INVALIDARG;
  *password = nullptr;
  passwordAsked_ = true;
  ++passwordQuestions_;
  std::u16string text;
  if (!passwordQuery_ || !passwordQuery_(text)) return E_ABORT;
  passwordGiven_ = true;
  *password = AllocBstr(text);
  return *password ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Property readers

HRESULT GetArchiveItemPath(IInArchive* handler, uint32_t index, std::u16string& path) {
  path.clear();
  PropertyValue value;
  const HRESULT hr = handler->GetProperty(index, kpidPath, value.put());
  if (hr != S_OK) return hr;
  if (value.type() == VT_EMPTY) return S_OK;
  if (value.type() != VT_BSTR) return E_FAIL;
  path = BstrToUtf16(value.get().bstrVal);
  return S_OK;
}

HRESULT GetArchiveItemBool(IInArchive* handler, uint32_t index, PROPID propId, bool& flag) {
  flag = false;
  PropertyValue value;
  const HRESULT hr = handler->GetProperty(index, propId, value.put());
  if (hr != S_OK) return hr;
  if (value.type() == VT_EMPTY) return S_OK;
  if (value.type() != VT_BOOL) return E_FAIL;
  flag = value.get().boolVal != VARIANT_FALSE;
  return S_OK;
}

bool GetArchiveItemIsDir(IInArchive* handler, uint32_t index) {
  bool flag = false;
  return GetArchiveItemBool(handler, index, kpidIsDir, flag) == S_OK && flag;
}

bool GetArchiveItemIsEncrypted(IInArchive* handler, uint32_t index) {
  bool flag = false;
  return GetArchiveItemBool(handler, index, kpidEncrypted, flag) == S_OK && flag;
}

HRESULT GetArchiveBool(IInArchive* handler, PROPID propId, bool& flag) {
  flag = false;
  PropertyValue value;
  const HRESULT hr = handler->GetArchiveProperty(propId, value.put());
  if (hr != S_OK) return hr;
  if (value.type() == VT_EMPTY) return S_OK;
  if (value.type() != VT_BOOL) return E_FAIL;
  flag = value.get().boolVal != VARIANT_FALSE;
  return S_OK;
}

uint64_t GetArchiveItemPackSize(IInArchive* handler, uint32_t index) {
  PropertyValue value;
  if (handler->GetProperty(index, kpidPackSize, value.put()) != S_OK) return 0;
  switch (value.type()) {
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: return PropertyToUInt64(value.get()).value_or(0);
    default: return 0;
  }
}
