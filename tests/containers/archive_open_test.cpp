// Opening archives through the library: fixtures made by 7z, zip, tar, gzip, bzip2 and xz at test
// time, item lists compared with `7z l -slt`, and the hostile cases (truncated, garbage, empty).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive_fixture_tools.h"
#include "containers/archive/archive_open.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/library_loader.h"
#include "support/fixture_tree.h"

using namespace sevenzip;
using archivefixture::Item;
using archivefixture::RunOk;
using archivefixture::SevenZipItems;
using archivefixture::U16;
using archivefixture::U8;
namespace fs = std::filesystem;

namespace {

// Result of one open attempt. hr starts as a failure, so a result that never reached the open
// can't pass for S_OK. The callback is kept beside the link because tests ask it afterwards
// whether a password was asked for and which volumes were found.
struct OpenResult {
  HRESULT hr = E_FAIL;
  ArchiveLink link;
  ComPtr<CArchiveOpenCallback> callback;
};

// Opens like the document code does; `password` empty refuses the question.
std::unique_ptr<OpenResult> Open(const fs::path& path, const std::u16string& password = {}) {
  auto result = std::make_unique<OpenResult>();
  result->callback = MakeArchiveOpenCallback(U16(path.string()));
  // Set before the open, since an archive with encrypted headers asks while it is being opened.
  // The lambda copies the password because the callback lives on in the result after this
  // function's reference parameter is gone.
  result->callback->SetPasswordQuery([password](std::u16string& text) {
    if (password.empty()) return false;
    text = password;
    return true;
  });
  result->hr = OpenArchiveLink(g_archiveCodecs, {}, U16(path.string()), result->link, result->callback.get());
  return result;
}

std::string FormatName(int32_t index) {
  return index < 0 ? std::string("<none>") : U8(g_archiveCodecs->formats[static_cast<size_t>(index)].name);
}

// The items of the link's active handler, as `7z l -slt` shows them.
std::map<std::string, Item> ListLink(const ArchiveLink& link) {
  // Keyed by path, so comparing two lists doesn't depend on item order. Two items with the same
  // path would leave only the later one.
  std::map<std::string, Item> out;
  // For a tar inside gzip this is the tar handler, so the list shows the tar's items. The pointer
  // is used without being released here, and the link has to stay open while it is in use.
  IInArchive* handler = GetActiveArchive(link);
  uint32_t count = 0;
  // ASSERT_* works only in functions returning void, so this helper uses EXPECT_*: a failure is
  // recorded and the listing goes on.
  EXPECT_EQ(handler->GetNumberOfItems(&count), S_OK);
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string path;
    EXPECT_EQ(GetArchiveItemPath(handler, i, path), S_OK);
    Item item;
    item.isDir = GetArchiveItemIsDir(handler, i);
    PropertyValue size;
    EXPECT_EQ(handler->GetProperty(i, kpidSize, size.put()), S_OK);
    // A size that is missing or not a number becomes 0, while an item without a time keeps the
    // default text of Item::modified.
    item.size = PropertyToUInt64(size.get()).value_or(0);
    PropertyValue time;
    EXPECT_EQ(handler->GetProperty(i, kpidMTime, time.put()), S_OK);
    if (std::optional<uint64_t> ft = PropertyToFileTime(time.get())) {
      std::u16string text;
      EXPECT_TRUE(FileTimeToText(*ft, true, true, text));
      item.modified = U8(text);
    }
    out[U8(path)] = item;
  }
  return out;
}

// Builds a small source tree anew for each test: nested folders, an empty folder, an empty file, a
// larger file and a name with blanks and a non-ASCII letter. Tests pack it with outside tools and
// open the result.
class ArchiveOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_7Z_LIBRARY();
    src_ = dir_.path() / "src";
    fs::create_directories(src_ / "a" / "b");
    fs::create_directories(src_ / "empty");
    testsupport::WriteFileBytes(src_ / "a" / "b" / "c.txt", "deep file\n");
    testsupport::WriteFileBytes(src_ / "top.txt", "");
    // The size matters to the volume tests: stored uncompressed in volumes of 100k (102400 bytes),
    // 300000 bytes overflow two volumes (204800) and need a third.
    testsupport::WriteFileBytes(src_ / "a" / "random.bin", testsupport::MakeFileContents("random", 300000));
    testsupport::WriteFileBytes(src_ / "name with blanks \xc3\xa9.txt", "accented\n");
    // Has to come last, because creating files changes the times of the folders around them. The
    // seconds are even, so zip's two-second DOS times can hold the value exactly.
    RunOk({"find", src_.string(), "-exec", "touch", "-h", "-d", "2021-03-04 05:06:08", "{}", "+"});
  }

  // Names a file beside src_, not in it, so packing "." from src_ never picks up an archive a test
  // has just made.
  fs::path Path(const std::string& name) const { return dir_.path() / name; }

  testsupport::TempDir dir_;
  fs::path src_;
};

}  // namespace

