#include "operations/passwords.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "containers/archive/item_passwords.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/text_conversion.h"
#include "operations/command_line.h"
#include "operations/console_output.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

constexpr int kMaxDocumentKinds = 9;
PasswordCheck g_passwordChecks[kMaxDocumentKinds] = {};
bool g_commandLinePasswordOffered = false;
struct OfferedPassword {
  std::mutex lock;
  std::u16string path;
  std::u16string password;
};
OfferedPassword g_offeredPassword;
std::atomic<uint64_t> g_passwordQuestionsGivenUp{0};
constexpr size_t kConsolePasswordChars = 128;

std::u16string ReplaceFirst(std::u16string text, std::u16string_view marker, std::u16string_view value) {
  const size_t at = text.find(marker);
  if (at != std::u16string::npos) text.replace(at, marker.size(), value);
  return text;
}

// The first character (one unit, or a surrogate pair) that the ANSI code page does not hold.
std::optional<std::u16string_view> FirstCharacterOutsideAnsi(std::u16string_view text) {
  for (size_t at = 0; at < text.size();) {
    const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
                      text[at + 1] <= 0xDFFF;
    const std::u16string_view character = text.substr(at, pair ? 2 : 1);
    const std::optional<std::string> ansi = platform::Utf16ToMultiByte(character, platform::kCodePageAnsi);
    const std::optional<std::u16string> back =
        ansi ? platform::MultiByteToUtf16(*ansi, platform::kCodePageAnsi) : std::nullopt;
    if (!back || *back != character) return character;
    at += character.size();
  }
  return std::nullopt;
}

// Said where the length problems are said.
void ReportCharacterOutsideAnsi(std::u16string_view character) {
  std::u16string text =
      GetLangString(0, u"A password is stored in the ANSI code page (Windows-1252), which has no such character:");
  text += u" \"";
  text += character;
  text += u"\"";
  if (g_consoleMode.load()) {
    ConsolePrintString(text + u"\r\n");
  } else {
    AppMessageBox(text, MB_ICONINFORMATION);
  }
}

bool IsArchiveDocument(const ImageDocument* document) { return document->archiveState != nullptr; }

// The password typed on the console, or the one of the command line the first time. False
// when nothing can be read any more.
bool AskPasswordOnConsole(std::u16string* password) {
  if (!g_commandLinePasswordOffered && g_commandState != nullptr && !g_commandState->openPassword.empty()) {
    // The password was given with the command: nothing is asked, so nothing is shown.
    g_commandLinePasswordOffered = true;
    *password = g_commandState->openPassword;
    return true;
  }
  // Once the input has ended no answer can come: the next item of the same output would only
  // show the question again over the one already given up.
  if (ConsoleInputEnded()) return false;
  ConsolePrintString(GetLangString(0, u"Please input password:"));
  ConsoleEchoMarker(0);
  const bool ok = ConsoleReadLine(password);
  if (!ok) {
    NoteConsoleInputEnded();
  } else if (password->size() > kConsolePasswordChars) {
    password->resize(kConsolePasswordChars);
  }
  ConsoleEchoMarker(1);
  ConsolePrintString(std::string_view("\r\n"));
  return ok;
}

bool AskPasswordInWindow(const ImageDocument* document, std::u16string* password) {
  PromptArgs args;
  args.contextText = document->imagePath;
  args.text = GetLangString(30630, u"Please input the password:");
  int result = IDCANCEL;
  std::u16string typed;
  RequestUserPrompt(PROMPT_PASSWORD, args, &result, &typed);
  if (result == IDCANCEL) {
    NoteUserCancelled();
    return false;
  }
  *password = std::move(typed);
  return true;
}

// The password offered for the document's file, taken once.
std::optional<std::u16string> TakeOfferedPassword(const ImageDocument* document) {
  std::lock_guard guard(g_offeredPassword.lock);
  if (g_offeredPassword.path.empty() || g_offeredPassword.path != document->imagePath) return std::nullopt;
  g_offeredPassword.path.clear();
  return std::exchange(g_offeredPassword.password, {});
}

void StoreAcceptedPassword(ImageDocument* document, const std::array<char, kPasswordBytes>& ansi) {
  document->openPassword.text = ansi;
  document->openPassword.isSet = 1;
  document->savePassword.text = ansi;
  document->savePassword.isSet = 1;
}

