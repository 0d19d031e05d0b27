#include "devices/virtual_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <thread>

#include "containers/archive/archive_document.h"
#include "containers/archive/item_passwords.h"
#include "containers/volume_set_check.h"
#include "core/drive_shown_names.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/prompts.h"
#include "core/read_warnings.h"
#include "core/volume_prompts.h"
#include "core/services.h"
#include "core/text_conversion.h"
#include "core/unwritten_entries.h"
#include "devices/drive_service_socket.h"
#include "devices/drive_table.h"
#include "devices/virtual_drive_settings.h"
#include "operations/command_line.h"
#include "operations/console_executors.h"
#include "operations/open_image_file.h"
#include "operations/passwords.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace devices {

namespace {

// How long a service we started may take to listen.
constexpr auto kServiceStartWait = std::chrono::seconds(10);
constexpr auto kServiceStartPoll = std::chrono::milliseconds(20);

std::u16string ReplaceFirst(std::u16string text, std::u16string_view marker, std::u16string_view value) {
  const std::size_t at = text.find(marker);
  if (at != std::u16string::npos) text.replace(at, marker.size(), value);
  return text;
}

std::u16string LetterText(char16_t letter) { return std::u16string(1, letter); }

MountCommentViewer g_commentViewer = nullptr;

char16_t UpperLetter(char16_t letter) {
  return letter >= u'a' && letter <= u'z' ? static_cast<char16_t>(letter - 32) : letter;
}

}  // namespace

std::string DriveServiceProgramPath() {
  if (const char* configured = std::getenv("VELMORABINDER_DRIVES_PROGRAM"); configured != nullptr && configured[0] == '/') {
    return configured;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / "velmorabinder-drives").string();
}

namespace {

// Starts the service and waits (bounded) until it listens; the connected socket or -1, with
// `*reach` saying why.
int StartServiceAndConnect(ServiceReach* reach) {
  *reach = ServiceReach::kNotListening;
  const std::string program = DriveServiceProgramPath();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return -1;
  platform::SpawnOptions options;
  options.searchPath = false;
  options.newSession = true;
  const std::string argv[] = {program};
  const pid_t pid = platform::SpawnProgram(argv, options);
  if (pid < 0) return -1;
  platform::WaitForProgramInThread(pid);
  const auto deadline = std::chrono::steady_clock::now() + kServiceStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ConnectDriveService(deadline, reach);
    if (fd >= 0 || *reach == ServiceReach::kNotAnswering) return fd;
    std::this_thread::sleep_for(kServiceStartPoll);
  }
  return -1;
}

// The running service, started when none listens; -1 when none could be reached, with
// `*reach` saying whether one runs without answering.
int ConnectOrStartService(ServiceReach* reach) {
  const int fd = ConnectDriveService(ChannelClock::now() + ServiceAnswerWait(), reach);
  if (fd >= 0 || *reach == ServiceReach::kNotAnswering) return fd;
  return StartServiceAndConnect(reach);
}

void ReportServiceUnanswered() {
  AppMessageBox(GetLangString(30350, u"Failed to send message to the virtual drive."), MB_ICONERROR);
}

bool ReplySucceeded(const std::optional<ChannelRecord>& reply) {
  return reply && ReadU32(*reply, kReplyStatusAt) == 0;
}

// The password of an opened document as the mount request carries it.
std::u16string ArchivePasswordOf(const ImageDocument* document) {
  if (document->archiveState != nullptr && !document->archiveState->password.empty()) {
    return document->archiveState->password;
  }
  if (!document->openPassword.isSet) return {};
  char16_t wide[kRequestPasswordChars + 1] = {};
  const char* ansi = document->openPassword.text.data();
  const int length = static_cast<int>(strnlen(ansi, document->openPassword.text.size()));
  const int chars = MultiByteToWide(ansi, length, wide, 0, static_cast<int>(sizeof(wide) - 2));
  return std::u16string(wide, static_cast<std::size_t>(std::max(chars, 0)));
}

ImageDescriptorFields DescriptorFieldsOf(const ImageDocument* document) {
  ImageDescriptorFields fields;
  fields.containerKind = document->kind;
  fields.sectorSize = document->sectorSize;
  fields.valueAfterSectorSize = document->userDataOffset;
  fields.valueBeforeSectorSize = document->dataOffset;
  fields.importRow = static_cast<uint32_t>(std::max(document->importRow, 0));
  if (document->openPassword.isSet) {
    const char* ansi = document->openPassword.text.data();
    fields.ansiPassword.assign(ansi, strnlen(ansi, document->openPassword.text.size()));
  }
  return fields;
}

