#include "operations/shell_integration.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "core/language.h"
#include "core/settings.h"
#include "operations/file_associations.h"
#include "operations/shell_file_types.h"
#include "platform/dirs.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

// Where a file manager offers a verb: where the extension's menu does (its file types).
enum class Offer {
  kAnything,  // add: any files and folders
  kArchives,  // extract: archives and images
  kOneImage,  // burn: one image
};

struct Verb {
  const char* key;  // action name in the Dolphin and Nemo files
  int captionId;
  std::u16string_view caption;
  Offer offer;
};

constexpr std::array<Verb, 6> kVerbs = {{
    {"add", 30040, u"Add to archive...", Offer::kAnything},
    {"addnamed", 30050, u"&Add to %s", Offer::kAnything},
    {"extractto", 30070, u"Extract &to", Offer::kArchives},
    {"extracthere", 30080, u"E&xtract here", Offer::kArchives},
    {"extractfolders", 30090, u"Extract here using file names for folders", Offer::kArchives},
    {"burn", 30132, u"Burn...", Offer::kOneImage},
}};

// Dolphin takes one file per set of file types.
struct DolphinGroup {
  const char* file;
  Offer offer;
};
constexpr std::array<DolphinGroup, 3> kDolphinGroups = {{
    {"velmorabinder-add.desktop", Offer::kAnything},
    {"velmorabinder-extract.desktop", Offer::kArchives},
    {"velmorabinder-burn.desktop", Offer::kOneImage},
}};
// The one file of earlier versions, which offered every verb for every type.
constexpr const char* kOldDolphinFile = "velmorabinder.desktop";

std::string WithoutMnemonic(std::u16string_view text) {
  std::string plain;
  for (char16_t c : text) {
    if (c != u'&') plain += platform::Utf16ToUtf8(std::u16string_view(&c, 1));
  }
  return plain;
}

// What the host is asked to run: the caption of the current language; for the entry that names
// the archive, its form with "%s", which the host matches whatever name the selection gives.
std::string HostVerb(const Verb& verb) { return WithoutMnemonic(GetLangString(verb.captionId, verb.caption)); }

// What the file manager shows: the menu's caption, where the archive's name, which only the
// selection gives, stands as "<name>" with the type a new archive gets.
std::string Caption(const Verb& verb) {
  std::string text = HostVerb(verb);
  if (const std::size_t at = text.find("%s"); at != std::string::npos) {
    text.replace(at, 2, "<name>." + platform::Utf16ToUtf8(DefaultArchiveExtension()));
  }
  return text;
}

std::span<const std::u16string_view> ExtensionsOf(Offer offer) {
  return offer == Offer::kOneImage ? ShellImageExtensions() : ShellArchiveExtensions();
}

// Nemo's list: the extensions without their dots.
std::string NemoExtensions(Offer offer) {
  if (offer == Offer::kAnything) return "any;";
  std::string list;
  for (std::u16string_view extension : ExtensionsOf(offer)) list += platform::Utf16ToUtf8(extension.substr(1)) + ";";
  return list;
}

