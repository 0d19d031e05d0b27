/*
 * Connects the core's service interface and the container modules to the operations layer. The
 * methods of EngineOperationServices answer the core's requests: the volume questions go to a
 * console answer in console mode and to the base class otherwise, while the choice of a partition,
 * WIM image or session goes through AskImportChoice. The free functions are hooks for the
 * conversion engine and the sector reader. RegisterEngineOperationServices installs all of this
 * and has to run before an image is opened or converted through these hooks.
 */
#include "operations/operation_services.h"

#include "containers/archive/archive_item_image.h"
#include "containers/archive/unpack_work.h"
#include "containers/builtin_modules.h"
#include "containers/conversion/image_conversion.h"
#include "containers/daa/daa_context.h"
#include "containers/daa/daa_volumes.h"
#include "containers/kvf/kvf_context.h"
#include "containers/xdi/xdi_context.h"
#include "containers/wim/wim_reader.h"
#include "core/partitions.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "operations/archive_save_settings.h"
#include "operations/import_choices.h"
#include "operations/job_runner.h"
#include "operations/open_image_file.h"
#include "operations/output_files.h"
#include "operations/passwords.h"
#include "operations/refresh_image_layout.h"
#include "operations/save_document.h"
#include "operations/volumes.h"

// The leading :: is needed because the method hides the free function of the same name. Each flag
// becomes 0 or 1: openFlags 3 gives addToRecent 1, tryOtherKinds 1 and archiveHandler 0. Folder
// reads are not deferred on this path.
ImageDocument* EngineOperationServices::OpenImageFile(std::u16string_view path, int openFlags) {
  return ::OpenImageFile(path, (openFlags & OPEN_FLAG_ADD_TO_RECENT) != 0 ? 1 : 0,
                         (openFlags & OPEN_FLAG_TRY_OTHER_KINDS) != 0 ? 1 : 0,
                         (openFlags & OPEN_FLAG_ARCHIVE_HANDLER) != 0 ? 1 : 0);
}

int EngineOperationServices::QueryArchivePassword(ImageDocument* document, void* request) {
  return AskDocumentPassword(document, request);
}

void EngineOperationServices::ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName,
                                                int isFolder) {
  ConfirmDocumentNameChange(oldName, newName, isFolder);
}

int EngineOperationServices::ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                                                  std::u16string* resultText) {
  if (!g_consoleMode.load()) return OperationServices::ShowVolumeSizeDialog(text, context, value, resultText);
  return AnswerVolumeSizePrompt(context, text, value, resultText);
}

int EngineOperationServices::ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind,
                                                      std::u16string_view text, std::u16string* resultText) {
  if (!g_consoleMode.load()) {
    return OperationServices::ShowVolumeRequiredDialog(mode, context, containerKind, text, resultText);
  }
  return AnswerVolumePathPrompt(text, resultText);
}

int EngineOperationServices::ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                                                      std::u16string* resultText) {
  if (!g_consoleMode.load()) return OperationServices::ShowMissingVolumesDialog(context, containerKind, text, resultText);
  return AnswerMissingVolumesPrompt(context, text, resultText);
}

// Outside console mode the line is dropped here.
void EngineOperationServices::AddProgressMessage(std::u16string_view line) {
  if (g_consoleMode.load()) ConsolePrintLine(line);
}

std::u16string_view CurrentOutputImagePath() { return g_outputImagePath; }

// The rows leave out empty and extended partitions, so listIndexes turns the chosen row back into
// an index of the full list. With NTFS, empty, extended and Linux entries it holds 0 and 3:
// choosing the second row stores importRow 2 and returns 3. A cancelled choice returns -1 and
// leaves importRow as it was.
int EngineOperationServices::ChoosePartition(ImageDocument* document, const uint8_t* sector0) {
  std::vector<int> listIndexes;
  const ImportChoice choice = BuildPartitionChoice(ListDiskPartitions(document, sector0), &listIndexes);
  const int row = AskImportChoice(choice);
  if (row >= 0 && document != nullptr) document->importRow = row + 1;
  return row < 0 ? -1 : listIndexes[static_cast<size_t>(row)];
}

// BuildWimChoice makes one row per image and skips none, so the row is itself the 0-based image
// index. Without a WIM state the rows carry numbers only.
int EngineOperationServices::ChooseWimImage(ImageDocument* document, int imageCount) {
  static const std::vector<std::u16string> kNoNames;
  const WimState* state = document != nullptr ? document->wimState : nullptr;
  const int row = AskImportChoice(BuildWimChoice(imageCount, state != nullptr ? state->imageNames : kNoNames));
  if (row >= 0 && document != nullptr) document->importRow = row + 1;
  return row;
}

