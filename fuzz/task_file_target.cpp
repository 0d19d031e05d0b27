// The task-file reader: the UTF-16LE text split into lines, tokens and step arguments.
#include <cstddef>
#include <cstdint>
#include <span>

#include "operations/task_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTaskFileBytes) return 0;
  const auto items = ParseTaskText(std::span<const uint8_t>(data, size));
  if (items) {
    for (const TaskItem& item : *items) {
      if (item.command.empty()) __builtin_trap();
      (void)IsTaskWord(item.command);
    }
  }
  return 0;
}
