// The desktop's form of the file associations (the XDG specifications): the desktop entry the
// desktop starts the program by, the MIME types the program declares for formats the system
// does not know, and the user's default applications in $XDG_CONFIG_HOME/mimeapps.list. The
// default an extension's type had before is kept in the settings ("MimeDefaults" key) and put
// back when the program gives the extension up. Extensions that share one type are taken and
// given back together.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings.h"
#include "operations/file_associations.h"
#include "operations/shell_integration.h"
#include "platform/dirs.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

// Both the file name written under applications/ and the value looked for in mimeapps.list, so the
// entry a type names and the entry on disk stay the same.
constexpr std::string_view kDesktopFile = "velmorabinder.desktop";
// Holds one value per MIME type, not per extension; the value's name is the lower-cased type.
constexpr std::u16string_view kDefaultsKey = u"Software\\Velmorabinder\\MimeDefaults";
constexpr std::u16string_view kNoPreviousDefault = u"-";

// The extension carries its dot and is lower case, because lookups lower-case the input and then
// compare whole strings. Two rows may name one type, as .lha and .lzh do; their association is
// then shared.
struct KnownType {
  std::u16string_view extension;
  std::u16string_view mimeType;
};

// Extensions the shared MIME database already gives a type; the rest get one of our own.
constexpr KnownType kSystemTypes[] = {
    {u".zip", u"application/zip"},
    {u".rar", u"application/vnd.rar"},
    {u".7z", u"application/x-7z-compressed"},
    {u".iso", u"application/x-cd-image"},
    {u".arj", u"application/x-arj"},
    {u".bz2", u"application/x-bzip"},
    {u".cab", u"application/vnd.ms-cab-compressed"},
    {u".cpio", u"application/x-cpio"},
    {u".deb", u"application/vnd.debian.binary-package"},
    {u".gz", u"application/gzip"},
    {u".lha", u"application/x-lha"},
    {u".lzh", u"application/x-lha"},
    {u".rpm", u"application/x-rpm"},
    {u".swm", u"application/x-ms-wim"},
    {u".tar", u"application/x-tar"},
    {u".taz", u"application/x-tarz"},
    {u".tbz", u"application/x-bzip-compressed-tar"},
    {u".tbz2", u"application/x-bzip-compressed-tar"},
    {u".tgz", u"application/x-compressed-tar"},
    {u".wim", u"application/x-ms-wim"},
    {u".z", u"application/x-compress"},
    {u".cue", u"application/x-cue"},
    {u".ksp", u"application/x-kspread"},
    {u".img", u"application/x-raw-disk-image"},
    {u".cdi", u"application/x-discjuggler-cd-image"},
    {u".dmg", u"application/x-apple-diskimage"},
};

// Builds our own type names and also recognises them later. Changing it would leave lines already
// written under the old names unfound in mimeapps.list.
constexpr std::u16string_view kOwnTypePrefix = u"application/x-velmorabinder-";