TEST_F(ArchiveOpen, ListsEqualTheToolsListing) {
  const std::string d = dir_.str();
  RunOk({"7z", "a", "-bd", Path("x.7z").string(), "a", "empty", "top.txt", "name with blanks \xc3\xa9.txt"}, src_.string());
  RunOk({"7z", "a", "-bd", "-tzip", Path("x.zip").string(), "."}, src_.string());
  RunOk({"zip", "-qr", Path("folders.zip").string(), "."}, src_.string());
  RunOk({"zip", "-qrD", Path("nofolders.zip").string(), "."}, src_.string());
  RunOk({"tar", "cf", Path("x.tar").string(), "."}, src_.string());
  RunOk({"tar", "czf", Path("x.tgz").string(), "."}, src_.string());
  RunOk({"tar", "cjf", Path("x.tar.bz2").string(), "."}, src_.string());
  // Compresses the existing x.tar itself. The .tgz and .tar.bz2 come from separate tar runs over
  // the same unchanged tree, so all three can be compared with x.tar's listing.
  RunOk({"7z", "a", "-bd", "-txz", Path("x.tar.xz").string(), Path("x.tar").string()});

  struct Case {
    std::string file;
    std::string outer;
    std::string inner;   // "<none>" when no inner archive
    std::string oracle;  // the archive whose `7z l -slt` the active handler must equal
  };
  // Compressed tars name x.tar as oracle because the active handler is the inner tar. For x.tgz
  // the outer format is gzip, the inner is tar, and the list must hold the tar's members, not the
  // single item of the gzip layer.
  const Case cases[] = {
      {"x.7z", "7z", "<none>", "x.7z"},
      {"x.zip", "zip", "<none>", "x.zip"},
      {"folders.zip", "zip", "<none>", "folders.zip"},
      {"nofolders.zip", "zip", "<none>", "nofolders.zip"},
      {"x.tar", "tar", "<none>", "x.tar"},
      {"x.tgz", "gzip", "tar", "x.tar"},
      {"x.tar.bz2", "bzip2", "tar", "x.tar"},
      {"x.tar.xz", "xz", "tar", "x.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto opened = Open(Path(c.file));
    ASSERT_EQ(opened->hr, S_OK);
    EXPECT_EQ(opened->link.isOpen, 1);
    EXPECT_EQ(FormatName(opened->link.outerFormat), c.outer);
    EXPECT_EQ(FormatName(opened->link.innerFormat), c.inner);
    std::map<std::string, Item> expected = SevenZipItems(Path(c.oracle).string());
    // Without this check, two empty lists would compare equal and the case would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ListLink(opened->link), expected);
    // Closing has to reset the link as well as succeed: isOpen goes back to 0 and the outer
    // handler is let go.
    EXPECT_EQ(CloseArchiveLink(opened->link), S_OK);
    EXPECT_EQ(opened->link.isOpen, 0);
    EXPECT_FALSE(opened->link.outer);
  }
  (void)d;
}

TEST_F(ArchiveOpen, InnerNamesAndDefaultNames) {
  RunOk({"tar", "cf", Path("x.tar").string(), "top.txt"}, src_.string());
  // Piped through gzip: no stored name, so the inner name comes from the outer default name.
  RunOk({"sh", "-c", "gzip -n -c \"$0\" > \"$1\"", Path("x.tar").string(), Path("pack.tgz").string()});
  auto opened = Open(Path("pack.tgz"));
  ASSERT_EQ(opened->hr, S_OK);
  // The default name is derived from the archive's own file name: gzip maps "pack.tgz" to
  // "pack.tar", and that name then describes the inner archive.
  EXPECT_EQ(opened->link.outerDefaultName, u"pack.tar");
  EXPECT_EQ(FormatName(opened->link.innerFormat), "tar");

  const ArchiveFormat& gzip = g_archiveCodecs->formats[static_cast<size_t>(g_archiveFormatSlots[ARCHIVE_SLOT_GZIP])];
  // Two kinds of extension: .tgz is replaced by .tar, while .gz is simply dropped.
  EXPECT_EQ(MakeFormatDefaultName(gzip, u"data.tgz"), u"data.tar");
  EXPECT_EQ(MakeFormatDefaultName(gzip, u"notes.gz"), u"notes");
  // The last extension goes only if it is made up of digits: "x.7z.001" loses ".001", but "7z" and
  // "12a" contain letters, "x." has nothing after the dot and "007" has no dot at all. The first
  // entry spells out std::pair so that the element type can be deduced for the bare braces after
  // it.
  for (auto [in, out] : {std::pair{u"x.7z.001", u"x.7z"}, {u"x.7z", u"x.7z"}, {u"x.", u"x."}, {u"x.12a", u"x.12a"},
                         {u"007", u"007"}}) {
    EXPECT_EQ(StripNumericExtension(in), out) << U8(in);
  }
}

TEST_F(ArchiveOpen, SingleFileCompressionOfNonArchiveStaysAlone) {
  testsupport::WriteFileBytes(Path("notes.txt"), "just text, not an archive\n");
  RunOk({"gzip", "-k", Path("notes.txt").string()});
  auto opened = Open(Path("notes.txt.gz"));
  ASSERT_EQ(opened->hr, S_OK);
  EXPECT_EQ(FormatName(opened->link.outerFormat), "gzip");
  // Text inside gzip is no archive, and that must not fail the whole open: the gzip handler stays
  // the active one and lists its single item.
  EXPECT_FALSE(opened->link.inner);
  EXPECT_EQ(ListLink(opened->link).count("notes.txt"), 1u);
}

TEST_F(ArchiveOpen, FirstItemOfAMultiItemArchiveIsNotOpenedAsItsContent) {
  // A tar whose first member is a zip: the tar's items are the archive, not the zip's.
  RunOk({"7z", "a", "-bd", "-tzip", Path("inner.zip").string(), "top.txt"}, src_.string());
  // inner.zip is named first so that it becomes the tar's first member, the place where a lone
  // compressed item would sit in a gzip or xz file.
  RunOk({"tar", "cf", Path("outer.tar").string(), "inner.zip", "src"}, dir_.str());
  auto opened = Open(Path("outer.tar"));
  ASSERT_EQ(opened->hr, S_OK);
  EXPECT_EQ(FormatName(opened->link.outerFormat), "tar");
  EXPECT_FALSE(opened->link.inner);
  EXPECT_EQ(ListLink(opened->link), SevenZipItems(Path("outer.tar").string()));
}

TEST_F(ArchiveOpen, SignaturesDecideWhenTheExtensionDoesNot) {
  RunOk({"7z", "a", "-bd", "-t7z", Path("real7z.zip").string(), "top.txt"}, src_.string());  // 7z data named .zip
  RunOk({"7z", "a", "-bd", "-tzip", Path("noextension").string(), "top.txt"}, src_.string());
  // 7z appends .zip to an archive name that has no extension, so the file is renamed back to the
  // bare name.
  fs::rename(Path("noextension.zip"), Path("noextension"));
  // The extension points to zip but the data is 7z, so a refusal by the extension's format must
  // not end the search.
  auto misnamed = Open(Path("real7z.zip"));
  ASSERT_EQ(misnamed->hr, S_OK);
  EXPECT_EQ(FormatName(misnamed->link.outerFormat), "7z");
  auto bare = Open(Path("noextension"));
  ASSERT_EQ(bare->hr, S_OK);
  EXPECT_EQ(FormatName(bare->link.outerFormat), "zip");

  // An empty zip is only its end record, the second signature of zip's list.
  const std::string emptyZip("PK\x05\x06" + std::string(18, '\0'));
  // Four signature bytes and 18 zeros make 22 bytes, the length of an end record with no entries
  // and no comment. Such a file has no items but still opens with S_OK.
  testsupport::WriteFileBytes(Path("emptyzip"), emptyZip);
  auto empty = Open(Path("emptyzip"));
  ASSERT_EQ(empty->hr, S_OK);
  EXPECT_EQ(FormatName(empty->link.outerFormat), "zip");
}

TEST_F(ArchiveOpen, CandidateOrder) {
  const CArchiveCodecs& codecs = *g_archiveCodecs;
  const int32_t zip = g_archiveFormatSlots[ARCHIVE_SLOT_ZIP];
  const int32_t iso = FindArchiveFormatByName(codecs, u"iso");
  const int32_t udf = FindArchiveFormatByName(codecs, u"udf");
  const int32_t tar = FindArchiveFormatByName(codecs, u"tar");
  ASSERT_GE(iso, 0);
  ASSERT_GE(udf, 0);

  const std::vector<uint8_t> eocd{'P', 'K', 5, 6, 0, 0, 0, 0};
  EXPECT_EQ(OrderArchiveCandidates(codecs, u"", eocd).front(), zip);
  // A head that ends inside a signature does not match it.
  EXPECT_NE(OrderArchiveCandidates(codecs, u"", std::vector<uint8_t>{'P', 'K', 3}).front(), zip);
  EXPECT_EQ(OrderArchiveCandidates(codecs, u"", std::vector<uint8_t>{'P', 'K', 3, 4}).front(), zip);
  // No bytes and no extension: nothing to try.
  EXPECT_TRUE(OrderArchiveCandidates(codecs, u"", {}).empty());

  // Extension matches come first, in registry order; then the signature order applies
  // because two formats claim "img"... and "iso" is claimed by Iso and Udf.
  int matches = 0;
  const std::vector<uint8_t> nothing(64, 0xEE);
  // The upper-case "ISO" must still give two matches, so extensions are compared without regard to
  // case.
  std::vector<int32_t> order = OrderArchiveCandidates(codecs, u"ISO", nothing, &matches);
  EXPECT_EQ(matches, 2);
  // Formats the library opens only by extension (Base64: any text would do) are left out.
  const auto byExtensionOnly = std::count_if(codecs.formats.begin(), codecs.formats.end(),
                                             [](const ArchiveFormat& f) { return f.byExtensionOnly; });
  const int32_t base64 = FindArchiveFormatByName(codecs, u"Base64");
  // Has to hold before the index is cast: a negative value would become a huge size_t and read far
  // outside formats.
  ASSERT_GE(base64, 0);
  EXPECT_TRUE(codecs.formats[static_cast<size_t>(base64)].byExtensionOnly);
  // Formats that match neither extension nor content still follow as later candidates, so the list
  // is as long as the registry less the extension-only formats.
  EXPECT_EQ(order.size(), codecs.formats.size() - static_cast<size_t>(byExtensionOnly));
  EXPECT_EQ(std::count(order.begin(), order.end(), base64), 0);
  // With its own extension given, the extension-only format is a candidate again and even comes
  // first.
  EXPECT_EQ(OrderArchiveCandidates(codecs, u"b64", nothing).front(), base64);
  // iso directly followed by udf is swapped, so udf is tried first.
  EXPECT_EQ(order[0], udf);
  EXPECT_EQ(order[1], iso);

  // "CD001" found before udf's descriptor: iso then udf by signature, swapped to udf first.
  std::vector<uint8_t> head(0x9000, 0);
  // The literals are split because a hex escape takes in every hex digit after it: "\x02CD001"
  // would swallow the C, the D and the digits, and "\x00BEA01" the letters B, E and A. The lengths
  // 6 and 7 count the leading byte, and the copies end well inside the 0x9000-byte head.
  std::memcpy(&head[0x10], "\x02" "CD001", 6);
  std::memcpy(&head[0x8800], "\x00" "BEA01\x01", 7);
  order = OrderArchiveCandidates(codecs, u"", head);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], udf);
  EXPECT_EQ(order[1], iso);

  // Exactly one extension match: no reordering by content.
  order = OrderArchiveCandidates(codecs, u"tar", eocd, &matches);
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(order.front(), tar);
}

