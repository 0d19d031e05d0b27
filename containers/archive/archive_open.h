// Opening archives through the archive library: which handlers are tried and in which order (by
// the file's extension, then by the signatures found in its first 2 MiB), the inner archive of a
// single-item outer one (a tar inside gzip), the open callback through which the library asks for
// further volumes and for a password, and the readers of item and archive properties.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/archive/archive_support.h"
#include "containers/archive/lazy_unpack_stream.h"
#include "containers/archive/library_loader.h"
#include "containers/archive/sevenzip_abi.h"
#include "platform/file_io.h"

struct ImageDocument;

// The open handlers of one archive (the first fields of an archive document's state).
struct ArchiveLink {
  ComPtr<sevenzip::IInArchive> outer;
  ComPtr<sevenzip::IInArchive> inner;  // null unless an inner archive was opened
  // The stream the inner handler was opened on, for a reader that checks the library's reading
  // of the inner archive's own headers (tar_member_paths.h); null without an inner handler.
  ComPtr<sevenzip::IInStream> innerStream;
  std::u16string outerDefaultName;     // names for items without a path
  std::u16string innerDefaultName;
  int32_t outerFormat = -1;            // indexes in the registry's format list
  int32_t innerFormat = -1;
  std::vector<int32_t> formatIndexes;  // always empty: automatic choice
  int32_t isOpen = 0;
  // The exact size of a stream compressor's single item, when it ended within the first bytes
  // read to look into it; else unset (the compressor's own statement, if any, holds).
  std::optional<uint64_t> outerItemSize;
  // ... and the stream that item came from was followed by other bytes (stream_tail.h).
  bool itemDataAfterEnd = false;
  // The stream the inner handler reads when the outer one is a stream compressor that unpacks
  // on demand (gzip, bzip2, xz held in one block); null otherwise.
  ComPtr<CLazyUnpackStream> unpackedItem;
  // The single item when its first bytes show a disc image: the stream the program's own image
  // readers read it through (the unpacking stream above, or the outer handler's sub-stream), and
  // its name. No inner handler is opened on it unless OpenInnerArchive is asked to.
  ComPtr<sevenzip::IInStream> discItem;
  std::u16string discItemName;
  // The disc item is an image whose reader reads a file of its own: a WIM image, or a container
  // (DAA, NRG, DMG, UIF, ISZ, KVF, XDI) by its name.
  bool discItemIsWim = false;
  bool discItemNeedsFile = false;
};
// When the outer handler is a stream compressor that offers no sub-stream of bounded memory
// (gzip, bzip2, xz of one block) and the item's first bytes show an archive or a disc image, the
// inner handler (or the image readers) reads item 0 through a CLazyUnpackStream, which unpacks
// only as far as the reads reach.

// The handler that item indexes refer to: the inner one when open, else the outer one.
sevenzip::IInArchive* GetActiveArchive(const ArchiveLink& link);
int32_t GetActiveFormat(const ArchiveLink& link);

