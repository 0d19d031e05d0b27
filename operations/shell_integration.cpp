#include "operations/shell_integration.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/language.h"
#include "core/settings.h"
#include "platform/dirs.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

struct Verb {
  const char* key;  // action name in the Dolphin and Nemo files
  int captionId;
  std::u16string_view caption;
  bool archivesOnly;  // offered for archives (extract), else for anything (add)
  bool imagesOnly;
};

// The verbs whose captions do not depend on the selection.
constexpr std::array<Verb, 5> kVerbs = {{
    {"add", 30040, u"Add to archive...", false, false},
    {"extractto", 30070, u"Extract &to", true, false},
    {"extracthere", 30080, u"E&xtract here", true, false},
    {"extractfolders", 30090, u"Extract here using file names for folders", true, false},
    {"burn", 30132, u"Burn...", false, true},
}};

constexpr const char* kArchiveExtensions =
    "zip;rar;7z;kvf;001;arj;bz2;bzip2;cab;cpio;deb;gz;gzip;lha;lzh;rpm;split;swm;tar;taz;tbz;tbz2;tgz;tpz;wim;z;iso;daa;"
    "bin;cue;mdf;mds;ashdisc;bwi;b5i;lcd;img;cdi;cif;p01;pdi;nrg;ncd;pxi;gi;fcd;vcd;c2d;dmg;uif;isz;ksi;ksp;xdi;";
constexpr const char* kImageExtensions =
    "iso;daa;bin;cue;mdf;mds;ashdisc;bwi;b5i;lcd;img;cdi;cif;p01;pdi;nrg;ncd;pxi;gi;fcd;vcd;c2d;dmg;uif;xdi;isz;";

std::string Caption(const Verb& verb) {
  std::string text;
  for (char16_t c : GetLangString(verb.captionId, verb.caption)) {
    if (c != u'&') text += platform::Utf16ToUtf8(std::u16string_view(&c, 1));
  }
  return text;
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

std::string DolphinFile(const std::string& hostPath) {
  std::string text =
      "[Desktop Entry]\nType=Service\nMimeType=all/all;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "X-KDE-Submenu=Velmorabinder\nX-KDE-Priority=TopLevel\nIcon=velmorabinder\nActions=";
  for (const Verb& verb : kVerbs) text += std::string(verb.key) + ";";
  text += "\n";
  for (const Verb& verb : kVerbs) {
    text += "\n[Desktop Action " + std::string(verb.key) + "]\nName=" + KeyFileText(Caption(verb)) + "\nExec=" +
            DesktopExecArgument(hostPath) + " invoke " + DesktopExecArgument(Caption(verb)) + " %F\n";
  }
  return text;
}

std::string NemoFile(const Verb& verb, const std::string& hostPath) {
  std::string text = "[Nemo Action]\nName=Velmorabinder: " + KeyFileText(Caption(verb)) + "\nIcon-Name=velmorabinder\n";
  // Nemo puts the selection in place of %F, each path quoted for its shell-style parser.
  text += "Exec=" + ShellQuoted(hostPath) + " invoke " + ShellQuoted(Caption(verb)) + " %F\n";
  if (verb.imagesOnly) {
    text += "Selection=s\nExtensions=" + std::string(kImageExtensions) + "\n";
  } else if (verb.archivesOnly) {
    text += "Selection=notnone\nExtensions=" + std::string(kArchiveExtensions) + "\n";
  } else {
    text += "Selection=notnone\nExtensions=any;\n";
  }
  return text;
}

// Nautilus runs a script in the current folder with the selected names as its arguments.
std::string NautilusScript(const Verb& verb, const std::string& hostPath) {
  return "#!/bin/sh\nexec " + ShellQuoted(hostPath) + " invoke " + ShellQuoted(Caption(verb)) + " \"$@\"\n";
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

std::string DolphinPath(const std::string& dataDir) { return dataDir + "/kio/servicemenus/velmorabinder.desktop"; }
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
  std::vector<std::string> paths = {DolphinPath(dataDir)};
  for (const Verb& verb : kVerbs) paths.push_back(NemoPath(dataDir, verb));
  for (const Verb& verb : kVerbs) paths.push_back(NautilusFolder(dataDir) + "/" + ScriptName(verb));
  return paths;
}

bool InstallFileManagerEntries(const std::string& dataDir, const std::string& hostPath) {
  bool ok = WriteEntry(DolphinPath(dataDir), DolphinFile(hostPath), true);
  for (const Verb& verb : kVerbs) {
    ok = ok && WriteEntry(NemoPath(dataDir, verb), NemoFile(verb, hostPath), false);
    ok = ok && WriteEntry(NautilusFolder(dataDir) + "/" + ScriptName(verb), NautilusScript(verb, hostPath), true);
  }
  if (!ok) RemoveFileManagerEntries(dataDir);
  return ok;
}

void RemoveFileManagerEntries(const std::string& dataDir) {
  std::error_code error;
  fs::remove(DolphinPath(dataDir), error);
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