TEST_F(ArchiveOpen, FirstRarVolumeHeader) {
  std::vector<uint8_t> head{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x01, 0x00, 0x0D, 0, 0, 0};
  EXPECT_TRUE(IsFirstRarVolume(head));
  head[10] = 0x00;  // not a volume
  EXPECT_FALSE(IsFirstRarVolume(head));
  // Each byte is put back before the next is changed, so every false answer has just one cause.
  head[10] = 0x01;
  head[9] = 0x74;  // not a main header
  EXPECT_FALSE(IsFirstRarVolume(head));
  head[9] = 0x73;
  // The remaining bytes are those of the accepted header, so only the length, 15 instead of 16,
  // can explain the refusal.
  head.resize(15);  // too short
  EXPECT_FALSE(IsFirstRarVolume(head));
}

TEST_F(ArchiveOpen, VolumesAreFoundBesideTheFirst) {
  // -mx=0 stores the data uncompressed, which keeps the archive large enough to fill more than two
  // volumes.
  RunOk({"7z", "a", "-bd", "-v100k", "-mx=0", Path("vol.7z").string(), "."}, src_.string());
  ASSERT_TRUE(fs::exists(Path("vol.7z.003")));
  auto opened = Open(Path("vol.7z.001"));
  ASSERT_EQ(opened->hr, S_OK);
  // Two layers: Split joins the volumes into one stream, and the 7z archive is opened from that
  // stream as the inner one.
  EXPECT_EQ(FormatName(opened->link.outerFormat), "Split");
  EXPECT_EQ(FormatName(opened->link.innerFormat), "7z");
  EXPECT_EQ(ListLink(opened->link), SevenZipItems(Path("vol.7z.001").string()));
  const std::vector<std::u16string>& volumes = opened->callback->volumeNames();
  EXPECT_NE(std::find(volumes.begin(), volumes.end(), u"vol.7z.002"), volumes.end());
}

