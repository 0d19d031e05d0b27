// Steps that keep a window busy for minutes, for the tests that look at a running window or end
// it by a signal: a run without a display ends as soon as its list does, so such a window must
// still be at work. Saving a large sparse file into a zip takes long and costs no disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> BusyTaskSteps(const std::filesystem::path& folder) {
  const std::filesystem::path source = folder / "busy-source.bin";
  { std::ofstream touch(source); }
  std::filesystem::resize_file(source, std::uintmax_t{256} << 30);
  return {"-c NEW_SCD busy.zip", "-c ADD " + source.string(), "-c SAVE_TO " + (folder / "busy.zip").string()};
}
