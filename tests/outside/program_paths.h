// Where the console tests find the programs they run: the build's bin folder.
#pragma once

#include <string>

inline const std::string kBinDir = VB_BIN_DIR;
inline const std::string kZtcmd = kBinDir + "/ztcmd";
inline const std::string kProgram = kBinDir + "/velmorabinder";
