// The archive comment's text. A document keeps its comment as the bytes its file holds, with
// the code page they are in: the ANSI code page for the program's own containers, and for a zip
// archive what the zip says (UTF-8, else the OEM code page CP437), so that a comment read and
// written again keeps every byte.
#pragma once

#include <string>
#include <string_view>

struct ImageDocument;

// Decodes comment bytes in `codePage` (platform/codepage.h); empty when nothing decodes.
[[nodiscard]] std::u16string CommentBytesToText(std::string_view bytes, int codePage);
// The document's comment as text.
[[nodiscard]] std::u16string ArchiveCommentText(const ImageDocument* document);

// The bytes of `text` for a comment kept in `*codePage`. A zip comment (CP437 or UTF-8) stays
// in CP437 while every character fits it and otherwise becomes UTF-8, `*codePage` following.
// Any other code page converts as it is (a character it lacks becomes '?').
[[nodiscard]] std::string CommentTextToBytes(std::u16string_view text, int* codePage);

// The code page of a zip's comment bytes: UTF-8 when the archive flags its names as UTF-8 or
// the bytes are well-formed UTF-8 beyond ASCII (zip tools on Linux write the locale's UTF-8
// and flag nothing); else CP437, the code page the zip format names.
[[nodiscard]] int ZipCommentCodePage(std::string_view bytes, bool utf8Flagged);
// True for the code pages a zip comment is kept in.
[[nodiscard]] bool IsZipCommentCodePage(int codePage);
