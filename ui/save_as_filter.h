// The filters Save As offers: the outputs the current document can be written as, in the order
// ISO, BIN, DAA, XDI, KVF, zip, 7z. A Video CD keeps its MPEG tracks only in a BIN image, and a
// document without a file tree has nothing an archive could hold.
#pragma once

#include <string>

struct ImageDocument;

std::u16string BuildSaveAsFilter(const ImageDocument* doc);