// Dolphin's list: the MIME types the desktop knows the extensions by.
std::string DolphinMimeTypes(Offer offer) {
  if (offer == Offer::kAnything) return "all/all;";
  std::vector<std::string> types;
  for (std::u16string_view extension : ExtensionsOf(offer)) {
    const std::string type = platform::Utf16ToUtf8(MimeTypeOfExtension(extension));
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  std::string list;
  for (const std::string& type : types) list += type + ";";
  return list;
}

// One argument for a POSIX shell (and the GLib parser Nemo uses): single quotes.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Keeps a caption on one line of a key file.
std::string KeyFileText(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

std::string DolphinFile(const DolphinGroup& group, const std::string& hostPath) {
  std::string text = "[Desktop Entry]\nType=Service\nMimeType=" + DolphinMimeTypes(group.offer) +
                     "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nX-KDE-Submenu=Velmorabinder\nX-KDE-Priority=TopLevel\n"
                     "Icon=velmorabinder\n";
  if (group.offer == Offer::kOneImage) text += "X-KDE-MaxNumberOfUrls=1\n";
  text += "Actions=";
  for (const Verb& verb : kVerbs) {
    if (verb.offer == group.offer) text += std::string(verb.key) + ";";
  }
  text += "\n";
  for (const Verb& verb : kVerbs) {
    if (verb.offer != group.offer) continue;
    text += "\n[Desktop Action " + std::string(verb.key) + "]\nName=" + KeyFileText(Caption(verb)) + "\nExec=" +
            DesktopExecArgument(hostPath) + " invoke " + DesktopExecArgument(HostVerb(verb)) + " %F\n";
  }
  return text;
}

// Nemo puts the selection in place of %F, each path quoted for its shell-style parser; "%%" is
// its literal '%'.
std::string NemoExec(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

std::string NemoFile(const Verb& verb, const std::string& hostPath) {
  std::string text = "[Nemo Action]\nName=Velmorabinder: " + KeyFileText(Caption(verb)) + "\nIcon-Name=velmorabinder\n";
  text += "Exec=" + NemoExec(ShellQuoted(hostPath) + " invoke " + ShellQuoted(HostVerb(verb))) + " %F\n";
  text += std::string("Selection=") + (verb.offer == Offer::kOneImage ? "s" : "notnone") + "\n";
  text += "Extensions=" + NemoExtensions(verb.offer) + "\n";
  return text;
}

// Nautilus runs a script in the current folder with the selected names as its arguments.
std::string NautilusScript(const Verb& verb, const std::string& hostPath) {
  return "#!/bin/sh\nexec " + ShellQuoted(hostPath) + " invoke " + ShellQuoted(HostVerb(verb)) + " \"$@\"\n";
}

// The Nautilus script's file name: the caption, without characters a file name cannot hold.
std::string ScriptName(const Verb& verb) {
  std::string name = Caption(verb);
  for (char& c : name) {
    if (c == '/' || c == '\n' || c == '\r') c = ' ';
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name.empty() ? std::string(verb.key) : name;
}

std::string DolphinPath(const std::string& dataDir, const char* file) { return dataDir + "/kio/servicemenus/" + file; }
std::string NemoPath(const std::string& dataDir, const Verb& verb) {
  return dataDir + "/nemo/actions/velmorabinder-" + verb.key + ".nemo_action";
}
std::string NautilusFolder(const std::string& dataDir) { return dataDir + "/nautilus/scripts/Velmorabinder"; }

bool WriteEntry(const std::string& path, const std::string& text, bool executable) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) return false;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  // Dolphin and Nautilus only run entries marked executable.
  if (::chmod(temporary.c_str(), executable ? 0755 : 0644) != 0) return false;
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

bool RunHost(const char* verb) {
  const std::string host = platform::Utf16ToUtf8(GetInstallDir()) + "/vlshell-host";
  const std::string argv[] = {host, verb};
  const pid_t pid = platform::SpawnProgram(argv, platform::SpawnOptions{.searchPath = false});
  return pid > 0 && platform::WaitForProgram(pid) == 0;
}

}  // namespace

std::string DesktopExecArgument(const std::string& text) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument = text;
  if (text.empty() || text.find_first_of(kReserved) != std::string::npos) {
    argument = "\"";
    for (char c : text) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  std::string escaped;
  for (char c : argument) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped += c;
  }
  return escaped;
}

std::u16string UserDataDir() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/') return platform::Utf8ToUtf16(value);
  const std::u16string home = platform::HomeDir();
  return home.empty() ? std::u16string() : home + u"/.local/share";
}

std::vector<std::string> FileManagerEntryPaths(const std::string& dataDir) {
  std::vector<std::string> paths;
  for (const DolphinGroup& group : kDolphinGroups) paths.push_back(DolphinPath(dataDir, group.file));
  for (const Verb& verb : kVerbs) paths.push_back(NemoPath(dataDir, verb));
  for (const Verb& verb : kVerbs) paths.push_back(NautilusFolder(dataDir) + "/" + ScriptName(verb));
  return paths;
}

bool InstallFileManagerEntries(const std::string& dataDir, const std::string& hostPath) {
  bool ok = true;
  for (const DolphinGroup& group : kDolphinGroups) {
    ok = ok && WriteEntry(DolphinPath(dataDir, group.file), DolphinFile(group, hostPath), true);
  }
  for (const Verb& verb : kVerbs) {
    ok = ok && WriteEntry(NemoPath(dataDir, verb), NemoFile(verb, hostPath), false);
    ok = ok && WriteEntry(NautilusFolder(dataDir) + "/" + ScriptName(verb), NautilusScript(verb, hostPath), true);
  }
  if (!ok) RemoveFileManagerEntries(dataDir);
  return ok;
}

void RemoveFileManagerEntries(const std::string& dataDir) {
  std::error_code error;
  for (const DolphinGroup& group : kDolphinGroups) fs::remove(DolphinPath(dataDir, group.file), error);
  fs::remove(DolphinPath(dataDir, kOldDolphinFile), error);
  for (const Verb& verb : kVerbs) fs::remove(NemoPath(dataDir, verb), error);
  // Entries written in another language have other names: every script that runs our host goes.
  if (fs::is_directory(NautilusFolder(dataDir), error)) {
    for (const auto& entry : fs::directory_iterator(NautilusFolder(dataDir), error)) {
      std::ifstream in(entry.path());
      std::string first;
      std::string second;
      std::getline(in, first);
      std::getline(in, second);
      if (first == "#!/bin/sh" && second.find("vlshell-host' invoke ") != std::string::npos) fs::remove(entry.path(), error);
    }
    fs::remove(NautilusFolder(dataDir), error);  // only when empty
  }
}

bool SetShellIntegration(bool on) {
  RegisterShellExtension(on);
  const std::string dataDir = platform::Utf16ToUtf8(UserDataDir());
  if (dataDir.empty()) return false;
  if (!on) {
    RemoveFileManagerEntries(dataDir);
    (void)RunHost("--unregister");  // fails only when nothing was registered
    return true;
  }
  return RunHost("--register") &&
         InstallFileManagerEntries(dataDir, platform::Utf16ToUtf8(GetInstallDir()) + "/vlshell-host");
}
