/*
 * These tests pin down the document functions that need no image file: extension parsing, format
 * lookup, defaults, volume texts, capability queries and names. Most of them hold their documents
 * in a DocPtr. The capability queries read the global g_currentDocument instead, so that test
 * assigns it and ends each round with CloseCurrentDocument. Several tests change one document step
 * by step, so an expectation often depends on the flags set before it.
 */
#include "core/image_document.h"

#include <gtest/gtest.h>

#include "core/disc_layout.h"
#include "core/document_names.h"
#include "core/sector_io.h"
#include "support/document_ptr.h"

namespace {

using DocPtr = testsupport::DocumentPtr;

TEST(ImageDocumentTest, LowerExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* extension;
  } cases[] = {
      {u"/x/IMAGE.ISO", u"iso"},
      {u"/a.b/c", u"b/c"},          // the last dot lies in a folder name, 3 characters follow
      {u"/dir.x/file", u""},        // ".x/file" is longer than 6
      {u"/x/name.abcdef", u""},     // the dot and six characters
      {u"/x/name.abcde", u"abcde"},
      {u"/x/noext", u""},
      {u"/x/trailing.", u""},
  };
  // A failure prints the path's length to identify the case. The ISO path and the one with a
  // trailing dot are both 12 units long, so only the expected extension tells those two apart.
  for (const Case& c : cases) EXPECT_EQ(GetLowerExtension(c.path), c.extension) << std::u16string(c.path).size();
}

TEST(ImageDocumentTest, FormatByExtension) {
  EXPECT_EQ(FindFormatByExtension(u"BIN"), 1);
  EXPECT_EQ(FindFormatByExtension(u"gi"), 21);
  // 0 is a real format number and -1 means unknown, so a caller has to compare with -1 and not
  // test for zero.
  EXPECT_EQ(FindFormatByExtension(u"iso"), 0);
  EXPECT_EQ(FindFormatByExtension(u"Fcd"), 19);
  EXPECT_EQ(FindFormatByExtension(u"zip"), DOC_KIND_ARCHIVE);
  EXPECT_EQ(FindFormatByExtension(u"7z"), DOC_KIND_ARCHIVE);
  EXPECT_EQ(FindFormatByExtension(u"ksi"), DOC_KIND_DAA);
  EXPECT_EQ(FindFormatByExtension(u"exe"), DOC_KIND_DAA);
  EXPECT_EQ(FindFormatByExtension(u"kvf"), DOC_KIND_KVF);
  EXPECT_EQ(FindFormatByExtension(u"img"), -1);
  EXPECT_EQ(FindFormatByExtension(u""), -1);
}

TEST(ImageDocumentTest, NewIsoDocumentDefaults) {
  DocPtr doc(NewIsoDocument());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_ISO);
  EXPECT_EQ(doc->optimizeDuplicates, 1);
  EXPECT_EQ(doc->freshDescriptors, 1);
  EXPECT_EQ(doc->isoNameLimit, 221);
  EXPECT_EQ(doc->jolietNameLimit, 110);
  EXPECT_EQ(doc->jolietLevel, 3);
  EXPECT_EQ(doc->ownsTree, 1);
  EXPECT_EQ(doc->primaryDescriptorIndex, -1);
  EXPECT_EQ(doc->imageFile, kNoFile);
  ASSERT_NE(doc->rootFolder, nullptr);
  // The root folder points at an entry embedded in the document itself, so a document copied by
  // value would leave this pointer aimed at the source object.
  EXPECT_EQ(doc->rootFolder->ownEntry, &doc->rootEntry);
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"New ISO");
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_SYSTEM), u"Win32");
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_APPLICATION), u"Velmorabinder");
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_PUBLISHER), u"");
  EXPECT_EQ(GetVolumeText(doc.get(), 42), u"");

  DocPtr kvf(NewKvfDocument());
  ASSERT_NE(kvf, nullptr);
  EXPECT_EQ(GetVolumeText(kvf.get(), VOLUME_TEXT_LABEL), u"New Archive");
  DocPtr audio(NewAudioCdDocument());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->kind, DOC_KIND_AUDIO);
  EXPECT_EQ(audio->sectorSize, 2352);
  // An audio document has no file tree, so code that walks one has to check rootFolder first.
  EXPECT_EQ(audio->rootFolder, nullptr);
  ASSERT_NE(audio->discLayout, nullptr);
  EXPECT_EQ(audio->discLayout->sessionCount, 1);
  EXPECT_EQ(audio->discLayout->playingTrack, -1);
  FreeImageDocument(nullptr);
}