TEST_F(ArchiveOpen, EncryptedHeadersNeedThePassword) {
  // -mhe=on encrypts the item list too, so the password is needed to open the archive and not just
  // to extract from it.
  RunOk({"7z", "a", "-bd", "-pSECRET", "-mhe=on", Path("enc.7z").string(), "."}, src_.string());

  auto refused = Open(Path("enc.7z"));
  EXPECT_NE(refused->hr, S_OK);
  EXPECT_EQ(refused->link.isOpen, 0);
  EXPECT_TRUE(refused->callback->passwordAsked());
  EXPECT_FALSE(refused->callback->passwordGiven());

  auto wrong = Open(Path("enc.7z"), u"wrong");
  EXPECT_NE(wrong->hr, S_OK);
  // passwordGiven says that an answer was supplied, not that it was right. Together with a failed
  // open it tells a wrong password from a refused one.
  EXPECT_TRUE(wrong->callback->passwordGiven());

  auto right = Open(Path("enc.7z"), u"SECRET");
  ASSERT_EQ(right->hr, S_OK);
  EXPECT_EQ(ListLink(right->link), SevenZipItems(Path("enc.7z").string(), "SECRET"));
  IInArchive* handler = GetActiveArchive(right->link);
  uint32_t count = 0;
  ASSERT_EQ(handler->GetNumberOfItems(&count), S_OK);
  int encryptedFiles = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Folders and items without packed data, such as the empty top.txt, have nothing to encrypt
    // and are passed over. That is why the test asks for more than zero encrypted files and not
    // for an exact number.
    if (!GetArchiveItemIsDir(handler, i) && GetArchiveItemPackSize(handler, i) > 0) {
      encryptedFiles += GetArchiveItemIsEncrypted(handler, i) ? 1 : 0;
    }
  }
  EXPECT_GT(encryptedFiles, 0);
}

