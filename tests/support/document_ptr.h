// An owning pointer of an image document for tests: the document is freed with
// FreeImageDocument when the pointer goes.
#pragma once

#include <memory>

#include "core/image_document.h"

namespace testsupport {

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const { FreeImageDocument(doc); }
};
using DocumentPtr = std::unique_ptr<ImageDocument, DocumentDeleter>;

}  // namespace testsupport
