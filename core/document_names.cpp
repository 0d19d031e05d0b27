// Display names of documents and image types.
#include "core/document_names.h"

#include "core/image_document.h"
#include "core/language.h"

// Both functions test the document's fields in a fixed order and return at the first match, so the
// order of the tests decides the text. The two function pointers start null and supply texts that
// are not worked out here; each is tested before it is called, so a name still comes out while
// they are unset.
ArchiveFormatNameFn g_archiveFormatName = nullptr;
MainFrameTitleFn g_mainFrameTitle = nullptr;

std::optional<std::u16string> GetDocumentDisplayName(const ImageDocument* doc) {
  if (doc == nullptr) return std::nullopt;
  // Tested before the paths, because a disc document's path gives only its first character: a path
  // starting with E reads "Drive [E:]".
  if (doc->discDocument) {
    std::u16string name = GetLangString(30490, u"Drive");
    name += u" [";
    // A compilation made the next session of a disc has no path: it names the disc's drive.
    if (!doc->imagePath.empty()) {
      name += doc->imagePath.front();
    } else if (doc->discSession.driveLetter != 0) {
      name += doc->discSession.driveLetter;
    }
    name += u":]";
    return name;
  }
  // The flag alone is not enough: with an empty sheet path the image path below is used.
  if (doc->openedBySheet && !doc->sheetPath.empty()) return doc->sheetPath;
  if (!doc->imagePath.empty()) return doc->imagePath;
  return g_mainFrameTitle != nullptr ? g_mainFrameTitle() : std::u16string();
}

std::optional<std::u16string> GetImageTypeName(const ImageDocument* doc) {
  if (doc == nullptr) return std::nullopt;
  if (doc->kind == DOC_KIND_ARCHIVE) {
    // An archive whose format the library does not name is still shown as an archive.
    const std::u16string format = g_archiveFormatName != nullptr ? g_archiveFormatName(doc) : std::u16string();
    if (format.empty()) return GetLangString(1580, u"Archive");
    return format + u" " + GetLangString(1580, u"Archive");
  }
  if (doc->kind == DOC_KIND_KVF) return GetLangString(1590, u"Mountable Archive");
  if (doc->kind == DOC_KIND_DMG) return GetLangString(1600, u"Apple DMG File");
  // These must come before the general text, which would name such a document a CD/DVD/BD image.
  if (doc->vdiState != nullptr) return GetLangString(1540, u"VirtualBox Virtual Disk Image");
  if (doc->vhdState != nullptr) return GetLangString(1550, u"Virtual PC Virtual Disk Image");
  if (doc->vmdkState != nullptr) return GetLangString(1530, u"VMWare Virtual Disk Image");
  if (doc->wimState != nullptr) return GetLangString(1560, u"Windows Imaging File");
  if (doc->isXbox) return GetLangString(1570, u"XBOX DVD Image");
  std::u16string name = (doc->daaReader != nullptr || doc->blockMap != nullptr)
                            ? GetLangString(1610, u"Compressed CD/DVD/BD Image File")
                            : GetLangString(1620, u"CD/DVD/BD Image File");
  // Only the two general names get the suffix; the types above have returned already.
  if (doc->udfEnabled) name += u" (UDF)";
  return name;
}