// Only A to Z change, by adding 32; other characters pass through whatever the locale, so keys
// made from the result stay stable.
std::u16string Lower(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return result;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

bool InTable(std::u16string_view extension) {
  return std::any_of(kAssociationExtensions.begin(), kAssociationExtensions.end(),
                     [&](std::u16string_view e) { return e == Lower(extension); });
}

// --- mimeapps.list --------------------------------------------------------------------------

// The file as lines, with the one change of setting (or, for an empty value, removing) `key`
// in the group [Default Applications], which is added when missing.
std::string WithDefault(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  bool inGroup = false;
  bool sawGroup = false;
  bool done = false;
  // Runs at each group header and once after the last line. If the group ends without the key, the
  // new line goes in at its end. Setting done also keeps a second [Default Applications] group
  // from receiving the key again.
  auto finishGroup = [&] {
    if (inGroup && !done && !value.empty()) out += key + "=" + value + "\n";
    if (inGroup) done = true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      finishGroup();
      inGroup = line == "[Default Applications]";
      sawGroup = sawGroup || inGroup;
    } else if (inGroup && line.starts_with(key + "=")) {
      // The first line with the key is replaced where it stands and later duplicates are dropped;
      // an empty value drops them all. The '=' in the match keeps application/x-bzip from hitting
      // the line of application/x-bzip-compressed-tar.
      if (!done && !value.empty()) out += key + "=" + value + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  finishGroup();
  // Removing a key from a file without the group adds nothing; setting one in an empty file gives
  // just the header and the key's line.
  if (!sawGroup && !value.empty()) out += "[Default Applications]\n" + key + "=" + value + "\n";
  return out;
}

// Finds the group by the same test as WithDefault, and the first match wins. The text after '='
// comes back unsplit, so a value naming several entries is kept and later restored as one string.
// An absent key and an empty value both give an empty result.
std::string DefaultIn(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') inGroup = line == "[Default Applications]";
    else if (inGroup && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

// A file that does not exist reads as empty text, which callers take as no defaults set or no
// package written yet.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the whole file beside it and renames it over the old one.
bool WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // The error is not looked at here: without the folder, opening the temporary file below fails
  // and reports it.
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  const std::string temporary = path + ".vbnew";
  {
    // The flush brings out write errors, such as a full disk, while the old file is still
    // untouched. The enclosing block closes the stream before the mode is set and the file
    // renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  // Sets the exact mode, since the umask has narrowed the one the stream created the file with.
  if (::chmod(temporary.c_str(), mode) != 0) return false;
  // The temporary lies in the same folder, so the rename stays on one file system and a reader
  // sees either the whole old text or the whole new one.
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

// Works byte by byte on UTF-8, as no byte of a multi-byte character equals one of these ASCII
// signs. Apostrophes stay as they are, so attributes built from the result must use double quotes.
std::string XmlEscaped(std::u16string_view text) {
  std::string out;
  for (char c : Utf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps no association state in memory: each query or change reads mimeapps.list afresh, so
// changes made by other programs are seen.
class XdgAssociations final : public AssociationBackend {
 public:
  XdgAssociations(std::u16string installDir, XdgFolders folders) : installDir_(std::move(installDir)), folders_(std::move(folders)) {}

  bool IsFileTypeRegistered(std::u16string_view extension) override {
    return DefaultIn(ReadText(MimeAppsPath()), Utf8(MimeTypeOfExtension(extension))) == kDesktopFile;
  }

  // Works on the extension's type, so giving up .tbz gives up .tbz2 too. An extension outside the
  // table counts as success and changes nothing. If another program has become the default,
  // switching off leaves its line alone.
  bool SetFileAssociation(std::u16string_view extension, bool on) override {
    SetLastAssociationError({});
    if (!InTable(extension)) return true;
    const std::u16string type = MimeTypeOfExtension(extension);
    const std::string key = Utf8(type);
    const std::string list = ReadText(MimeAppsPath());
    const std::string current = DefaultIn(list, key);
    if (on) {
      // When the type is already ours, as for .tbz2 after .tbz, the kept default must not be
      // overwritten with our own name, or there would be nothing to give back.
      if (current != kDesktopFile) {
        // The default before us, kept for giving the type back ("-": there was none).
        const std::u16string previous = current.empty() ? std::u16string(kNoPreviousDefault) : platform::Utf8ToUtf16(current);
        // Kept before the list changes, so a failure here leaves the user's default in place.
        if (!RegSetString(Lower(type), previous, kDefaultsKey)) return Fail(u"The previous default application could not be kept.");
      }
      if (!WriteText(MimeAppsPath(), WithDefault(list, key, std::string(kDesktopFile)))) return Fail(u"mimeapps.list could not be written.");
    } else if (current == kDesktopFile) {
      const std::optional<std::u16string> previous = RegGetString(Lower(type), kDefaultsKey);
      // A missing record and "-" both become an empty string, which makes WithDefault remove the
      // line instead of setting one.
      const std::string restored = previous && *previous != kNoPreviousDefault ? Utf8(*previous) : std::string();
      // The kept default is deleted only after this write reports success, so a reported failure
      // leaves it for another try.
      if (!WriteText(MimeAppsPath(), WithDefault(list, key, restored))) return Fail(u"mimeapps.list could not be written.");
      (void)platform::DeleteHiveValue(platform::Hive::kCurrentUser, kDefaultsKey, Lower(type));
    }
    // Runs even when the list needed no change, which also renews a deleted desktop entry or one
    // with an old program path.
    return WriteDesktopFiles();
  }

 private:
  std::string MimeAppsPath() const { return folders_.configHome + "/mimeapps.list"; }

  bool Fail(std::u16string why) {
    SetLastAssociationError(std::move(why));
    return false;
  }

  // The types the program is now the default for.
  std::vector<std::u16string> TakenTypes() {
    const std::string list = ReadText(MimeAppsPath());
    std::vector<std::u16string> types;
    for (std::u16string_view extension : kAssociationExtensions) {
      const std::u16string type = MimeTypeOfExtension(extension);
      // Types shared by several extensions are listed once. The order follows the extension table,
      // so equal choices give equal text in the files built from it.
      if (DefaultIn(list, Utf8(type)) == kDesktopFile && std::find(types.begin(), types.end(), type) == types.end()) {
        types.push_back(type);
      }
    }
    return types;
  }

  // The desktop entry and the MIME package follow the taken types; the package is compiled
  // into the user's MIME database.
  bool WriteDesktopFiles() {
    // Reads mimeapps.list again from disk, so the caller must have written its change first.
    const std::vector<std::u16string> taken = TakenTypes();
    std::string mimeTypes;
    for (const std::u16string& type : taken) mimeTypes += Utf8(type) + ";";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Velmorabinder\n"
                              "GenericName=Archive and Disc Image Manager\n"
                              "Comment=Open, extract, create and convert archives and disc images\n"
                              "Exec=" + DesktopExecArgument(Utf8(installDir_) + "/velmorabinder") + " %f\n"
                              "Terminal=false\nCategories=Utility;Archiving;Compression;\n"
                              "MimeType=" + mimeTypes + "\n";
    if (!WriteText(folders_.dataHome + "/applications/" + std::string(kDesktopFile), entry)) {
      return Fail(u"The desktop entry could not be written.");
    }
    // With none of our own types taken, the package is still written, holding only the empty root
    // element, so that compiling it withdraws types declared earlier.
    std::string package = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (std::u16string_view extension : kAssociationExtensions) {
      const std::u16string type = MimeTypeOfExtension(extension);
      // Types from the system table are left out, since the shared database already describes
      // them. The loop goes over extensions because each needs its own glob; for an extension .abc
      // the label starts with ABC and the pattern is *.abc.
      if (!IsOwnMimeType(type) || std::find(taken.begin(), taken.end(), type) == taken.end()) continue;
      package += "  <mime-type type=\"" + XmlEscaped(type) + "\">\n    <comment>" + XmlEscaped(Upper(extension.substr(1))) +
                 " image or archive</comment>\n    <glob pattern=\"*" + XmlEscaped(extension) + "\"/>\n  </mime-type>\n";
    }
    package += "</mime-info>\n";
    const std::string mimeFolder = folders_.dataHome + "/mime";
    const std::string packagePath = mimeFolder + "/packages/velmorabinder.xml";
    // Compiling the database takes a while: only when the package changed.
    if (ReadText(packagePath) == package && fs::exists(mimeFolder + "/mime.cache")) return true;
    if (!WriteText(packagePath, package)) return Fail(u"The MIME package could not be written.");
    const std::string argv[] = {"update-mime-database", mimeFolder};
    const pid_t pid = platform::SpawnProgram(argv);
    // A failure here is reported although mimeapps.list, the desktop entry and the package are
    // already written; none of them is rolled back.
    if (pid < 0 || platform::WaitForProgram(pid) != 0) return Fail(u"update-mime-database could not compile the MIME package.");
    return true;
  }

  static std::u16string Upper(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& c : result) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return result;
  }

  std::u16string installDir_;
  XdgFolders folders_;
};

// Both forms in step; the desktop's form answers whether an extension is taken.
class UserAssociations final : public AssociationBackend {
 public:
  UserAssociations()
      : store_(MakeSettingsStoreAssociations(GetInstallDir())), desktop_(MakeXdgAssociations(GetInstallDir(), UserXdgFolders())) {}

  bool IsFileTypeRegistered(std::u16string_view extension) override { return desktop_->IsFileTypeRegistered(extension); }

  bool SetFileAssociation(std::u16string_view extension, bool on) override {
    // The settings store goes first, and if it fails the desktop's form is not touched. If the
    // desktop's form fails, the store keeps its change.
    return store_->SetFileAssociation(extension, on) && desktop_->SetFileAssociation(extension, on);
  }

 private:
  std::unique_ptr<AssociationBackend> store_;
  std::unique_ptr<AssociationBackend> desktop_;
};

std::string FolderFromEnv(const char* name, std::u16string_view fallbackBelowHome) {
  // An unset, empty or relative value falls back to the folder below home: XDG_CONFIG_HOME set to
  // "conf" gives the home folder plus /.config.
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return value;
  return Utf8(platform::HomeDir()) + Utf8(fallbackBelowHome);
}

}  // namespace

// Case does not matter but the dot does: .TBZ2 finds its row in the table, while "zip" without a
// dot misses it and gets a type of our own, ending in -zip.
std::u16string MimeTypeOfExtension(std::u16string_view extension) {
  const std::u16string lower = Lower(extension);
  for (const KnownType& known : kSystemTypes) {
    if (known.extension == lower) return std::u16string(known.mimeType);
  }
  return std::u16string(kOwnTypePrefix) + (lower.starts_with(u'.') ? lower.substr(1) : lower);
}

bool IsOwnMimeType(std::u16string_view mimeType) { return mimeType.starts_with(kOwnTypePrefix); }

XdgFolders UserXdgFolders() { return XdgFolders{FolderFromEnv("XDG_CONFIG_HOME", u"/.config"), FolderFromEnv("XDG_DATA_HOME", u"/.local/share")}; }

std::unique_ptr<AssociationBackend> MakeXdgAssociations(std::u16string installDir, XdgFolders folders) {
  return std::make_unique<XdgAssociations>(std::move(installDir), std::move(folders));
}

std::unique_ptr<AssociationBackend> MakeUserAssociations() { return std::make_unique<UserAssociations>(); }

bool ApplyAssociationStatus(std::u16string_view status, AssociationBackend& backend) {
  bool ok = true;
  // The first character is for the shell integration, and character row + 1 for that row of the
  // extension table: '2' turns on, '1' turns off, anything else leaves things alone. So "210"
  // turns the integration on, gives up the first extension and skips the second.
  if (!status.empty() && (status[0] == u'2' || status[0] == u'1')) ok = SetShellIntegration(status[0] == u'2');
  // A status shorter than the table leaves the remaining extensions as they are; surplus
  // characters are ignored.
  for (size_t row = 0; row < kAssociationExtensions.size() && row + 1 < status.size(); ++row) {
    const char16_t mark = status[row + 1];
    // The call stands before "&& ok" so that the remaining rows are still applied after one has
    // failed.
    if (mark == u'2' || mark == u'1') ok = backend.SetFileAssociation(kAssociationExtensions[row], mark == u'2') && ok;
  }
  return ok;
}
