// The archive library's registry and the bridge's value types, checked against the library
// itself and against `7z i`, `date -u` and python3.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include "archive_fixture_tools.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/library_loader.h"
#include "core/settings.h"
#include "platform/utf.h"
#include "support/scoped_env.h"
#include "support/tools.h"

using namespace sevenzip;
using archivefixture::U16;
using archivefixture::U8;
using testsupport::RunTool;
namespace fs = std::filesystem;

namespace {

// The "Codecs:" or "Formats:" section of `7z i`.
std::vector<std::string> SevenZipInfoSection(const std::string& title) {
  const auto result = RunTool({"7z", "i"});
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // The title has to be the whole line, and the section ends at the next empty line. A title
    // that is not found gives an empty list, not an error.
    if (line == title) {
      inside = true;
      continue;
    }
    if (inside && line.empty()) break;
    if (inside) lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(ArchiveLoader, RegistryListsTheLibrarysFormatsAndSlots) {
  REQUIRE_7Z_LIBRARY();
  const CArchiveCodecs& codecs = *g_archiveCodecs;
  ASSERT_EQ(codecs.libraries.size(), 1u);

  // Every format name of `7z i` is in the registry (the tool prints the same library's list).
  std::set<std::string> ours;
  for (const ArchiveFormat& format : codecs.formats) ours.insert(U8(format.name));
  const std::vector<std::string> formats = SevenZipInfoSection("Formats:");
  ASSERT_FALSE(formats.empty());
  int found = 0;
  int listed = 0;
  for (const std::string& line : formats) {
    if (line.find(" Hash ") != std::string::npos) continue;  // the program's own, not the library's
    ++listed;
    std::istringstream words(line);
    std::string word;
    // A line holds flags, the name and extensions in columns, so its words are tried one by one,
    // and the line counts as found when one of them is a name in the registry.
    bool hit = false;
    while (words >> word) hit = hit || ours.count(word) != 0;
    found += hit ? 1 : 0;
  }
  // Every line the tool prints was matched. Together with the equal counts on the next line this
  // also rules out formats in the registry that the tool does not list.
  EXPECT_EQ(found, listed);
  EXPECT_EQ(static_cast<size_t>(listed), codecs.formats.size());

  auto slotName = [&](int slot) {
    const int32_t index = g_archiveFormatSlots[static_cast<size_t>(slot)];
    return index < 0 ? std::string("<none>") : U8(codecs.formats[static_cast<size_t>(index)].name);
  };
  EXPECT_EQ(slotName(ARCHIVE_SLOT_ZIP), "zip");
  EXPECT_EQ(slotName(ARCHIVE_SLOT_7Z), "7z");
  EXPECT_EQ(slotName(ARCHIVE_SLOT_GZIP), "gzip");
  EXPECT_EQ(slotName(ARCHIVE_SLOT_BZIP), "bzip2");
  // Only a part of the name is compared, so both Rar and Rar5 would do for this slot.
  EXPECT_NE(slotName(ARCHIVE_SLOT_RAR).find("Rar"), std::string::npos);
  for (int slot : {ARCHIVE_SLOT_ZIP, ARCHIVE_SLOT_7Z}) {
    EXPECT_TRUE(codecs.formats[static_cast<size_t>(g_archiveFormatSlots[static_cast<size_t>(slot)])].updateSupported);
  }

  // Signature lists are read: zip has its end-of-archive record among its signatures, udf two.
  const ArchiveFormat& zip = codecs.formats[static_cast<size_t>(g_archiveFormatSlots[ARCHIVE_SLOT_ZIP])];
  EXPECT_NE(std::find(zip.signatures.begin(), zip.signatures.end(), std::vector<uint8_t>{'P', 'K', 5, 6}),
            zip.signatures.end());
  const int32_t udf = FindArchiveFormatByName(codecs, u"UDF");
  // The result is used as an index below, so it is checked first: a name that is not found gives
  // -1.
  ASSERT_GE(udf, 0);
  EXPECT_GE(codecs.formats[static_cast<size_t>(udf)].signatures.size(), 2u);
  EXPECT_EQ(FindArchiveFormatByName(codecs, u"no such format"), -1);
}

TEST(ArchiveLoader, CodecsInfoForwardsToTheLibraryAndChecksIndexes) {
  REQUIRE_7Z_LIBRARY();
  CArchiveCodecs& codecs = *g_archiveCodecs;
  uint32_t count = 0;
  ASSERT_EQ(codecs.GetNumMethods(&count), S_OK);
  ASSERT_EQ(count, codecs.methods.size());
  ASSERT_GT(count, 0u);

  // Names come from the library's GetMethodProperty; `7z i` lists the same methods.
  std::set<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    // A new value for each round; put() passes its address for the callee to fill.
    PropertyValue value;
    ASSERT_EQ(codecs.GetProperty(i, kMethodName, value.put()), S_OK);
    std::u16string text;
    ASSERT_TRUE(PropertyToText(value.get(), text));
    names.insert(U8(text));

    PropertyValue assigned;
    ASSERT_EQ(codecs.GetProperty(i, kMethodDecoderIsAssigned, assigned.put()), S_OK);
    EXPECT_EQ(assigned.type(), VT_BOOL);
    // Compared with 0 and not with 1, because a true VARIANT_BOOL is -1.
    EXPECT_EQ(assigned.get().boolVal != 0, codecs.methods[i].decoderAssigned);
  }
  for (const char* expected : {"LZMA", "LZMA2", "Deflate", "BZip2", "PPMD", "7zAES"}) {
    EXPECT_EQ(names.count(expected), 1u) << expected;
  }
  const std::vector<std::string> codecLines = SevenZipInfoSection("Codecs:");
  for (const std::string& name : names) {
    bool listed = false;
    // The blank in front lets a name match only at the start of a word, not in the middle of a
    // longer one.
    for (const std::string& line : codecLines) listed = listed || line.find(" " + name) != std::string::npos;
    EXPECT_TRUE(listed) << name;
  }

  // Indexes outside the list never reach the library.
  PropertyValue value;
  // The valid indexes are 0 to count - 1, so count is the first bad one. 0xFFFFFFFF is the largest
  // and would be -1 if it were taken as signed.
  EXPECT_EQ(codecs.GetProperty(count, kMethodName, value.put()), E_INVALIDARG);
  EXPECT_EQ(codecs.GetProperty(0xFFFFFFFFu, kMethodDecoderIsAssigned, value.put()), E_INVALIDARG);
  // Starts as a pointer that is not null, so that the null afterwards proves that the failed call
  // cleared it.
  void* coder = reinterpret_cast<void*>(1);
  EXPECT_EQ(codecs.CreateDecoder(count, &IID_IUnknown, &coder), E_INVALIDARG);
  EXPECT_EQ(coder, nullptr);
  void* handler = nullptr;
  // The format index is signed, so both ends are tried: one past the last format, and -1, the
  // value for a format that was not found.
  EXPECT_EQ(CreateArchiveHandler(codecs, static_cast<int32_t>(codecs.formats.size()), &handler, false), E_INVALIDARG);
  EXPECT_EQ(CreateArchiveHandler(codecs, -1, &handler, false), E_INVALIDARG);
}

TEST(ArchiveLoader, UnusableFilesAddNoLibrary) {
  REQUIRE_7Z_LIBRARY();
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path() / "fake.so", "not a library");
  // A registry of its own, so that the global one, which the other tests use, stays as it was
  // loaded.
  ComPtr<CArchiveCodecs> codecs(new CArchiveCodecs());
  // A text file, a folder, a missing file and a real library without CreateObject.
  for (const std::string& path : {(dir.path() / "fake.so").string(), dir.str(), (dir.path() / "none.so").string(),
                                  std::string("/lib/x86_64-linux-gnu/libz.so.1")}) {
    // S_OK does not mean that a library was added. An unusable file is passed over without an
    // error, and only the empty lists below show it.
    EXPECT_EQ(LoadArchiveDll(*codecs, U16(path)), S_OK) << path;
  }
  EXPECT_TRUE(codecs->libraries.empty());
  EXPECT_TRUE(codecs->formats.empty());
  EXPECT_TRUE(codecs->methods.empty());
}

