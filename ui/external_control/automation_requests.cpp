/*
 * Serves a controller from three globals and the current document. The flag and readiness codes
 * are answered first and need no document; the other codes change fields of g_currentDocument. A
 * path is only stored here, and the frame itself raises the readiness counter. Nothing is locked,
 * so all calls belong on one thread.
 */
#include "ui/external_control/automation_requests.h"

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "core/text_conversion.h"
#include "platform/codepage.h"

int g_automationFlag = 0;
int g_readinessCounter = 0;
std::u16string g_automationPath;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr int kMaxPasswordChars = kPasswordBytes - 1;

// The volume size for a document of `totalBytes`: about ten volumes or more.
uint64_t VolumeSizeForContent(uint64_t totalBytes) {
  // Both limits are exclusive: exactly 1 GiB still gets 10 MiB volumes, and 300 MiB makes 30 of
  // them.
  if (totalBytes > kGiB) return 100 * kMiB;
  if (totalBytes > 100 * kMiB) return 10 * kMiB;
  return kMiB;
}

void SetPasswordFromSetting(ImageDocument* doc) {
  const std::u16string password = RegGetString(u"AutomationPassword").value_or(std::u16string());
  const std::u16string cut = password.substr(0, kMaxPasswordChars);
  // Clears the tail of a longer earlier password, which a shorter new one would not overwrite.
  doc->savePassword.text.fill(0);
  if (WideToMultiByte(cut.c_str(), -1, doc->savePassword.text.data(), platform::kCodePageAnsi, kPasswordBytes) <= 0) {
    doc->savePassword.text.fill(0);
  }
  doc->savePassword.isSet = 1;
}

void SplitByContentSize(ImageDocument* doc) {
  TreeStats stats;
  CollectTreeStats(doc, doc->rootFolder, &stats, 1);
  doc->saveOptions.volumeSize = VolumeSizeForContent(stats.totalBytes);
  doc->saveOptions.splitIntoVolumes = 1;
}

// The ISO levels a controller may name: 0 no ISO 9660 tree; 1, 2 and 3 the name lengths of
// 12, 30 and 221 characters. Anything else is refused.
bool SetIsoLevel(ImageDocument* doc, int64_t level) {
  static constexpr int32_t kNameLimits[] = {0, 12, 30, 221};
  if (level < 0 || level > 3) return false;
  if (level == 0) {
    // The name limit keeps its earlier value, as only levels 1 to 3 set it.
    doc->isoDisabled = 1;
    return true;
  }
  doc->isoDisabled = 0;
  doc->isoNameLimit = kNameLimits[level];
  return true;
}

}  // namespace

int32_t HandleAutomationRequest(uint32_t code, int64_t value) {
  ImageDocument* doc = g_currentDocument;
  switch (code) {
    case kAutomationReadFlag: return kAutomationFlagTag | (g_automationFlag & 1);
    case kAutomationSetFlag: g_automationFlag = static_cast<int>(value & 1); return 0;
    case kAutomationReadReadiness: return g_readinessCounter;
    default: break;
  }
  // Without a document the answer is the same 0 as for a setting that was applied or refused, so
  // the controller cannot tell these apart.
  if (doc == nullptr) return 0;
  switch (code) {
    case kAutomationSetPassword: SetPasswordFromSetting(doc); break;
    case kAutomationSplitBySize: SplitByContentSize(doc); break;
    case kAutomationSetCompression:
      if (value >= 0 && value <= 2) doc->compressionLevel = static_cast<int32_t>(value);
      break;
    case kAutomationSetUdf:
      if (value == 0 || value == 1) doc->udfEnabled = static_cast<int32_t>(value);
      break;
    case kAutomationSetIsoLevel: (void)SetIsoLevel(doc, value); break;
    default: break;
  }
  return 0;
}

void HandleAutomationPath(uint64_t dataKind, std::u16string_view path) {
  if (dataKind == kAutomationPathDataKind) g_automationPath.assign(path);
}

void ClearAutomationFlag() { g_automationFlag = 0; }

void NoteFramePainted() { g_readinessCounter += 1; }

// Added rather than assigned, so the order of the two notes does not matter: one paint and the
// default document give 0x5643 either way.
void NoteDefaultDocumentMade() { g_readinessCounter += kAutomationReadinessTag; }
