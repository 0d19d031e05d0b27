#include "platform/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/output_link.h"
#include "platform/pending_file.h"

namespace platform {
namespace {

struct Part {
  std::string path;    // as the writer names it
  std::string target;  // the file it stands for (output_link.h), which the rename replaces
  std::string folder;  // the target's
  std::unique_ptr<PendingFile> file;
};

// A part renamed before the output was complete; it stays the output's own until the output
// ends (pending_file.h).
struct NamedEarly {
  std::string path;
  std::unique_ptr<PendingFile> file;
};

struct OpenOutput {
  std::mutex lock;
  std::vector<size_t> begins;  // the part count at each begin still open, outermost first
  std::vector<Part> parts;
  std::vector<NamedEarly> namedEarly;
  std::vector<WithdrawnFile> withdrawn;  // by the last failed end
};

OpenOutput& Output() {
  static OpenOutput output;
  return output;
}

// "a/b/c.iso" -> "a/b" and "c.iso"; a bare name lies in ".".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

// Removes the parts from `first` on (their hidden files).
void DiscardFrom(OpenOutput& output, size_t first) {
  while (output.parts.size() > first) output.parts.pop_back();  // PendingFile removes its file
}

// Renames every part; on the first failure the parts renamed by this call and the remaining
// hidden files are removed. False with errno set then. An interruption sees either all of the
// renames or none (ECANCELED); `completesOutput` marks the output complete within that window.
bool CommitAll(OpenOutput& output, bool completesOutput) {
  const CommitSection section;
  if (!section.open()) {
    DiscardFrom(output, 0);
    errno = ECANCELED;
    return false;
  }
  size_t renamed = 0;
  bool ok = true;
  int error = 0;
  for (; renamed < output.parts.size(); ++renamed) {
    if (!output.parts[renamed].file->Commit(nullptr)) {
      ok = false;
      error = errno;
      break;
    }
  }
  if (!ok) {
    for (size_t i = 0; i < renamed; ++i) ::unlink(output.parts[i].target.c_str());
  }
  output.parts.clear();
  if (ok && completesOutput) {
    // The set is whole: its early volumes are final, the files they replaced go.
    for (NamedEarly& file : output.namedEarly) file.file->Settle();
    output.namedEarly.clear();
    NoteOutputComplete(true);
  }
  errno = error;
  return ok;
}

// Takes back the files the output named early: each is removed, or swapped back for the file it
// replaced, while it is still the file the output made (one the user has put there since stays).
void WithdrawNamedEarly(OpenOutput& output) {
  const int kept = errno;
  for (NamedEarly& file : output.namedEarly) {
    bool restored = false;
    const int error = file.file->Withdraw(&restored) ? 0 : errno;
    output.withdrawn.push_back({file.path, error, restored});
  }
  output.namedEarly.clear();
  errno = kept;
}

std::vector<Part>::iterator FindPart(OpenOutput& output, const std::string& path) {
  for (auto it = output.parts.begin(); it != output.parts.end(); ++it) {
    if (it->path == path) return it;
  }
  return output.parts.end();
}

// Removes one part (its hidden file); the begins after it count one part less.
void ErasePart(OpenOutput& output, std::vector<Part>::iterator it) {
  const size_t index = static_cast<size_t>(it - output.parts.begin());
  output.parts.erase(it);
  for (size_t& begin : output.begins) {
    if (begin > index) --begin;
  }
}

}  // namespace

void BeginPendingOutput() {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  if (output.begins.empty()) {
    NoteOutputComplete(false);
    output.withdrawn.clear();
  }
  output.begins.push_back(output.parts.size());
}

bool EndPendingOutput(bool complete) {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  if (output.begins.empty()) return true;
  const size_t first = output.begins.back();
  output.begins.pop_back();
  if (!output.begins.empty()) {
    if (!complete) {
      DiscardFrom(output, first);
      // Volumes are named early only by the set being written, which has just failed (a save
      // inside a conversion): they are taken back now, for the save to say so.
      WithdrawNamedEarly(output);
    }
    return true;
  }
  if (!complete) {
    DiscardFrom(output, 0);
    WithdrawNamedEarly(output);
    return true;
  }
  const bool ok = CommitAll(output, true);
  if (!ok) WithdrawNamedEarly(output);
  return ok;
}

int CreatePendingOutputFile(const std::string& path) {
  // Every output is placed here: a name that is a symbolic link is written through.
  const std::optional<std::string> target = FollowOutputLinks(path);
  if (!target) return -1;
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  if (output.begins.empty()) return ::open(target->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A file made again (a volume the writer starts over) replaces its earlier hidden file.
  if (auto it = FindPart(output, path); it != output.parts.end()) ErasePart(output, it);
  Part part;
  std::string name;
  SplitPath(*target, &part.folder, &name);
  if (name.empty()) {
    errno = EISDIR;
    return -1;
  }
  const int folder = ::open(part.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  part.path = path;
  part.target = *target;
  part.file = std::make_unique<PendingFile>();
  const bool created = part.file->Create(folder, name);
  const int error = errno;
  ::close(folder);
  if (!created) {
    errno = error;
    return -1;
  }
  const int fd = part.file->ReleaseFd();
  output.parts.push_back(std::move(part));
  return fd;
}

std::string PendingOutputPath(const std::string& path) {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  const auto it = FindPart(output, path);
  if (it == output.parts.end()) return path;
  return (it->folder == "/" ? std::string() : it->folder) + "/" + it->file->hiddenName();
}

bool DiscardPendingOutputFile(const std::string& path) {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  const auto it = FindPart(output, path);
  if (it == output.parts.end()) return false;
  ErasePart(output, it);
  return true;
}

bool CommitPendingOutputFilesSoFar() {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  int error = 0;
  {
    // An interruption sees all of these renames or none.
    const CommitSection section;
    if (!section.open()) error = ECANCELED;
    for (Part& part : output.parts) {
      if (error != 0) break;
      bool keptReplaced = false;
      if (!part.file->NameEarly(&keptReplaced)) {
        error = errno;
        break;
      }
      NamedEarly named;
      named.path = part.path;
      named.file = std::move(part.file);
      output.namedEarly.push_back(std::move(named));
    }
  }
  DiscardFrom(output, 0);
  // A set that cannot be named whole is of no use: what was named goes back.
  if (error != 0) WithdrawNamedEarly(output);
  // The begins still open now count from an empty list.
  for (size_t& begin : output.begins) begin = 0;
  errno = error;
  return error == 0;
}

std::vector<WithdrawnFile> TakeWithdrawnOutputFiles() {
  OpenOutput& output = Output();
  std::lock_guard guard(output.lock);
  std::vector<WithdrawnFile> withdrawn;
  withdrawn.swap(output.withdrawn);
  return withdrawn;
}

}  // namespace platform