TEST(ArchiveLoader, FormatSlotsAndExtensionPairs) {
  // The slots are global, so a copy is kept and put back after the loop. The loop uses only EXPECT
  // checks, which do not leave the test early, so the line that restores them is reached.
  const auto saved = g_archiveFormatSlots;
  struct Case {
    const char16_t* extensions;
    int slot;  // -1: none set
  };
  const Case cases[] = {
      {u"zip jar", ARCHIVE_SLOT_ZIP}, {u"tar", -1},         {u"7z", ARCHIVE_SLOT_7Z},
      {u"rar r00", ARCHIVE_SLOT_RAR}, {u"gz gzip tgz", ARCHIVE_SLOT_GZIP}, {u"bz2 bzip2", ARCHIVE_SLOT_BZIP},
  };
  for (const Case& c : cases) {
    g_archiveFormatSlots.fill(-1);
    UpdateFormatSlots(c.extensions, 0);  // format index 0 is a real format, not "unset"
    // All slots are looked at for each case, so a slot set by mistake is caught too. The tar case
    // expects every slot to stay at -1.
    for (int slot = 0; slot < ARCHIVE_SLOT_COUNT; ++slot) {
      EXPECT_EQ(g_archiveFormatSlots[static_cast<size_t>(slot)], slot == c.slot ? 0 : -1)
          << U8(c.extensions) << " slot " << slot;
    }
  }
  g_archiveFormatSlots = saved;

  ArchiveFormat format;
  // The two lists are paired by position, "*" stands for no added extension, and several blanks
  // count as one. So gz and gzip get an empty text and tgz gets .tar: data.tgz holds a tar.
  AddFormatExtensions(format, u"gz  gzip tgz", u"* * .tar");
  ASSERT_EQ(format.extensions.size(), 3u);
  EXPECT_EQ(format.extensions[0].extension, u"gz");
  EXPECT_EQ(format.extensions[0].addExtension, u"");
  EXPECT_EQ(format.extensions[1].addExtension, u"");
  EXPECT_EQ(format.extensions[2].extension, u"tgz");
  EXPECT_EQ(format.extensions[2].addExtension, u".tar");
}

