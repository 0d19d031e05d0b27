// Passwords of encrypted images and archives: the conversion of a typed password into the
// stored 8-bit form with its length limits, the question that asks for (and, where the
// container can, checks) the password of an opened document, on the console or through the
// password dialog, and the guarantee that a document saved with protection has its password.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image_document.h"

// Most bytes of a converted password for the document's container (DAA 64, KVF 256, XDI 64,
// ISZ 32, others 256).
int MaxPasswordLength(const ImageDocument* document);

// Converts the text to the ANSI code page and accepts it when it is 1 to `maximum` bytes long:
// then copies it (terminated) into `out` and returns 1. Otherwise 0, and unless quiet the
// length problem is reported.
int ConvertPassword(std::u16string_view text, std::array<char, kPasswordBytes>& out, int quiet, int maximum);
// "The password is too long. ..." for a length above 0, else "Please input the password.".
void ReportPasswordLength(int length, int maximum);

// How a container checks a password it was given: 1 right (the container keeps it), 0 wrong,
// -1 any other failure. `check` is what the container passed to the question (DAA: its check
// block). Containers with such a check (DAA, KVF, XDI) register one; without one a password
// counts as right and the reader finds out itself.
using PasswordCheck = int (*)(ImageDocument* document, const char* ansiPassword, void* check);
void RegisterPasswordCheck(int documentKind, PasswordCheck check);

// Asks for the password of the document until a usable one is given: 1 when the document now
// has one, 0 when the user gave up (also at the end of console input) or the check failed for
// another reason. The implementation behind the operation service of the same name.
int AskDocumentPassword(ImageDocument* document, void* check);

// After a password turned out wrong: asks whether to try another one (prompt kind 7 in the
// window, "Password wrong! Do you want to try again?" on the console); true for yes. Every run
// that reads encrypted data asks this one question before it asks for the password again.
bool AskTryPasswordAgain();

// An archive whose items are encrypted while their names are not opens without a password; what
// reads its items without asking (a virtual drive) asks here for every password they need. The
// first is the archive's own; it is tried on every block of items (every item of a zip), and
// while some are not opened, whether to try again and another password are asked, as a
// conversion asks. `passwords`: those that open items, the archive's own first (none when
// nothing is encrypted); `unopened`: the items that no password given opens.
struct ArchiveItemPasswords {
  std::vector<std::u16string> passwords;
  std::vector<int> unopened;
  ArchiveItemPasswords() = default;
  ArchiveItemPasswords(const ArchiveItemPasswords&) = delete;
  ArchiveItemPasswords& operator=(const ArchiveItemPasswords&) = delete;
  ArchiveItemPasswords(ArchiveItemPasswords&&) = default;
  ArchiveItemPasswords& operator=(ArchiveItemPasswords&&) = default;
  ~ArchiveItemPasswords();
};
// Nullopt when no password given opens anything (the user gave up, or the console's input ended).
std::optional<ArchiveItemPasswords> AskArchiveItemPasswords(ImageDocument* document);

// How many password questions have ended without a password so far (the user gave up, or the
// console's input ended): tells a caller whether an open that failed stopped at a password.
[[nodiscard]] uint64_t PasswordQuestionsGivenUp();

// 1 when the document may be saved as far as its password goes, 0 when the user gave up.
int EnsureSavePassword(ImageDocument* document);

// The password a file was just written with, given instead of asking to the next question about
// that file (by its path), once: the window opens what it saved again without asking for what the
// user gave at the save. An empty path takes the offer back.
void OfferPasswordForNextOpen(std::u16string path, std::u16string password);

// The "-password" of a console run is offered to the first question only: a wrong one must
// not be offered again and again. Tests reset it.
void ResetCommandLinePasswordOffer();
