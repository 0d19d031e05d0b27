// "-add" of command-line mode: a local file, or the contents of a local folder, added to a folder
// of the document being built (made when missing), with progress dots on the console.
#pragma once

#include <string>
#include <string_view>

struct TreeFolder;

// The whole switch: checks the image folder text (it must start with '/' or '\'), finds or
// makes the folder, adds the path. False for an unusable folder text (a bad parameter). A local
// path that does not exist, is too long, or could not be added ends the run with exit code -1.
bool ConsoleAddSwitch(std::u16string_view localPath, std::u16string_view folderText);

// Adds a file, or every item of a folder, into `folder` of the current document. A missing path
// prints "\r\nCan not find file or folder: %s\r\n" and ends the run with exit code -1; so does a
// path too long to be added. False when an item could not be added (already reported).
bool ConsoleAddPath(TreeFolder* folder, std::u16string_view path);