TEST(ArchiveLoader, OurBinaryExportsNothingTheLibraryExports) {
  const auto ours = RunTool({"nm", "-D", "--defined-only", "/proc/self/exe"});
  const auto theirs = RunTool({"nm", "-D", "--defined-only", "/usr/lib/p7zip/7z.so"});
  ASSERT_EQ(theirs.exitCode, 0);
  auto names = [](const std::string& listing) {
    std::set<std::string> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      // nm prints the address, a type letter and the name, so the symbol is what follows the last
      // blank.
      const size_t space = line.rfind(' ');
      if (space != std::string::npos) out.insert(line.substr(space + 1));
    }
    return out;
  };
  const std::set<std::string> library = names(theirs.output);
  // Guards the loop below: with an empty or misread list of the library's symbols, every
  // comparison in it would pass.
  ASSERT_GT(library.count("SysAllocString"), 0u);
  for (const std::string& symbol : names(ours.output)) EXPECT_EQ(library.count(symbol), 0u) << symbol;
}

// ---------------------------------------------------------------------------------------------

TEST(ArchiveSupport, SystemErrorsNeverLookLikeSuccess) {
  for (int e : {EPERM, ENOENT, EIO, ENOSPC, EACCES, EFBIG}) {
    const HRESULT hr = HResultFromErrno(e);
    EXPECT_LT(hr, 0) << e;
    // ENOENT, which is 2, becomes 0x88000002. The top bit makes the value negative, so it reads as
    // a failure, and the low 16 bits keep the errno.
    EXPECT_EQ(static_cast<uint32_t>(hr) & 0xFFFF0000u, 0x88000000u) << e;
    EXPECT_EQ(static_cast<uint32_t>(hr) & 0xFFFFu, static_cast<uint32_t>(e));
  }
  // Running out of memory has an HRESULT of its own and does not follow the pattern above.
  EXPECT_EQ(HResultFromErrno(ENOMEM), E_OUTOFMEMORY);
  // An errno of 0 can be left when a call failed without setting it; it must still give a failure,
  // not S_OK.
  EXPECT_EQ(HResultFromErrno(0), E_FAIL);
}