// ---------------------------------------------------------------------------------------------
// The open callback: one per open, reference-counted (starts at 0; hold it in a ComPtr).
class CArchiveOpenCallback final : public sevenzip::IArchiveOpenCallback,
                                   public sevenzip::IArchiveOpenVolumeCallback,
                                   public sevenzip::IArchiveOpenSetSubArchiveName,
                                   public sevenzip::ICryptoGetTextPassword {
 public:
  // Asked when the library wants a password: true with the password, false when refused (the
  // document's code asks QueryArchivePassword and returns the ArchiveState's password).
  using PasswordQuery = std::function<bool(std::u16string& password)>;

  // `folderPrefix` is the archive's folder with its trailing "/" (or empty); `archiveInfo` the
  // information of the archive file itself.
  CArchiveOpenCallback(std::u16string_view folderPrefix, const FindFileInfo& archiveInfo);
  CArchiveOpenCallback(const CArchiveOpenCallback&) = delete;
  CArchiveOpenCallback& operator=(const CArchiveOpenCallback&) = delete;

  void SetDocument(ImageDocument* document) { document_ = document; }
  ImageDocument* document() const { return document_; }
  void SetPasswordQuery(PasswordQuery query) { passwordQuery_ = std::move(query); }
  // Whether the library asked for a password during the open, and whether one was given.
  bool passwordAsked() const { return passwordAsked_; }
  bool passwordGiven() const { return passwordGiven_; }
  int passwordQuestions() const { return passwordQuestions_; }
  // Names of the further volumes handed out, in order.
  const std::vector<std::u16string>& volumeNames() const { return volumeNames_; }
  // The size of the largest file of the set (the archive file and the volumes handed out): the
  // size the set was cut at, as every volume but the last has it.
  uint64_t largestVolumeSize() const { return std::max(archiveInfo_.size, largestVolume_); }
  // Volumes the library asked for that were not there (names as asked, in order). The library
  // asks for the next volume until one is missing, so the last of a whole set is among them.
  const std::vector<std::u16string>& absentVolumes() const { return absentVolumes_; }
  // The sizes of the archive file and of the volumes handed out, in order.
  std::vector<uint64_t> volumeSizes() const;
  // A missing volume was asked for and nobody named it (the reason was shown).
  bool volumeRefused() const { return volumeRefused_; }
  // Asks where the missing volume `name` (as the library names it) is; true when a file was
  // named, which then serves that name from the next open on.
  bool AskForMissingVolume(std::u16string_view name);
  // The volumes read from where the user named them instead of beside the archive, by the path
  // where each belongs: an open of the set from its first volume alone would not find them.
  std::vector<std::u16string> volumesReadElsewhere() const;
  // Whether a volume missing from the middle of a set is asked for (the default); a reader that
  // needs only the first volume opens without questions.
  void SetAskForVolumes(bool ask) { askForVolumes_ = ask; }
  // Forgets what one open learned (volumes handed out or missing), before the archive is
  // opened again; the places the user named for volumes stay.
  void Restart();
  // The damage (kpvErrorFlag bits) a handler flagged when it refused the data it knew for its
  // format (a 7z whose header fails its CRC); the first such refusal counts. Zero when none.
  uint32_t refusedDamage() const { return refusedDamage_; }
  void NoteRefusedDamage(uint32_t flags) {
    if (refusedDamage_ == 0) refusedDamage_ = flags;
  }

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  // IArchiveOpenCallback
  sevenzip::HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
  sevenzip::HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
  // IArchiveOpenVolumeCallback
  sevenzip::HRESULT GetProperty(sevenzip::PROPID propId, sevenzip::PROPVARIANT* value) override;
  sevenzip::HRESULT GetStream(const sevenzip::OLECHAR* name, sevenzip::IInStream** inStream) override;
  // IArchiveOpenSetSubArchiveName
  sevenzip::HRESULT SetSubArchiveName(const sevenzip::OLECHAR* name) override;
  // ICryptoGetTextPassword: E_ABORT when refused.
  sevenzip::HRESULT CryptoGetTextPassword(sevenzip::BSTR* password) override;

 private:
  ~CArchiveOpenCallback() = default;

  std::atomic<uint32_t> refCount_{0};
  ImageDocument* document_ = nullptr;
  bool subArchiveMode_ = false;
  std::u16string subArchiveName_;
  FindFileInfo current_;
  std::u16string folderPrefix_;
  PasswordQuery passwordQuery_;
  bool passwordAsked_ = false;
  bool passwordGiven_ = false;
  int passwordQuestions_ = 0;
  std::vector<std::u16string> volumeNames_;
  uint64_t largestVolume_ = 0;  // of the volumes handed out
  std::vector<uint64_t> volumeSizes_;  // of the volumes handed out
  FindFileInfo archiveInfo_;  // of the archive file itself
  std::vector<std::u16string> absentVolumes_;
  std::vector<std::pair<std::u16string, std::u16string>> namedVolumes_;  // (name, path the user gave)
  bool volumeRefused_ = false;
  bool askForVolumes_ = true;
  uint32_t refusedDamage_ = 0;
};

// Makes the callback for the archive at `path` ("/" separated): folder prefix and the file's
// information. The information is empty when the file cannot be found.
ComPtr<CArchiveOpenCallback> MakeArchiveOpenCallback(std::u16string_view path);

// ---------------------------------------------------------------------------------------------
// Opening. Every function returns S_OK on success, S_FALSE when no handler accepted the data,
// else a failure code (a system error as HResultFromErrno).

// The volumes of a split file (name.001, name.002, ...) were joined, but what they hold is an
// archive that does not open: a volume after the last one found is missing.
inline constexpr sevenzip::HRESULT kIncompleteVolumeSet = static_cast<sevenzip::HRESULT>(0x80040201u);
// The single item of a compressed stream could not be unpacked as far as the inner handlers
// read it (the temporary folder's room ran out); the unpacking said so.
inline constexpr sevenzip::HRESULT kUnpackedCopyNotKept = static_cast<sevenzip::HRESULT>(0x80040202u);
// The single item of a compressed stream failed the stream's check within its first bytes; the
// damage was named to the user.
inline constexpr sevenzip::HRESULT kStreamDamaged = static_cast<sevenzip::HRESULT>(0x80040203u);

// The volumes the outer handler itself reports missing ("Missing volume : z.z03" of a split
// zip) among those the callback did not find; empty when it reports none.
std::vector<std::u16string> VolumesReportedMissing(sevenzip::IInArchive* handler, const CArchiveOpenCallback& callback);