// 1 right, 0 wrong, -1 another failure.
int CheckPassword(ImageDocument* document, const std::array<char, kPasswordBytes>& ansi, void* check) {
  const int kind = document->kind;
  if (kind >= 0 && kind < kMaxDocumentKinds && g_passwordChecks[kind] != nullptr) {
    return g_passwordChecks[kind](document, ansi.data(), check);
  }
  return 1;
}

}  // namespace

int MaxPasswordLength(const ImageDocument* document) {
  if (document == nullptr) return 256;
  switch (document->kind) {
    case DOC_KIND_DAA: return 64;
    case DOC_KIND_KVF: return 256;
    case DOC_KIND_XDI: return 64;
    case DOC_KIND_ISZ: return 32;
    default: return 256;
  }
}

void ReportPasswordLength(int length, int maximum) {
  std::u16string text;
  if (length > 0) {
    text = ReplaceFirst(GetLangString(30650, u"The password is too long. The maximum length is %d characters."), u"%d",
                        platform::Utf8ToUtf16(std::to_string(maximum)));
  } else {
    text = GetLangString(30640, u"Please input the password.");
  }
  if (g_consoleMode.load()) {
    ConsolePrintString(text + u"\r\n");
  } else {
    AppMessageBox(text, MB_ICONINFORMATION);
  }
}

int ConvertPassword(std::u16string_view text, std::array<char, kPasswordBytes>& out, int quiet, int maximum) {
  // A character the code page cannot hold would be stored as another one, or not at all: a
  // password other than the one typed, which nobody could give again. The user is told which.
  if (const std::optional<std::u16string_view> foreign = FirstCharacterOutsideAnsi(text)) {
    if (!quiet) ReportCharacterOutsideAnsi(*foreign);
    return 0;
  }
  int length = 0;
  std::vector<char> converted;
  if (!text.empty()) {
    // Room for every unit to take several bytes, so that an overlong password is measured
    // instead of failing the conversion.
    converted.resize(text.size() * 4 + 8);
    length = WideToMultiByte(text.data(), static_cast<int>(text.size()), converted.data(), 0,
                             static_cast<int>(converted.size()));
    if (length <= 0) length = text.empty() ? 0 : static_cast<int>(text.size()) * 4 + 1;  // unconvertible: refused
  }
  const int limit = std::min(maximum, kPasswordBytes - 1);
  if (length < 1 || length > limit) {
    if (!quiet) ReportPasswordLength(length, maximum);
    return 0;
  }
  out.fill(0);
  std::memcpy(out.data(), converted.data(), static_cast<size_t>(length));
  return 1;
}

void RegisterPasswordCheck(int documentKind, PasswordCheck check) {
  if (documentKind >= 0 && documentKind < kMaxDocumentKinds) g_passwordChecks[documentKind] = check;
}

void OfferPasswordForNextOpen(std::u16string path, std::u16string password) {
  std::lock_guard guard(g_offeredPassword.lock);
  if (!g_offeredPassword.password.empty()) {
    explicit_bzero(g_offeredPassword.password.data(), g_offeredPassword.password.size() * sizeof(char16_t));
  }
  g_offeredPassword.path = path.empty() ? std::u16string() : std::move(path);
  g_offeredPassword.password = g_offeredPassword.path.empty() ? std::u16string() : std::move(password);
}

void ResetCommandLinePasswordOffer() { g_commandLinePasswordOffered = false; }

bool AskTryPasswordAgain() {
  if (g_consoleMode.load()) {
    const int answer =
        ConsoleAsk(GetLangString(0, u"Password wrong! Do you want to try again?"), CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO);
    return answer == CONSOLE_ANSWER_YES;
  }
  int result = IDCANCEL;
  RequestUserPrompt(PROMPT_WRONG_PASSWORD, PromptArgs{}, &result, nullptr);
  return result != IDCANCEL;
}

uint64_t PasswordQuestionsGivenUp() { return g_passwordQuestionsGivenUp.load(); }