TEST(ArchiveSupport, DefaultItemNames) {
  struct Case {
    const char16_t* file;
    const char16_t* ext;
    const char16_t* add;
    const char16_t* expected;
  };
  // The archive's extension is replaced by the added one, without regard to case: DATA.TGZ gives
  // DATA.tar. Another extension is dropped, so archive.bin gives archive. With no extension the
  // added one is appended, so pack gives pack.tar. A name that would stay the same gets "~", as
  // notes does; the leading dot of .profile starts no extension. Dots and blanks at the end are
  // removed.
  const Case cases[] = {
      {u"data.tgz", u"tgz", u".tar", u"data.tar"},
      {u"DATA.TGZ", u"tgz", u".tar", u"DATA.tar"},
      {u"x.tar.gz", u"gz", u"", u"x.tar"},
      {u"notes", u"", u"", u"notes~"},
      {u".profile", u"", u"", u".profile~"},
      {u"archive.bin", u"gz", u"", u"archive"},
      {u"pack", u"gz", u".tar", u"pack.tar"},
      {u"gz", u"gz", u"", u"gz~"},
      {u"trailing. \t", u"", u"", u"trailing"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(MakeDefaultItemName(c.file, c.ext, c.add)), U8(c.expected)) << U8(c.file);
}

TEST(ArchiveSupport, PropertyTextsAndDates) {
  // Text values are made with the library's own string functions, so the library has to be loaded
  // first.
  REQUIRE_7Z_LIBRARY();
  std::u16string text;
  PropertyValue value;
  value.SetBool(false);
  ASSERT_TRUE(PropertyToText(value.get(), text));
  EXPECT_EQ(text, u"-");
  value.SetBool(true);
  ASSERT_TRUE(PropertyToText(value.get(), text));
  EXPECT_EQ(text, u"+");
  // The largest 64-bit value: read as signed it would come out as -1.
  value.SetU64(18446744073709551615ull);
  ASSERT_TRUE(PropertyToText(value.get(), text));
  EXPECT_EQ(text, u"18446744073709551615");
  value.SetI32(-42);
  ASSERT_TRUE(PropertyToText(value.get(), text));
  EXPECT_EQ(text, u"-42");
  value.SetText(u"caf\u00e9 \U0001F600");
  ASSERT_EQ(value.type(), VT_BSTR);
  ASSERT_TRUE(PropertyToText(value.get(), text));
  EXPECT_EQ(text, u"caf\u00e9 \U0001F600");
  // The library's own form: one UTF-16 unit in each 32-bit character, a pair for U+1F600.
  EXPECT_EQ(g_archiveRuntime.sysStringLen(value.get().bstrVal), 7u);

  // Dates against `date -u`.
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1614834368}, int64_t{4102444799}}) {
    // File times count steps of 100 ns from the year 1601: seconds are multiplied by 10000000 and
    // the distance from 1601 to 1970 is added. For t = 0 the sum is exactly 116444736000000000.
    value.SetFileTime(static_cast<uint64_t>(t) * 10000000 + 116444736000000000ull);
    ASSERT_TRUE(PropertyToText(value.get(), text));
    const auto date = RunTool({"date", "-u", "-d", "@" + std::to_string(t), "+%Y-%m-%d %H:%M:%S"});
    EXPECT_EQ(U8(text) + "\n", date.output);
  }
  // The two flags add the time of day and then its seconds. With both off only the date is left.
  // In the next case 600000000 steps are 60 seconds, which gives 00:01.
  ASSERT_TRUE(FileTimeToText(116444736000000000ull, false, false, text));
  EXPECT_EQ(text, u"1970-01-01");
  ASSERT_TRUE(FileTimeToText(116444736000000000ull + 600000000, true, false, text));
  EXPECT_EQ(text, u"1970-01-01 00:01");
  // A time too far in the future gives false and no text.
  EXPECT_FALSE(FileTimeToText(~uint64_t{0}, true, true, text));

  PROPVARIANT other{};
  other.vt = 72;  // VT_CLSID: no text
  EXPECT_FALSE(PropertyToText(other, text));
}