TEST_F(ArchiveOpen, HostileFilesFailCleanly) {
  RunOk({"7z", "a", "-bd", Path("whole.7z").string(), "."}, src_.string());
  RunOk({"tar", "czf", Path("whole.tgz").string(), "."}, src_.string());
  const std::string whole7z = testsupport::ReadFileBytes(Path("whole.7z"));
  const std::string wholeTgz = testsupport::ReadFileBytes(Path("whole.tgz"));
  testsupport::WriteFileBytes(Path("cut.7z"), whole7z.substr(0, whole7z.size() / 2));
  // A 7z file starts with a 32-byte header that points to the item list near the end. Forty bytes
  // keep that header whole but lose what it points to, and so does the half file above.
  testsupport::WriteFileBytes(Path("header-only.7z"), whole7z.substr(0, 40));
  testsupport::WriteFileBytes(Path("garbage"), testsupport::MakeFileContents("garbage", 5000));
  testsupport::WriteFileBytes(Path("empty"), "");
  testsupport::WriteFileBytes(Path("cut.tgz"), wholeTgz.substr(0, wholeTgz.size() / 3));

  for (const char* name : {"cut.7z", "header-only.7z", "garbage", "empty"}) {
    auto opened = Open(Path(name));
    EXPECT_NE(opened->hr, S_OK) << name;
    EXPECT_EQ(opened->link.isOpen, 0) << name;
    EXPECT_FALSE(opened->link.outer) << name;
  }
  // S_FALSE means that no format recognised the file. It counts as a success code for the
  // SUCCEEDED macro, so callers have to compare the result with S_OK.
  EXPECT_EQ(Open(Path("empty"))->hr, S_FALSE);
  EXPECT_EQ(Open(Path("garbage"))->hr, S_FALSE);
  // A cut gzip stream still names its item, but no whole inner archive can come out of it.
  auto cut = Open(Path("cut.tgz"));
  // Both outcomes are accepted for the outer gzip layer; what must not happen is a success that
  // shows an inner tar.
  if (cut->hr == S_OK) {
    EXPECT_FALSE(cut->link.inner);
  }

  // A path that cannot be opened reports the system error as an HRESULT.
  auto missing = Open(Path("missing.zip"));
  EXPECT_EQ(missing->hr, HResultFromErrno(ENOENT));
}

