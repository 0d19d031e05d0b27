// Kept apart from dates.cpp: only code that works on a document needs the document.
#include "core/dates.h"
#include "core/image_document.h"

int64_t DocumentImageTime() {
  const ImageDocument* doc = g_currentDocument;
  if (doc != nullptr && doc->fixedRootDate != 0) return static_cast<int64_t>(doc->fixedRootDate);
  return CurrentImageTime();
}