TEST(ArchiveSupport, Utf32BoundaryConversion) {
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600z";
  const std::u32string wide = Utf16ToUtf32(text);
  EXPECT_EQ(wide, U"a\u00e9\u4e2d\U0001F600z");
  EXPECT_EQ(Utf32ToUtf16(wide), text);
  // Unpaired surrogates and values beyond Unicode become U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(Utf16ToUtf32(lone), U"x\uFFFDy");
  const char32_t bad[] = {0x110000, 0xDC00, U'k', 0};
  EXPECT_EQ(Utf32ToUtf16(bad), u"\uFFFD\uFFFDk");
  // The library holds a character beyond the BMP as a pair of units; text for it is made so.
  const char32_t pair[] = {U'a', 0xD83D, 0xDE00, 0xD840, 0xDC00, 0};
  EXPECT_EQ(Utf32ToUtf16(pair), u"a\U0001F600\U00020000");
  const char32_t expected[] = {U'a', 0xD83D, 0xDE00, U'x', 0xFFFD, 0};
  const char16_t mixed[] = {u'a', 0xD83D, 0xDE00, u'x', 0xDC00, 0};
  // Unlike Utf16ToUtf32 this keeps a valid pair as two separate elements, the form the library
  // uses. Only the unpaired 0xDC00 is replaced.
  EXPECT_EQ(Utf16ToLibraryText(mixed), expected);
}

TEST(ArchiveSupport, FileInformation) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path() / "f.bin", std::string(1234, 'x'));
  archivefixture::RunOk({"touch", "-d", "2021-03-04 05:06:08 UTC", (dir.path() / "f.bin").string()});
  const std::optional<FindFileInfo> file = FindFirstFileInfo(U16((dir.path() / "f.bin").string()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 1234u);
  EXPECT_FALSE(file->isDirectory());
  EXPECT_EQ(file->name, u"f.bin");
  // The time given to touch, as seconds since 1970, turned into steps of 100 ns since 1601.
  EXPECT_EQ(file->writeTime, uint64_t{1614834368} * 10000000 + 116444736000000000ull);
  const std::optional<FindFileInfo> folder = FindFirstFileInfo(U16(dir.str()));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory());
  EXPECT_FALSE(FindFirstFileInfo(U16((dir.path() / "missing").string())));
  // Both kinds of slash end a folder name, and a name without either is returned whole.
  EXPECT_EQ(ExtractFileName(u"a/b\\c.zip"), u"c.zip");
  EXPECT_EQ(ExtractFileName(u"plain"), u"plain");
}

TEST(ArchiveLoader, InstallFolderLibraryOnlyWhenTrusted) {
  // Comes before the setting is written, so that the setting goes into a private configuration and
  // not into the user's.
  testsupport::PrivateConfigDir config;
  testsupport::TempDir install;
  ASSERT_TRUE(RegSetString(u"Install_Dir", U16(install.str())));
  const std::u16string ours = U16((install.path() / "7z.so").string());
  fs::copy_file("/usr/lib/p7zip/7z.so", install.path() / "7z.so");

  // The mode is set explicitly, so the first check does not depend on the mode the copied file
  // came with.
  fs::permissions(install.path() / "7z.so", fs::perms(0644));
  std::vector<std::u16string> candidates = ArchiveLibraryCandidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), ours);  // the install folder comes first
  EXPECT_EQ(candidates.back(), u"/usr/lib/p7zip/7z.so");

  fs::permissions(install.path() / "7z.so", fs::perms(0666));  // writable by anyone: refused
  // The list is asked for again after each change, because the file is judged when the list is
  // made.
  candidates = ArchiveLibraryCandidates();
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), ours), 0);
  // The copy has to go first, as a link cannot be made under a name that is taken.
  fs::remove(install.path() / "7z.so");
  fs::create_symlink("/tmp", install.path() / "7z.so");  // not a regular file: refused
  candidates = ArchiveLibraryCandidates();
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), ours), 0);
}