int AskDocumentPassword(ImageDocument* document, void* check) {
  if (document == nullptr) return 0;
  if (IsArchiveDocument(document)) {
    document->archiveState->passwordAsked = 1;
    if (document->archiveState->passwordGiven) return 1;
  }
  std::optional<std::u16string> offered = TakeOfferedPassword(document);
  for (;;) {
    std::u16string typed;
    const bool fromOffer = offered.has_value();
    bool asked = true;
    if (fromOffer) {
      typed = std::move(*offered);
      offered.reset();
    } else {
      asked = g_consoleMode.load() ? AskPasswordOnConsole(&typed) : AskPasswordInWindow(document, &typed);
    }
    if (!asked) {
      ++g_passwordQuestionsGivenUp;
      if (g_consoleMode.load()) {
        NoteConsoleQuestionStop(EscapeControlCharacters(document->imagePath) + u": " + ImageOpenErrorText(14));
      }
      return 0;
    }
    if (IsArchiveDocument(document)) {
      // The archive library checks it when data is read.
      SetArchivePassword(document, typed);
      return 1;
    }
    std::array<char, kPasswordBytes> ansi{};
    int verdict = 0;  // a password that cannot be stored counts as wrong
    if (ConvertPassword(typed, ansi, 1, MaxPasswordLength(document))) verdict = CheckPassword(document, ansi, check);
    if (verdict < 0) return 0;
    if (verdict == 1) {
      StoreAcceptedPassword(document, ansi);
      return 1;
    }
    // An offered password that does not fit is no answer of the user's: the user is asked.
    if (fromOffer) continue;
    if (!AskTryPasswordAgain()) {
      ++g_passwordQuestionsGivenUp;
      return 0;
    }
  }
}

ArchiveItemPasswords::~ArchiveItemPasswords() {
  for (std::u16string& password : passwords) explicit_bzero(password.data(), password.size() * sizeof(char16_t));
}

std::optional<ArchiveItemPasswords> AskArchiveItemPasswords(ImageDocument* document) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  ArchiveItemPasswords found;
  if (state == nullptr || !state->hasEncryptedItems) return found;
  std::vector<PasswordGroup> groups = ArchivePasswordGroups(document);
  const auto allOpened = [&groups] {
    return std::all_of(groups.begin(), groups.end(), [](const PasswordGroup& group) { return group.password >= 0; });
  };
  for (;;) {
    if (!AskDocumentPassword(document, nullptr)) break;
    const std::u16string& given = state->password;
    if (std::find(found.passwords.begin(), found.passwords.end(), given) == found.passwords.end()) {
      found.passwords.push_back(given);
      const int index = static_cast<int>(found.passwords.size()) - 1;
      // One that opens nothing is a wrong one, and is not kept. (With nothing encrypted to try it
      // on, the first counts.)
      if (TryPasswordOnGroups(document, groups, found.passwords, index) == 0 && !groups.empty()) {
        explicit_bzero(found.passwords.back().data(), found.passwords.back().size() * sizeof(char16_t));
        found.passwords.pop_back();
      }
    }
    if (!found.passwords.empty() && allOpened()) break;
    // Forgotten, so that the next question asks instead of answering with it again.
    state->passwordGiven = 0;
    explicit_bzero(state->password.data(), state->password.size() * sizeof(char16_t));
    state->password.clear();
    document->openPassword.text.fill(0);
    if (!AskTryPasswordAgain()) {
      ++g_passwordQuestionsGivenUp;
      break;
    }
  }
  if (found.passwords.empty()) return std::nullopt;
  SetArchivePassword(document, found.passwords.front());
  for (const PasswordGroup& group : groups) {
    if (group.password < 0) found.unopened.insert(found.unopened.end(), group.items.begin(), group.items.end());
  }
  std::sort(found.unopened.begin(), found.unopened.end());
  return found;
}

int EnsureSavePassword(ImageDocument* document) {
  if (document == nullptr) return 1;
  if (document->savePassword.isSet == 0 || document->savePassword.text[0] != '\0') return 1;
  if (!IsArchiveDocument(document)) {
    document->savePassword.isSet = 0;
    document->savePassword.text.fill(0);
    return 1;
  }
  if (!AskDocumentPassword(document, nullptr)) return 0;
  document->savePassword.text = document->openPassword.text;
  return 1;
}
