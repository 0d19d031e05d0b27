// An output that may be made of several files (an image and its CUE sheet, the volumes of a set)
// and appears under its final names only when it is complete. While an output is open, each of
// its files is written under a hidden name beside its final name (a PendingFile); the end of a
// complete output renames them all, the end of a failed one removes them, and so does a SIGINT,
// SIGTERM or SIGHUP that ends the process meanwhile. A save that fails, is cancelled or is killed
// thus never leaves a short image (or part of a volume set) where a complete one is expected,
// and a file it was to replace survives.
//
// Outputs nest: one begun while another is open belongs to it (the CUE sheet written for the
// image being saved, the image a conversion builds through the save), and only the outermost end
// renames or removes the files. Outside any output the files are made under their final names.
//
// One output is written at a time in the process; the calls may come from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

void BeginPendingOutput();
// Ends the output begun last. At the outermost end the files are renamed when `complete`, else
// removed; an inner end that is not complete removes the files made since its begin. False with
// errno set when a rename failed: every file of the output has then been removed.
bool EndPendingOutput(bool complete);

// Creates the file for `path` for reading and writing: under a hidden name while an output is
// open, else `path` itself (created or emptied). A `path` that is a symbolic link stands for the
// file it names (output_link.h): the hidden file lies beside that file and is renamed over it,
// and the link stays; a dangling link makes the file it names. The descriptor, which the caller
// closes (the file stays pending), or -1 with errno set (ELOOP: the links lead round; ENOENT:
// the folder of the named file does not exist).
int CreatePendingOutputFile(const std::string& path);
// The name the file of `path` is written under: its hidden path while it is pending, else `path`.
std::string PendingOutputPath(const std::string& path);
// Removes the pending file of `path` (a volume the output turned out not to need); false when
// `path` is not pending.
bool DiscardPendingOutputFile(const std::string& path);
// Renames the files written so far and keeps the output open: a volume set paused for the next
// medium lets go of the folders of its finished volumes. False with errno set when a rename
// failed. An output that fails later takes these files back too (they are no use without the
// rest), as long as they are still the files it made.
bool CommitPendingOutputFilesSoFar();

// A file the output had named early that its failed end took back.
struct WithdrawnFile {
  std::string path;
  int error = 0;  // 0: removed; else why it could not be
  bool restored = false;  // the file it had replaced is back under its name
};
// What the last failed end took back, oldest first; the list is emptied.
std::vector<WithdrawnFile> TakeWithdrawnOutputFiles();

}  // namespace platform