// A virtual destructor in the base interface adds entries to the function table, so calls to the
// methods behind it would reach the wrong functions. GetModuleProp tells which kind a library was
// built with. The test builds small libraries that differ only in this answer and expects only the
// plain "no" to be accepted.
TEST(ArchiveLoader, LibraryWithVirtualDestructorIsRefused) {
  REQUIRE_7Z_LIBRARY();  // the real library's string functions stay the ones in use
  if (!testsupport::ToolAvailable("cc")) GTEST_SKIP() << "no C compiler to build the stand-in libraries";
  testsupport::TempDir dir;
  // Stand-ins exporting what a format library exports, with the interface-type answer varied.
  auto build = [&](const std::string& name, const std::string& moduleProp) {
    const fs::path source = dir.path() / (name + ".c");
    // PV copies the layout of PROPVARIANT: a 16-bit type, three reserved fields and a 64-bit
    // value. The properties of the one method are all left empty.
    testsupport::WriteFileBytes(source,
                                "#include <string.h>\n"
                                "typedef struct { unsigned short vt, r1, r2, r3; unsigned long long v; } PV;\n"
                                "int CreateObject(const void* c, const void* i, void** o) { *o = 0; return 1; }\n"
                                "int GetNumberOfMethods(unsigned* n) { *n = 1; return 0; }\n"
                                "int GetMethodProperty(unsigned i, unsigned p, PV* v) { memset(v, 0, sizeof *v); return 0; }\n"
                                "void* SysAllocString(const int* s) { return 0; }\n"
                                "void* SysAllocStringLen(const int* s, unsigned n) { return 0; }\n"
                                "void* SysAllocStringByteLen(const char* s, unsigned n) { return 0; }\n"
                                "void SysFreeString(void* s) {}\n"
                                "unsigned SysStringByteLen(void* s) { return 0; }\n"
                                "unsigned SysStringLen(void* s) { return 0; }\n"
                                "int VariantClear(PV* v) { v->vt = 0; return 0; }\n" +
                                    moduleProp);
    const fs::path library = dir.path() / (name + ".so");
    const auto result = RunTool({"cc", "-shared", "-fPIC", "-o", library.string(), source.string()});
    // Not an ASSERT, because that returns without a value and this lambda has to return the path.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return U16(library.string());
  };
  // Four answers: no such function, a 32-bit number 1 for a virtual destructor, the same type with
  // 0 for none, and a call that succeeds but leaves the value empty.
  const std::u16string missing = build("missing", "");
  const std::u16string virtualDtor = build(
      "virtual", "int GetModuleProp(unsigned id, PV* v) { memset(v, 0, sizeof *v); v->vt = 19; v->v = 1; return 0; }\n");
  const std::u16string plain = build(
      "plain", "int GetModuleProp(unsigned id, PV* v) { memset(v, 0, sizeof *v); v->vt = 19; v->v = 0; return 0; }\n");
  const std::u16string empty = build(
      "empty", "int GetModuleProp(unsigned id, PV* v) { memset(v, 0, sizeof *v); return 0; }\n");

  // Each stand-in offers one method (with no coders), so an accepted one stays as a library.
  for (const std::u16string& path : {missing, virtualDtor, empty}) {
    ComPtr<CArchiveCodecs> codecs(new CArchiveCodecs());
    // A refused library is passed over with S_OK, just like a file that is no library, so the
    // empty lists are what show the refusal.
    EXPECT_EQ(LoadArchiveDll(*codecs, path), S_OK) << U8(path);
    EXPECT_TRUE(codecs->libraries.empty()) << U8(path);
    EXPECT_TRUE(codecs->methods.empty()) << U8(path);
  }
  ComPtr<CArchiveCodecs> codecs(new CArchiveCodecs());
  EXPECT_EQ(LoadArchiveDll(*codecs, plain), S_OK);
  EXPECT_EQ(codecs->libraries.size(), 1u);
  ASSERT_EQ(codecs->methods.size(), 1u);
  EXPECT_FALSE(codecs->methods[0].decoderAssigned);
}
