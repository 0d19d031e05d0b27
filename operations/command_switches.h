// The switch table of command-line mode: 45 names in a fixed order, each with the handler that
// reads its values. The parser takes the first name that matches an argument exactly.
#pragma once

#include <span>
#include <string_view>

struct ImageDocument;

// `args` is the argument vector as the parser sees it (a trailing "-wd" pair already dropped);
// `index` is the switch's own position. Returns how many arguments it took, itself included;
// 0 or less is a bad parameter.
using SwitchHandler = int (*)(std::span<char* const> args, int index);

struct SwitchEntry {
  std::string_view name;
  SwitchHandler handler;
};

std::span<const SwitchEntry> SwitchTable();

// The handler of "-wd", which the parser runs first when it comes second-to-last.
int HandleWorkingDirectorySwitch(std::span<char* const> args, int index);

// "convert" builds an image from the source's files when the source is not the sectors of a
// disc image (an archive, a FAT, NTFS or ext2 volume, a WIM image, a partitioned disk): the
// switches that choose that image's names and label (-label, -iso-name-len, -joliet-name-len,
// -allow-lower-case-iso-name) are kept until the source is open, and then applied to it by their
// own handlers. False after a value they refuse (said on the console).
bool ApplyConvertTreeSwitches(ImageDocument* source);

// -1 until "show-comment" or "extract-comment-to-file" ran; then 0 when it did its work, else -1.
// The run's exit code when no command was given.
int CommentCommandResult();
void ResetCommentCommandResult();