TEST(ImageDocumentTest, VolumeTexts) {
  DocPtr doc(NewIsoDocument());
  // A text is cut to 511 UTF-16 units and not refused: 600 go in and 511 come back.
  SetVolumeText(doc.get(), VOLUME_TEXT_PUBLISHER, std::u16string(600, u'p'));
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_PUBLISHER).size(), 511u);
  EXPECT_EQ(doc->volumeTextsChanged, 1);
  // The flag is cleared so that the next check sees only the second call, which sets it even for
  // the unknown kind 99.
  doc->volumeTextsChanged = 0;
  SetVolumeText(doc.get(), 99, u"x");
  EXPECT_EQ(doc->volumeTextsChanged, 1);

  // The Xbox flag decides the label ahead of the stored "New ISO" text.
  doc->isXbox = 1;
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"XBOX DVD");

  DocPtr archive(NewArchiveDocument(1));
  archive->imagePath = u"/a/b.tar.gz";
  // An archive answers every kind with its file name, minus folder and last extension:
  // "/a/b.tar.gz" gives "b.tar".
  for (int kind = 0; kind < VOLUME_TEXT_COUNT; ++kind) EXPECT_EQ(GetVolumeText(archive.get(), kind), u"b.tar");
}

TEST(ImageDocumentTest, CapabilitiesOfTheCurrentDocument) {
  // With no current document the queries answer 0 and false.
  EXPECT_EQ(CurrentImageSupports(kSupportsFileTree), 0);
  EXPECT_FALSE(IsCurrentImageReadOnly());
  g_currentDocument = NewAudioCdDocument();
  EXPECT_EQ(CurrentImageSupports(kSupportsFileTree), 0);
  EXPECT_EQ(CurrentImageSupports(kSupportsAudioTracks), 1);
  CloseCurrentDocument();
  EXPECT_EQ(g_currentDocument, nullptr);

  g_currentDocument = NewIsoDocument();
  EXPECT_EQ(CurrentImageSupports(kSupportsFileTree), 1);
  EXPECT_EQ(CurrentImageSupports(kSupportsAudioTracks), 0);
  EXPECT_EQ(CurrentImageSupports(kSupportsVideoCd), 0);
  // An ISO document gains audio and Video CD support through these fields, although its kind stays
  // the same.
  g_currentDocument->isMixedMode = 1;
  g_currentDocument->videoCdKind = 2;
  g_currentDocument->readOnly = 1;
  EXPECT_EQ(CurrentImageSupports(kSupportsAudioTracks), 1);
  EXPECT_EQ(CurrentImageSupports(kSupportsVideoCd), 1);
  EXPECT_EQ(CurrentImageSupports(7), 0);
  EXPECT_TRUE(IsCurrentImageReadOnly());
  CloseCurrentDocument();
}

TEST(ImageDocumentTest, DisplayAndTypeNames) {
  EXPECT_FALSE(GetDocumentDisplayName(nullptr).has_value());
  DocPtr doc(NewIsoDocument());
  // An empty path gives an empty string, which callers can tell from the missing value returned
  // for a null document.
  EXPECT_EQ(GetDocumentDisplayName(doc.get()).value(), u"");
  doc->imagePath = u"/img/disc.bin";
  doc->sheetPath = u"/img/disc.cue";
  EXPECT_EQ(GetDocumentDisplayName(doc.get()).value(), u"/img/disc.bin");
  // The sheet's path was already set above, but it is shown only once this flag says the sheet was
  // opened.
  doc->openedBySheet = 1;
  EXPECT_EQ(GetDocumentDisplayName(doc.get()).value(), u"/img/disc.cue");
  // For a disc document imagePath holds the drive letter, and this form wins although
  // openedBySheet is still set.
  doc->discDocument = 1;
  doc->imagePath = u"E";
  EXPECT_EQ(GetDocumentDisplayName(doc.get()).value(), u"Drive [E:]");

  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"CD/DVD/BD Image File");
  doc->udfEnabled = 1;
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"CD/DVD/BD Image File (UDF)");
  // udfEnabled stays set, so this shows that the Xbox name comes before the UDF suffix. The kinds
  // tried below in turn win over both flags.
  doc->isXbox = 1;
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"XBOX DVD Image");
  doc->kind = DOC_KIND_DMG;
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"Apple DMG File");
  doc->kind = DOC_KIND_KVF;
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"Mountable Archive");
  doc->kind = DOC_KIND_ARCHIVE;
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"Archive");  // no archive format known
  g_archiveFormatName = [](const ImageDocument*) { return std::u16string(u"zip"); };
  EXPECT_EQ(GetImageTypeName(doc.get()).value(), u"zip Archive");
  // The hook is global, so leaving it set would change the type names seen by later tests.
  g_archiveFormatName = nullptr;
}

}  // namespace