TEST_F(ArchiveOpen, OpenCallbackDescribesTheArchiveAndItsVolumes) {
  testsupport::WriteFileBytes(Path("x.7z.001"), std::string(1000, 'a'));
  testsupport::WriteFileBytes(Path("x.7z.002"), std::string(500, 'b'));
  // This file really exists, so refusing "../outside.002" further down shows that the name is
  // rejected, not that the file is missing.
  testsupport::WriteFileBytes(dir_.path().parent_path() / "outside.002", "c");
  ComPtr<CArchiveOpenCallback> callback = MakeArchiveOpenCallback(U16(Path("x.7z.001").string()));
  // Reads a property as text, so one helper covers every type: a number gives its digits, false
  // gives "-", and a property left unanswered gives an empty string.
  auto property = [&](PROPID id) {
    PropertyValue value;
    EXPECT_EQ(callback->GetProperty(id, value.put()), S_OK);
    std::u16string text;
    EXPECT_TRUE(PropertyToText(value.get(), text));
    return U8(text);
  };
  EXPECT_EQ(property(kpidName), "x.7z.001");
  EXPECT_EQ(property(kpidSize), "1000");
  EXPECT_EQ(property(kpidIsDir), "-");
  EXPECT_EQ(property(kpidPath), "");  // not answered

  ComPtr<IInStream> volume;
  const std::u32string second = U"x.7z.002";
  ASSERT_EQ(callback->GetStream(second.c_str(), volume.put()), S_OK);
  ASSERT_TRUE(volume);
  // Handing out a volume also changes what the callback describes: name and size now belong to the
  // second volume, no longer to the first.
  EXPECT_EQ(property(kpidName), "x.7z.002");
  EXPECT_EQ(property(kpidSize), "500");
  char byte = 0;
  uint32_t got = 0;
  EXPECT_EQ(volume->Read(&byte, 1, &got), S_OK);
  EXPECT_EQ(byte, 'b');
  // Missing volumes, folders and names that leave the archive's folder are no volumes.
  for (const std::u32string name : {U"x.7z.003", U"", U"..", U"../outside.002", U"sub/x.7z.002"}) {
    ComPtr<IInStream> none;
    EXPECT_EQ(callback->GetStream(name.c_str(), none.put()), S_FALSE);
    EXPECT_FALSE(none);
  }
  fs::create_directories(Path("x.7z.004"));
  ComPtr<IInStream> folder;
  EXPECT_EQ(callback->GetStream(U"x.7z.004", folder.put()), S_FALSE);

  // In sub-archive mode only the name is answered, and no volume is handed out.
  const std::u32string inner = U"inner.tar";
  EXPECT_EQ(callback->SetSubArchiveName(inner.c_str()), S_OK);
  EXPECT_EQ(property(kpidName), "inner.tar");
  EXPECT_EQ(property(kpidSize), "");
  ComPtr<IInStream> none;
  // The same name was handed out earlier in this test, so the refusal comes from sub-archive mode
  // alone.
  EXPECT_EQ(callback->GetStream(second.c_str(), none.put()), S_FALSE);

  // Without a password source the question is refused with E_ABORT.
  BSTR password = nullptr;
  EXPECT_EQ(callback->CryptoGetTextPassword(&password), E_ABORT);
  EXPECT_EQ(password, nullptr);
  // The question is recorded even when it is refused, so a caller can tell that a password was the
  // obstacle.
  EXPECT_TRUE(callback->passwordAsked());
  // The file lies outside dir_, so it needs its own removal.
  fs::remove(dir_.path().parent_path() / "outside.002");
}

