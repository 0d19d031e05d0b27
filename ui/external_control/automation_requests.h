// What another program may ask of a running main window: read whether the window is ready and
// whether the user has taken over, and set fields of the current document before a save. The
// requests arrive through the external-control socket (automation_server.h); these functions
// carry them out on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Request codes.
enum AutomationRequestCode : uint32_t {
  kAutomationReadFlag = 1,
  kAutomationSetFlag = 2,
  kAutomationSetPassword = 3,
  kAutomationSplitBySize = 4,
  kAutomationSetCompression = 5,
  kAutomationSetUdf = 6,
  kAutomationSetIsoLevel = 7,
  kAutomationReadReadiness = 8,
};

// The tag in the upper half of the answer to request 1, and the tag the frame's creation adds to
// the readiness counter when it made the default document. The controller knows both.
inline constexpr int32_t kAutomationFlagTag = 0x56420000;
inline constexpr int32_t kAutomationReadinessTag = 0x5642;

// Bit 0: a controller drives the window. The user's completing File > Open, File > Save As, Add
// Files and Folders or Extract clears it.
extern int g_automationFlag;
// 1 after the first paint, plus kAutomationReadinessTag when the creation made the default
// document.
extern int g_readinessCounter;
// The path a controller handed over last (data kind 1).
extern std::u16string g_automationPath;

inline constexpr uint64_t kAutomationPathDataKind = 1;

// Carries out one request on the current document. Every request but 1 and 8 answers 0; codes
// outside the table and values outside a field's range change nothing.
[[nodiscard]] int32_t HandleAutomationRequest(uint32_t code, int64_t value);
// A path handed over with its data kind: kind 1 replaces g_automationPath, others are ignored.
void HandleAutomationPath(uint64_t dataKind, std::u16string_view path);
// The user completed one of the commands that end a controller's turn.
void ClearAutomationFlag();
// The frame's readiness steps.
void NoteFramePainted();
void NoteDefaultDocumentMade();