// The return value tells only whether to go on: 0 when there was nothing to ask or a session was
// chosen, -1 when the question was cancelled. The choice itself is left in g_selectedSession,
// where -1 means that none was made.
int EngineOperationServices::ChooseImageSession(ImageDocument* document, int loadTree) {
  g_selectedSession = -1;
  if (loadTree == 0 || document == nullptr || EffectiveSessionCount(document->discLayout) < 2) return 0;
  const int row = AskImportChoice(BuildSessionChoice(document->discLayout));
  if (row < 0) return -1;
  // Stored after the question, since AskImportChoice resets g_selectedSession to -1 when a dialog
  // answers. importRow counts from 1, as the command state's row does, so that 0 can mean no
  // choice.
  g_selectedSession = row;
  document->importRow = row + 1;
  return 0;
}

// AskImportChoice passes the address of its ImportChoice as the context and reads
// g_selectedSession when the prompt returns.
void EngineOperationServices::ShowImportSessionDialog(intptr_t context, std::u16string_view /*text*/) {
  // Without a window the row the dialog would preselect is taken.
  if (context != 0) g_selectedSession = AnswerImportChoiceOnConsole(*reinterpret_cast<const ImportChoice*>(context));
}

namespace {

// The conversion engine reaches the operations layer through these.
void ApplyConversionSettings(ImageDocument* document, const void* settings) {
  // The pointer arrives untyped and must be to an ArchiveSaveSettings. With null, the document's
  // own volume split, password and comment are cleared so that they do not carry over into the
  // output.
  if (settings != nullptr) {
    ApplyArchiveSaveSettings(document, *static_cast<const ArchiveSaveSettings*>(settings));
    return;
  }
  document->saveOptions.splitIntoVolumes = 0;
  document->savePassword = PasswordField{};
  document->archiveComment.clear();
}

// An archive source of a conversion is saved as an image, as the save command would do it.
int BuildArchiveImage(ImageDocument* document, std::u16string_view path, int targetFormat) {
  // SaveDocument takes no document argument, so the source is made the current one for the call,
  // with its root as the current folder. Both globals are put back afterwards, whatever the
  // result.
  ImageDocument* const previousDocument = g_currentDocument;
  TreeFolder* const previousFolder = g_currentFolder;
  g_currentDocument = document;
  g_currentFolder = document->rootFolder;
  const int result = SaveDocument(path, targetFormat);
  g_currentDocument = previousDocument;
  g_currentFolder = previousFolder;
  return result;
}

void RunConversionJob(JobFunction job, ImageDocument* document, int /*operation*/, std::u16string_view caption) {
  RunOperationJob(job, document, JOB_MODE_CREATE_ARCHIVE, caption);
}

// A BIN target gets a CUE sheet beside it, which is asked about like the image itself.
platform::FileHandle CreateConversionOutput(std::u16string_view path) {
  // The format is read when the output is created, so g_conversion must be filled in before that.
  return g_conversion.targetFormat == DOC_KIND_BIN ? CreateBinOutputFile(path) : CreateOutputFile(path);
}

}  // namespace

int EngineOperationServices::RefreshImageLayout(ImageDocument* document) {
  return RefreshImageLayoutForBurn(document);
}

void RegisterEngineOperationServices() {
  // Opening images needs the built-in readers and containers; registering them again is
  // harmless (every registry replaces an entry of the same name).
  RegisterBuiltinModules();
  // Static because SetOperationServices receives only its address, which has to stay valid after
  // this function returns.
  static EngineOperationServices services;
  SetOperationServices(&services);
  g_sectorIoHooks.outputImagePath = CurrentOutputImagePath;
  // OpenImageFile tries these two in this order, partitions before WIM, and falls back to the
  // archive reader.
  g_otherKindOpeners.openPartition = &OpenPartition;
  g_otherKindOpeners.openWim = &OpenWim;
  g_openWholeItemFile = &OpenWim;
  RegisterPasswordCheck(DOC_KIND_DAA, &CheckDaaPassword);
  RegisterMultiVolumeProbe(DOC_KIND_DAA, MultiVolumeProbe{&IsDaaVolumeMagic, &GetDaaFirstVolumeName});
  RegisterPasswordCheck(DOC_KIND_KVF, &CheckKvfPassword);
  RegisterMultiVolumeProbe(DOC_KIND_KVF, MultiVolumeProbe{&IsKvfVolumeMagic, &GetKvfFirstVolumeName});
  RegisterPasswordCheck(DOC_KIND_XDI, &CheckXdiPassword);
  RegisterMultiVolumeProbe(DOC_KIND_XDI, MultiVolumeProbe{&IsXdiVolumeHeader, &GetXdiFirstVolumeName});
  SetConversionHooks(ConversionHooks{&CreateConversionOutput, &ApplyConversionSettings, &BuildArchiveImage, &RunConversionJob});
  // The lambda captures nothing, so it can serve as a plain function pointer. Unpacking passes no
  // document and asks for the plain dialog.
  SetUnpackJobRunner([](JobFunction job, std::u16string_view caption) {
    RunOperationJob(job, nullptr, JOB_MODE_PLAIN, caption);
  });
}