std::optional<ChannelRecord> BuildMountRequest(int index, const ImageDocument* document, std::u16string_view path,
                                               const ArchiveItemPasswords& itemPasswords) {
  if (document->kind == DOC_KIND_ARCHIVE || document->kind == DOC_KIND_KVF) {
    const std::span<const std::u16string> more =
        itemPasswords.passwords.size() > 1 ? std::span<const std::u16string>(itemPasswords.passwords).subspan(1)
                                           : std::span<const std::u16string>();
    return BuildMountArchiveRequest(index, path, ArchivePasswordOf(document), more, !itemPasswords.unopened.empty());
  }
  return BuildMountImageRequest(index, path, DescriptorFieldsOf(document));
}

std::u16string AbsolutePath(std::u16string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(platform::U8(path)), error);
  return error ? std::u16string(path) : platform::U16(absolute.lexically_normal().string());
}

// A path longer than the mount request holds: said in the window and on the console.
void ReportPathTooLong(std::u16string_view path) {
  AppMessageBox(GetLangString(0, u"The path is too long for the virtual drive:") + u"\r\n" + std::u16string(path),
                MB_ICONERROR);
}

// The service would have to read the file back through its own drive while it mounts it.
void ReportFileOnVirtualDrive(std::u16string_view path) {
  AppMessageBox(GetLangString(0, u"A file on a virtual drive cannot be mounted; copy it to another folder first:") +
                    u"\r\n" + std::u16string(path),
                MB_ICONERROR);
}

// A volume of the set was not beside the first when the service opened it (the user named one
// elsewhere, or it went meanwhile).
void ReportVolumesNotInPlace(std::u16string_view path) {
  AppMessageBox(VolumesTogetherAdvice() + u"\r\n" + std::u16string(path),
                MB_ICONERROR);
}

const VirtualDriveEntry* FindByLetter(const std::vector<VirtualDriveEntry>& drives, char16_t letter) {
  const auto it = std::find_if(drives.begin(), drives.end(),
                               [&](const VirtualDriveEntry& drive) { return drive.letter == UpperLetter(letter); });
  return it == drives.end() ? nullptr : &*it;
}

}  // namespace

bool IsDriveServiceRunning() {
  ServiceReach reach = ServiceReach::kNotListening;
  const int fd = ConnectDriveService(ChannelClock::now() + ServiceAnswerWait(), &reach);
  if (fd >= 0) ::close(fd);
  return reach != ServiceReach::kNotListening;
}