// Opens `path` into the link (OpenArchiveNested); the open flag is 1 after S_OK. `openFile`, when
// given, is the file at `path` already open: it is read (through a duplicate; it stays the
// caller's) in place of opening the path again.
sevenzip::HRESULT OpenArchiveLink(const CArchiveCodecs* codecs, std::span<const int32_t> formatIndexes,
                                  std::u16string_view path, ArchiveLink& link,
                                  sevenzip::IArchiveOpenCallback* callback,
                                  platform::FileHandle openFile = platform::kNoFile);
// Close on the inner handler, then the outer one; the first failure is returned; both handlers
// are released and the open flag becomes 0.
sevenzip::HRESULT CloseArchiveLink(ArchiveLink& link);

// The outer archive of `path` and, in automatic mode, an inner archive in its item 0; an item
// whose first bytes show a disc image is left in the link's discItem instead.
sevenzip::HRESULT OpenArchiveNested(const CArchiveCodecs* codecs, std::span<const int32_t> formatIndexes,
                                    std::u16string_view path, ArchiveLink& link,
                                    sevenzip::IArchiveOpenCallback* callback,
                                    platform::FileHandle openFile = platform::kNoFile);
// Opens the library's handlers on the disc item an automatic OpenArchiveNested left (when the
// image readers do not know it), as it opens any inner archive; S_OK with nothing to do.
sevenzip::HRESULT OpenInnerArchive(const CArchiveCodecs* codecs, ArchiveLink& link,
                                   sevenzip::IArchiveOpenCallback* callback);
// Opens the file (or reads `openFile`, as OpenArchiveLink) and runs OpenArchiveWithHandlers with
// its file name part.
sevenzip::HRESULT OpenArchiveFile(const CArchiveCodecs* codecs, int32_t formatIndex, std::u16string_view path,
                                  ComPtr<sevenzip::IInArchive>& handler, int32_t& formatOut,
                                  std::u16string& defaultName, sevenzip::IArchiveOpenCallback* callback,
                                  platform::FileHandle openFile = platform::kNoFile);
// Tries the candidate handlers (a given format index, or all in the order below) on the stream.
sevenzip::HRESULT OpenArchiveWithHandlers(const CArchiveCodecs* codecs, int32_t formatIndex,
                                          sevenzip::IInStream* stream, std::u16string_view fileName,
                                          ComPtr<sevenzip::IInArchive>& handler, int32_t& formatOut,
                                          std::u16string& defaultName, sevenzip::IArchiveOpenCallback* callback);

// The automatic candidate order for a file with `extension` whose first bytes are `head`:
// formats whose extensions match first (in registry order), then the rest; unless exactly one
// format matched, reordered by the signatures found in `head` (every signature of a format, the
// plain one and those of its signature list), with udf tried before iso when both follow each
// other. Empty when `head` is empty and no format matched, or more than 255 candidates exist.
std::vector<int32_t> OrderArchiveCandidates(const CArchiveCodecs& codecs, std::u16string_view extension,
                                            std::span<const uint8_t> head, int* extensionMatches = nullptr);
// Whether `head` starts like the first volume of a multi-volume RAR (version 4) archive.
bool IsFirstRarVolume(std::span<const uint8_t> head);

// The name for items without a path: MakeDefaultItemName with the format's extension matching
// the file's (or its first one).
std::u16string MakeFormatDefaultName(const ArchiveFormat& format, std::u16string_view fileName);
// Drops a numeric extension ("x.7z.001" gives "x.7z"); other texts are returned unchanged.
std::u16string StripNumericExtension(std::u16string_view name);

// ---------------------------------------------------------------------------------------------
// Property readers.

// kpidPath: VT_BSTR its text, VT_EMPTY an empty text, another type E_FAIL.
sevenzip::HRESULT GetArchiveItemPath(sevenzip::IInArchive* handler, uint32_t index, std::u16string& path);
// A VT_BOOL item property; VT_EMPTY is false, another type E_FAIL.
sevenzip::HRESULT GetArchiveItemBool(sevenzip::IInArchive* handler, uint32_t index, sevenzip::PROPID propId,
                                     bool& flag);
// kpidIsDir / kpidEncrypted; false on any failure.
bool GetArchiveItemIsDir(sevenzip::IInArchive* handler, uint32_t index);
bool GetArchiveItemIsEncrypted(sevenzip::IInArchive* handler, uint32_t index);
// An archive property read like GetArchiveItemBool (kpidSolid, kpidEncrypted).
sevenzip::HRESULT GetArchiveBool(sevenzip::IInArchive* handler, sevenzip::PROPID propId, bool& flag);
// kpidPackSize when it is a number, else 0.
uint64_t GetArchiveItemPackSize(sevenzip::IInArchive* handler, uint32_t index);