TEST_F(ArchiveOpen, FirstRarVolumeNamedLikeASplitFileOpensAsRar) {
  RunOk({"python3", std::string(VB_TEST_SOURCE_DIR) + "/containers/make_rar.py", "rar4-volume", Path("set.001").string()});
  auto opened = Open(Path("set.001"));
  ASSERT_EQ(opened->hr, S_OK);
  // A .001 name made Split the outer format for vol.7z.001. Here the Rar header in the data has to
  // win over the name.
  EXPECT_EQ(FormatName(opened->link.outerFormat), "Rar");
  EXPECT_EQ(ListLink(opened->link), SevenZipItems(Path("set.001").string()));
}

TEST_F(ArchiveOpen, CorruptedArchivesNeverCrashTheListing) {
  RunOk({"7z", "a", "-bd", Path("c.7z").string(), "."}, src_.string());
  RunOk({"7z", "a", "-bd", "-tzip", Path("c.zip").string(), "."}, src_.string());
  RunOk({"tar", "czf", Path("c.tgz").string(), "."}, src_.string());
  for (const char* name : {"c.7z", "c.zip", "c.tgz"}) {
    const std::string bytes = testsupport::ReadFileBytes(Path(name));
    // The fixed start value makes every run damage the same bytes, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 25; ++round) {
      // Each round starts from the intact bytes, so damage never adds up over the rounds.
      std::string damaged = bytes;
      for (int k = 0; k < 4; ++k) {
        // A linear congruential generator that relies on unsigned wraparound. Its low bits repeat
        // quickly, so the lines below use the value shifted right.
        seed = seed * 1103515245u + 12345u;
        // Damage near the start (headers) and near the end (central directory, 7z header).
        const size_t span = std::min<size_t>(damaged.size(), 400);
        // Even k hits the front, odd k the back. In a 1000-byte file the span is 400, and a
        // remainder of 37 gives offset 37 or 1000 - 1 - 37 = 962. The span never exceeds the size,
        // so the subtraction can't wrap.
        const size_t at = (k % 2 == 0) ? (seed >> 8) % span : damaged.size() - 1 - (seed >> 8) % span;
        // The mask runs from 1 to 255 and is never 0, so each step really changes the byte it
        // hits.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + (seed >> 24) % 255));
      }
      const std::string damagedName = std::string("damaged-") + name;
      testsupport::WriteFileBytes(Path(damagedName), damaged);
      auto opened = Open(Path(damagedName));
      if (opened->hr == S_OK) {
        // The checks inside ListLink still count: a damaged archive that opens must answer S_OK
        // for its item count, paths, sizes and times.
        ListLink(opened->link);  // whatever opens lists without a crash
      } else {
        EXPECT_EQ(opened->link.isOpen, 0);
      }
    }
  }
}

TEST_F(ArchiveOpen, EncryptedVolumeSetFailsWithoutThePassword) {
  RunOk({"7z", "a", "-bd", "-pSECRET", "-mhe=on", "-v100k", "-mx=0", Path("encvol.7z").string(), "."}, src_.string());
  // Refused or wrong: the open fails instead of showing the raw volume set as one item.
  auto refused = Open(Path("encvol.7z.001"));
  // E_ABORT is what the callback returns for a refused password, and it has to come through from
  // the inner 7z although the outer Split layer needs no password.
  EXPECT_EQ(refused->hr, E_ABORT);
  EXPECT_EQ(refused->link.isOpen, 0);
  auto wrong = Open(Path("encvol.7z.001"), u"wrong");
  EXPECT_NE(wrong->hr, S_OK);
  EXPECT_TRUE(wrong->callback->passwordGiven());
  auto right = Open(Path("encvol.7z.001"), u"SECRET");
  ASSERT_EQ(right->hr, S_OK);
  EXPECT_EQ(FormatName(right->link.innerFormat), "7z");
  EXPECT_EQ(ListLink(right->link), SevenZipItems(Path("encvol.7z.001").string(), "SECRET"));
}