bool EnsureDriveServiceRunning() {
  ServiceReach reach = ServiceReach::kNotListening;
  const int fd = ConnectOrStartService(&reach);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<ChannelRecord> CallDriveService(const ChannelRecord& request, bool quiet) {
  ServiceReach reach = ServiceReach::kNotListening;
  const int fd = ConnectOrStartService(&reach);
  if (fd < 0) {
    if (!quiet) {
      if (reach == ServiceReach::kNotListening) AppMessageBox(GetLangString(30340, u"Failed to load virtual drive."), MB_ICONERROR);
      ReportServiceUnanswered();
    }
    return std::nullopt;
  }
  std::optional<ChannelRecord> reply = ExchangeRecords(fd, request, ReplyDeadlineFor(ReadU32(request, kRequestCommandAt)));
  ::close(fd);
  if (!reply && !quiet) ReportServiceUnanswered();
  return reply;
}

std::optional<std::vector<VirtualDriveEntry>> TryEnumerateVirtualDrives(bool quiet) {
  const std::optional<ChannelRecord> reply = CallDriveService(BuildDriveRequest(kCommandListDrives, 0), quiet);
  if (!ReplySucceeded(reply)) return std::nullopt;
  std::vector<VirtualDriveEntry> drives;
  for (const ListedDrive& listed : ReadDriveListReply(*reply)) drives.push_back({listed.index, listed.letter});
  return drives;
}

std::vector<VirtualDriveEntry> EnumerateVirtualDrives() {
  return TryEnumerateVirtualDrives(true).value_or(std::vector<VirtualDriveEntry>{});
}

bool IsVirtualDriveLetter(char16_t letter) { return FindByLetter(EnumerateVirtualDrives(), letter) != nullptr; }

std::optional<MountedImage> TryQueryMountedImage(int index, bool quiet) {
  if (index < 0 || index >= kMaxVirtualDrives) return std::nullopt;
  const std::optional<ChannelRecord> reply =
      CallDriveService(BuildDriveRequest(kCommandQueryMountedFile, static_cast<uint32_t>(index)), quiet);
  if (!ReplySucceeded(reply)) return std::nullopt;
  return MountedImage{ReadMountedFileReply(*reply), ReadMountedRowReply(*reply)};
}

std::optional<std::u16string> TryQueryMountedImagePath(int index, bool quiet) {
  std::optional<MountedImage> mounted = TryQueryMountedImage(index, quiet);
  if (!mounted) return std::nullopt;
  return std::move(mounted->path);
}

std::u16string QueryMountedImagePath(int index) { return TryQueryMountedImagePath(index, true).value_or(std::u16string()); }

std::u16string FormatVirtualDriveCaption(char16_t letter, std::u16string_view mounted) {
  std::u16string caption = ReplaceFirst(GetLangString(30260, u"Drive [%c:] "), u"%c", LetterText(letter));
  return caption + (mounted.empty() ? GetLangString(30270, u"<No media>") : std::u16string(mounted));
}

std::u16string FormatVirtualDriveCaption(const VirtualDriveEntry& drive) {
  return FormatVirtualDriveCaption(drive.letter, QueryMountedImagePath(drive.index));
}

bool CheckVirtualDriveReady() {
  // Without the kernel's FUSE device no drive can show its files.
  const bool fuse = ::access("/dev/fuse", F_OK) == 0;
  ServiceReach reach = ServiceReach::kNotListening;
  const int fd = fuse ? ConnectOrStartService(&reach) : -1;
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Installed and running, but it takes no request.
  if (reach == ServiceReach::kNotAnswering) {
    ReportServiceUnanswered();
    return false;
  }
  const int code = fuse ? errno : ENODEV;
  std::u16string text = GetLangString(0, u"%s (Error Code = %x, %x)");
  text = ReplaceFirst(text, u"%s",
                      GetLangString(30320, u"Velmorabinder Virtual Drive is not installed correctly.\r\n\r\nPlease reinstall it."));
  char numbers[2][16];
  std::snprintf(numbers[0], sizeof(numbers[0]), "%x", code + 48);
  std::snprintf(numbers[1], sizeof(numbers[1]), "%x", static_cast<unsigned>(GetOsKind()) | 0x80000000u);
  text = ReplaceFirst(text, u"%x", platform::U16(numbers[0]));
  text = ReplaceFirst(text, u"%x", platform::U16(numbers[1]));
  AppMessageBox(text, MB_ICONINFORMATION);
  return false;
}

void SetMountCommentViewer(MountCommentViewer viewer) { g_commentViewer = viewer; }

std::u16string ImageNameSetting(int index) { return u"ImageName" + platform::U16(std::to_string(index)); }

std::u16string ImageRowSetting(int index) { return u"ImageRow" + platform::U16(std::to_string(index)); }

uint32_t StoredImageRow(int index) {
  const uint32_t row = GetVirtualDriveSettingDword(ImageRowSetting(index), 0);
  return row <= kMaxImportRow ? row : 0;
}

void ReportMountFailure(std::u16string_view path) {
  if (g_consoleMode.load()) return;
  AppMessageBox(GetLangString(30360, u"Mount archive failed.") + u"\r\n\r\n" + std::u16string(path) + u"\r\n", MB_ICONERROR);
}

namespace {

// A mount made ready where the user is: the file opened and its questions answered, and the
// request that carries it to the service, wiped when it goes (it may hold the password).
struct PreparedMount {
  enum class Outcome {
    kReady,
    kNotOpened,  // the open failed or the user gave up one of its questions (said by the open)
    kCancelled,  // the user cancelled work of the open: nothing is mounted, nothing said
    kRefused,    // cannot be mounted (said after)
  };
  Outcome outcome = Outcome::kNotOpened;
  bool incomplete = false;  // the open named entries it could not read
  ChannelRecord request{};

  PreparedMount() = default;
  PreparedMount(const PreparedMount&) = delete;
  PreparedMount& operator=(const PreparedMount&) = delete;
  ~PreparedMount() { explicit_bzero(request.data(), request.size()); }
};

// Opens the file as the user would, the row (when not 0) answering the open's question: a stored
// image is put back with the volume it was mounted with.
ImageDocument* OpenAnswering(const std::u16string& path, uint32_t importRow) {
  if (importRow == 0) return OpenImageFile(path, 0, 1, 0);
  CommandState fallback;
  CommandState* const previous = g_commandState;
  CommandState* const state = previous != nullptr ? previous : &fallback;
  const int32_t before = state->importRow;
  state->importRow = static_cast<int32_t>(importRow);
  g_commandState = state;
  ImageDocument* document = OpenImageFile(path, 0, 1, 0);
  state->importRow = before;
  g_commandState = previous;
  return document;
}

// "Not listed: PATH ...    REASON" for each file that reads one of the items (ascending) no
// password given opens.
std::u16string ItemsWithoutPasswordText(ImageDocument* document, std::span<const int> items) {
  std::u16string text;
  for (const TreeEntry* entry : EntriesReadingItems(document, items)) {
    text += NotListedLine(UnwrittenTreeEntryPath(document, entry), GetLangString(0, u"no password given opens it"));
  }
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  return text;
}

// Opens the file and builds its mount request; on the UI thread in the window, as the open may
// show its progress and ask for passwords, volumes or about a comment.
void PrepareMount(int index, const std::u16string& path, uint32_t importRow, PreparedMount* prepared) {
  // An open whose unpacking the user cancelled may still give a document (without what needed
  // the rest of the stream), which is no reason to mount it.
  const uint64_t cancels = JobCancelsSoFar();
  ImageDocument* document = OpenAnswering(path, importRow);
  if (document == nullptr) return;
  if (JobCancelsSoFar() != cancels) {
    prepared->outcome = PreparedMount::Outcome::kCancelled;
    FreeImageDocument(document);
    return;
  }
  // The service opens the file again by itself and can ask nobody: every volume of a set must
  // be where it looks for them, asked for while one is not.
  if (!AllSetVolumesInPlaceOrAsk(document)) {
    prepared->outcome = PreparedMount::Outcome::kRefused;
    FreeImageDocument(document);
    return;
  }
  // What its readers could not read, and what the drive's folders cannot show, is named; the
  // drive shows the rest.
  prepared->incomplete = ShowDocumentReadWarnings(document);
  if (std::u16string hidden = EntriesADriveLeavesOut(document); !hidden.empty()) {
    while (!hidden.empty() && (hidden.back() == u'\n' || hidden.back() == u'\r')) hidden.pop_back();
    AppMessageBox(hidden, MB_ICONINFORMATION);
    prepared->incomplete = true;
  }
  // The comment of an archive is shown before it is mounted, as when it is opened.
  if (!document->archiveComment.empty() && g_commentViewer != nullptr && !g_consoleMode.load()) g_commentViewer(document);
  prepared->outcome = PreparedMount::Outcome::kRefused;
  // A disk image of the other system's own kind cannot be served as a disc; encrypted items
  // need their passwords before the drive can show them.
  std::optional<ArchiveItemPasswords> itemPasswords;
  if (document->kind != DOC_KIND_DMG) itemPasswords = AskArchiveItemPasswords(document);
  if (itemPasswords) {
    // What no password given opens, the drive leaves out.
    if (std::u16string unopened = ItemsWithoutPasswordText(document, itemPasswords->unopened); !unopened.empty()) {
      AppMessageBox(unopened, MB_ICONINFORMATION);
      prepared->incomplete = true;
    }
    if (std::optional<ChannelRecord> request = BuildMountRequest(index, document, path, *itemPasswords)) {
      prepared->request = *request;
      explicit_bzero(request->data(), request->size());
      prepared->outcome = PreparedMount::Outcome::kReady;
    } else {
      ReportPathTooLong(path);
    }
  }
  FreeImageDocument(document);
}

}  // namespace

MountOutcome MountImageOnDriveFor(int index, std::u16string_view pathIn, uint32_t importRow) {
  if (index < 0 || index >= kMaxVirtualDrives) return MountOutcome::kNotMounted;
  const std::u16string path = AbsolutePath(pathIn);
  PreparedMount prepared;
  if (!CallOnUiThreadAndWait([&] { PrepareMount(index, path, importRow, &prepared); })) {
    ReportMountFailure(path);
    return MountOutcome::kNotMounted;
  }
  switch (prepared.outcome) {
    case PreparedMount::Outcome::kReady: break;
    case PreparedMount::Outcome::kRefused: ReportMountFailure(path); return MountOutcome::kNotMounted;
    default: return MountOutcome::kNotMounted;
  }
  // Asked from wherever this runs: in the window, off its UI thread, which goes on meanwhile.
  const std::optional<ChannelRecord> reply = CallDriveService(prepared.request);
  const bool mounted = ReplySucceeded(reply);
  if (reply && ReadU32(*reply, kReplyStatusAt) == kStatusOnVirtualDrive) ReportFileOnVirtualDrive(path);
  if (reply && ReadU32(*reply, kReplyStatusAt) == kStatusVolumesMissing) ReportVolumesNotInPlace(path);
  // The service stored what it mounted, for automount and its own next start.
  if (!mounted) ReportMountFailure(path);
  if (mounted) return prepared.incomplete ? MountOutcome::kMountedIncomplete : MountOutcome::kMounted;
  return reply ? MountOutcome::kNotMounted : MountOutcome::kUnanswered;
}

bool MountImageOnDrive(int index, std::u16string_view path) {
  const MountOutcome outcome = MountImageOnDriveFor(index, path);
  return outcome == MountOutcome::kMounted || outcome == MountOutcome::kMountedIncomplete;
}

namespace {

// Unmounts drive `index`, whose stored image the service forgets; nullopt when the service did
// not answer (said to the user), else whether it unmounted.
std::optional<bool> AskToUnmount(int index) {
  const std::optional<ChannelRecord> reply = CallDriveService(BuildDriveRequest(kCommandUnmount, static_cast<uint32_t>(index)));
  if (!reply) return std::nullopt;
  return ReadU32(*reply, kReplyStatusAt) == kStatusDone;
}

}  // namespace

std::optional<bool> TryUnmountVirtualDrive(int index) {
  if (index < 0 || index >= kMaxVirtualDrives) return false;
  return AskToUnmount(index);
}

bool UnmountVirtualDrive(int index) { return TryUnmountVirtualDrive(index).value_or(false); }

bool UnmountAllVirtualDrives() {
  bool all = true;
  for (int index = 0; index < kMaxVirtualDrives; ++index) {
    const std::optional<bool> unmounted = AskToUnmount(index);
    // A service that does not answer is not asked 22 more times.
    if (!unmounted) return false;
    all = *unmounted && all;
  }
  return all;
}

namespace {

// The drive number of a letter; a console run says when no virtual drive has it.
std::optional<int> DriveIndexOfLetter(char16_t letter) {
  const std::optional<std::vector<VirtualDriveEntry>> drives = TryEnumerateVirtualDrives(false);
  if (!drives) return std::nullopt;
  if (const VirtualDriveEntry* drive = FindByLetter(*drives, letter)) return drive->index;
  if (g_consoleMode.load()) {
    ConsolePrintString(ReplaceFirst(GetLangString(0, u"Drive[%C:] is not a virtual drive created by Velmorabinder.\r\n"),
                                    u"%C", LetterText(UpperLetter(letter))));
  }
  return std::nullopt;
}

}  // namespace

int MountImageOnDriveLetter(char16_t letter, std::u16string_view path) {
  // The service puts the new image in place of the old one, which stays when the mount fails.
  const std::optional<int> index = DriveIndexOfLetter(letter);
  if (!index) return 0;
  switch (MountImageOnDriveFor(*index, path)) {
    case MountOutcome::kMounted: return 1;
    case MountOutcome::kMountedIncomplete: return 2;
    default: return 0;
  }
}

bool UnmountDriveLetter(char16_t letter) {
  const std::optional<int> index = DriveIndexOfLetter(letter);
  return index && UnmountVirtualDrive(*index);
}

bool SetVirtualDriveCount(int count) {
  if (count < 0 || count > kMaxVirtualDrives) return false;
  return ReplySucceeded(CallDriveService(BuildDriveRequest(kCommandSetDriveCount, static_cast<uint32_t>(count))));
}

char16_t PickFreeDriveLetter(char16_t wanted, uint32_t usedMask) {
  auto isFree = [&](char16_t letter) { return (usedMask & (1u << (letter - u'A'))) == 0; };
  wanted = UpperLetter(wanted);
  if (wanted >= u'D' && wanted <= u'Z' && isFree(wanted)) return wanted;
  for (char16_t letter = u'D'; letter <= u'Z'; ++letter) {
    if (isFree(letter)) return letter;
  }
  return 0;
}

uint32_t OpticalDriveLetterMask() {
  uint32_t mask = 0;
  for (const DriveTableEntry& entry : BuildDriveTable()) {
    if (entry.letter >= u'A' && entry.letter <= u'Z') mask |= 1u << (entry.letter - u'A');
  }
  return mask;
}

namespace {

void ReportLetterRefused(int index, char16_t wanted, char16_t kept) {
  std::u16string text = GetLangString(0, u"Drive %d\r\n\r\nThe drive letter [%C:] could not be given to this drive: it "
                                         u"keeps [%C:] and what it holds.");
  text = ReplaceFirst(text, u"%d", platform::U16(std::to_string(index)));
  text = ReplaceFirst(text, u"%C", LetterText(wanted));
  text = ReplaceFirst(text, u"%C", LetterText(kept));
  AppMessageBox(text, MB_ICONERROR);
}

}  // namespace

bool ChangeVirtualDriveLetter(int index, char16_t wanted) {
  const std::optional<std::vector<VirtualDriveEntry>> drives = TryEnumerateVirtualDrives(false);
  if (!drives) return false;
  const auto drive = std::find_if(drives->begin(), drives->end(), [&](const VirtualDriveEntry& d) { return d.index == index; });
  if (drive == drives->end()) return false;
  uint32_t used = OpticalDriveLetterMask();
  for (const VirtualDriveEntry& other : *drives) {
    if (other.index != index) used |= 1u << (other.letter - u'A');
  }
  const char16_t letter = PickFreeDriveLetter(wanted, used);
  // Every letter taken: an automatic one stays as it is.
  if (letter == 0) {
    if (wanted == u'A') return true;
    ReportLetterRefused(index, UpperLetter(wanted), drive->letter);
    return false;
  }
  if (wanted != u'A' && UpperLetter(wanted) != letter) {
    std::u16string text = GetLangString(
        30410, u"Drive %d\r\n\r\nThe drive letter [%C:] is already in use. Velmorabinder will use [%C:] for this drive.");
    text = ReplaceFirst(text, u"%d", platform::U16(std::to_string(index)));
    text = ReplaceFirst(text, u"%C", LetterText(UpperLetter(wanted)));
    text = ReplaceFirst(text, u"%C", LetterText(letter));
    AppMessageBox(text, MB_ICONINFORMATION);
  }
  if (letter == drive->letter) return true;
  // The letter is asked for before anything else: the service takes the drive's image along to
  // the new letter, and a letter it does not give leaves the drive as it was.
  const std::optional<ChannelRecord> reply =
      CallDriveService(BuildDriveRequest(kCommandSetDriveLetter, static_cast<uint32_t>(index), letter));
  if (!reply) return false;
  if (ReadU32(*reply, kReplyStatusAt) != kStatusDone) {
    ReportLetterRefused(index, letter, drive->letter);
    return false;
  }
  return true;
}

void RegisterVirtualDriveCommands() {
  g_virtualDriveCommands.checkReady = &CheckVirtualDriveReady;
  g_virtualDriveCommands.listCaptions = [](std::u16string* captions) {
    // A service that does not answer is said so, not shown as having no drive.
    const std::optional<std::vector<VirtualDriveEntry>> drives = TryEnumerateVirtualDrives(false);
    if (!drives) return -1;
    for (const VirtualDriveEntry& drive : *drives) {
      const std::optional<std::u16string> mounted = TryQueryMountedImagePath(drive.index, false);
      if (!mounted) return -1;
      *captions += FormatVirtualDriveCaption(drive.letter, *mounted) + u"\r\n";
    }
    return static_cast<int>(drives->size());
  };
  g_virtualDriveCommands.setDriveCount = &SetVirtualDriveCount;
  g_virtualDriveCommands.mountOnLetter = &MountImageOnDriveLetter;
  g_virtualDriveCommands.unmountLetter = &UnmountDriveLetter;
  g_virtualDriveCommands.unmountAll = &UnmountAllVirtualDrives;
  g_virtualDriveCommands.autoMount = &AutoMountVirtualDrives;
}

}  // namespace devices
