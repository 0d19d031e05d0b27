// The folders the program finds on the user's machine. Results are absolute paths without a
// trailing "/" (only the root itself ends in one); empty when nothing can be found.
#pragma once

#include <string>

namespace platform {

// $HOME, else the password database's home folder.
std::u16string HomeDir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::u16string UserConfigDir();
// XDG_DOCUMENTS_DIR from the user-dirs.dirs file of the config folder, else the home folder.
std::u16string DocumentsDir();
// $TMPDIR when absolute, else /tmp.
std::u16string TempDir();
// The running program (/proc/self/exe) and the folder holding it.
std::u16string ExecutablePath();
std::u16string ExecutableDir();

}  // namespace platform
