// Task files made from a seed and then damaged the ways files meet in practice (cut at a byte,
// zeros over its tail as a crash leaves it, a zero unit inside, EXIT dropped, lines shuffled, a
// line twice, a misspelt word, a word without its path, a failing step, a step that asks (the
// save sheet of SAVE_AS to any type, without a path or onto a file of the user's, the Extract or
// burn dialog, EXTRACT_TO where a file of the user's has an extracted name), an odd byte more or
// less, written big-endian, a byte-order mark in front of UTF-16LE, UTF-16BE or UTF-8 text, a line
// that is no step (a lost "-c", "-C", a note, a mark inside), no steps at all; SAVE_TO and UPDATE
// through a symbolic link, relative, absolute, dangling or a chain), each run by the real program
// headless, as a script runs one. The lists make zip, 7z, KVF, ISO, DAA, XDI and BIN
// outputs from files and folders; an image of a name with ';', '*' or '?', or of 140 characters,
// tells of the name it changes; a list may hand its file to the mail program (EMAIL, which ends
// the run), which takes it, refuses it, or is not there; a list may open an archive made with a
// password it does not give, and save it by SAVE_TO or UPDATE onto a file of the user's (the
// password is a question: nothing is written and the file stays). A list may UPDATE a file of
// the user's that is read-only (replaced), a folder, a pipe or a file in a folder nobody may
// write (refused, the target named); a source
// may be gone when its ADD runs (a question, the source named) or written over by an UPDATE
// before the save that reads it (a failure, the source named); a file may be exactly as large as
// the reader takes or a unit larger, hold a line of a million units or a path longer than the
// system takes, or exactly as many steps as a list may hold or one more. What must hold for
// every one:
//   - the run ends within seconds;
//   - a file cut inside a line, holding a zero unit, of odd length, big-endian or without a step
//     is refused whole with a message: nothing runs and nothing is written;
//   - otherwise the exit code is 0 exactly when every step succeeded, as a small model of the
//     steps predicts, 255 when a question stopped the run and 1 when a failure did; the step the
//     run stopped at is named;
//   - every step before the stop left its output (the archive lists exactly the files added, the
//     folder holds exactly the files extracted) and nothing else is written: no output of a
//     later step, no name that is a shortened one; the user's files are as they were;
//   - a link saved through is still the link it was, and the file it names is the output.
// A few seeds run here; VB_TASK_SEEDS=N runs N seeds and VB_TASK_EVERY_CUT=1 cuts each file at
// every byte instead of a few chosen ones.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

// kBare: a word that needs an argument, without one.
// kAsks: a step that asks through a dialog (nobody answers headless).
// kOpenLocked: OPEN of an archive made with a password by 7z.
// kUpdateRefused: UPDATE of a target that cannot be replaced (a folder, a pipe, a file in a folder
// nobody may write).
// kChangeSource: UPDATE over a file an earlier ADD named: the image written there changes that
// source before the document's next save reads it.
// kFiller: a step that does nothing (BURN_IMAGE_FILE without an image).
// kNoise: a blank line. kNotAStep: a line that is neither blank nor a step, which stops the run.
enum class Op {
  kNew, kAdd, kSave, kUpdate, kUpdateRefused, kChangeSource, kOpen, kOpenLocked, kExtract, kExit, kEmail, kExec, kAsks,
  kBare, kUnknown, kFiller, kNoise, kNotAStep
};

struct Line {
  Op op = Op::kNoise;
  std::string text;    // the line as written, without what precedes and ends it
  std::string path;    // ADD: the file's name; SAVE_TO, UPDATE, OPEN: the archive; EXTRACT_TO: the folder
  std::string lead;    // blanks or tabs before the line
  std::string end = "\r\n";
};

// The mail program a run finds: one that takes every file, one that refuses it, or none at all.
enum class Mail { kTakes, kRefuses, kAbsent };

// What the model expects of a list of steps.
struct Expected {
  std::optional<size_t> stoppedAt;                     // index (in the lines) of the step named as failed
  bool stoppedByQuestion = false;                      // else by a failure: exit code 255, else 1
  std::map<std::string, std::set<std::string>> saved;  // archive -> the names it holds
  std::map<std::string, std::set<std::string>> extracted;
  // An extraction stopped by a name already there may have written the others before it asked.
  std::set<std::string> mayBeWritten;
  std::string changedSource;  // the source a save found changed, named where the run stopped
};

// The first ADD of the run of ADD steps `at` belongs to: one add-files dialog takes them all,
// and a failure in it is told at its first step.
size_t FirstOfAddRun(const std::vector<Line>& lines, size_t at) {
  size_t first = at;
  for (size_t i = at; i-- > 0;) {
    if (lines[i].op == Op::kAdd) first = i;
    else if (lines[i].op != Op::kNoise) break;
  }
  return first;
}

bool IsStep(Op op) { return op != Op::kNoise && op != Op::kNotAStep; }

// What the archives made with a password hold.
const std::vector<std::string> kLockedNames{"k1.txt", "k2.bin"};

// The folder ADD may name, and what it holds.
const std::string kFolderSource = "a folder";
const std::string kInFolder = "a folder/inner.txt";
// Names an image (ISO, XDI, BIN, or DAA holding one) cannot hold as they are: the image says it
// stores each under its changed name. Any list may add the long name; only an image list adds
// one of the others.
const std::map<std::string, std::string> kOddNames{
    {"semi;colon.txt", "semi_colon.txt"}, {"star*name.txt", "star_name.txt"}, {"what?.txt", "what_.txt"}};
const std::string kLongName = std::string(136, 'n') + ".txt";
const std::map<std::string, std::string> kChangedByImage = [] {
  std::map<std::string, std::string> changed = kOddNames;
  changed[kLongName] = std::string(104, 'n') + "~0.txt";
  return changed;
}();

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsImage(const std::string& output) {
  return EndsWith(output, ".iso") || EndsWith(output, ".daa") || EndsWith(output, ".xdi") || EndsWith(output, ".bin");
}

// A BIN image is written with the cue sheet that describes it.
std::optional<std::string> CueSheetOf(const std::string& output) {
  if (!EndsWith(output, ".bin")) return std::nullopt;
  return output.substr(0, output.size() - 4) + ".cue";
}

// The names an output of the document holds: a folder with what it holds, a name as the output
// type stores it.
std::set<std::string> Stored(const std::set<std::string>& document, const std::string& output) {
  std::set<std::string> names;
  for (const std::string& name : document) {
    const auto odd = kChangedByImage.find(name);
    names.insert(IsImage(output) && odd != kChangedByImage.end() ? odd->second : name);
    if (name == kFolderSource) names.insert(kInFolder);
  }
  return names;
}

// The steps' meaning as far as this test needs it: the window starts with an empty default
// document; a name added twice clashes, and so does SAVE_TO onto a file that is there (a
// question nobody can answer), where UPDATE replaces it; an archive is opened only once it was
// saved; EXEC asks first (nobody answers); a word without the argument it needs and an
// unknown word stop. A file of the user's in an extraction's folder clashes as one extracted. A question stops the run with another exit code than a failure.
// A source gone when the run reaches its ADD asks whether to go on without it; a source changed
// after its ADD fails the next save that reads it; a target that cannot be replaced fails its
// UPDATE.
Expected Model(const std::vector<Line>& lines, const fs::path& missingFolder, Mail mail,
               const std::map<fs::path, std::string>& usersFiles, const std::set<std::string>& vanished) {
  Expected expected;
  std::optional<std::set<std::string>> document{std::in_place};
  // The names of the document whose sources on disk changed since they were added.
  std::set<std::string> changed;
  // Whether reading the document's data needs a password (nobody gives it).
  bool locked = false;
  // Whether the document has a file of its own (opened or saved), which EMAIL hands on.
  bool hasFile = false;
  for (size_t i = 0; i < lines.size() && !expected.stoppedAt; ++i) {
    const Line& line = lines[i];
    bool ok = true;
    switch (line.op) {
      case Op::kNew:
        document.emplace();
        changed.clear();
        hasFile = false;
        locked = false;
        break;
      // A zip lists its names without the password; a 7z archive with its names encrypted asks
      // before it opens.
      case Op::kOpenLocked:
        ok = EndsWith(line.path, ".zip");
        expected.stoppedByQuestion = !ok;
        if (ok) {
          changed.clear();
          document.emplace(kLockedNames.begin(), kLockedNames.end());
          hasFile = true;
          locked = true;
        }
        break;
      case Op::kAdd:
        ok = document && vanished.count(line.path) == 0 && document->insert(line.path).second;
        expected.stoppedByQuestion = !ok;
        break;
      case Op::kUpdateRefused: ok = false; break;
      case Op::kChangeSource: changed.insert(line.path); break;
      case Op::kSave:
      case Op::kUpdate:
        // The save reads the archive's encrypted files: it asks for the password first.
        if (locked) {
          ok = false;
          expected.stoppedByQuestion = true;
          break;
        }
        if (const auto found = std::find_if(changed.begin(), changed.end(),
                                            [&](const std::string& name) { return document->count(name) != 0; });
            found != changed.end()) {
          ok = false;
          expected.changedSource = *found;
          break;
        }
        ok = document && fs::path(line.path).parent_path() != missingFolder &&
             (line.op == Op::kUpdate || expected.saved.count(line.path) == 0);
        expected.stoppedByQuestion = !ok && fs::path(line.path).parent_path() != missingFolder;
        if (ok) expected.saved[line.path] = Stored(*document, line.path);
        hasFile = hasFile || ok;
        break;
      case Op::kOpen:
        ok = expected.saved.count(line.path) != 0;
        hasFile = ok;
        locked = false;
        if (ok) {
          changed.clear();
          // What an opened output holds at its top, as it stored the names.
          document.emplace();
          for (const std::string& name : expected.saved[line.path]) {
            if (name.find('/') == std::string::npos) document->insert(name);
          }
        }
        break;
      case Op::kExtract:
        // A file the folder holds already asks before it is replaced.
        if (!document) {
          ok = false;
          break;
        }
        {
          const std::set<std::string> names = Stored(*document, "");
          ok = !locked && std::none_of(names.begin(), names.end(), [&](const std::string& name) {
            return name != kFolderSource &&
                   (expected.extracted[line.path].count(name) != 0 || usersFiles.count(fs::path(line.path) / name) != 0);
          });
          expected.stoppedByQuestion = !ok;
          if (ok) expected.extracted[line.path].insert(names.begin(), names.end());
          for (const std::string& name : names) expected.mayBeWritten.insert(line.path + "/" + name);
        }
        break;
      case Op::kExit: return expected;
      // The mail program takes the file and the run ends there; without a file nothing is sent.
      // When no mail program takes it, the run stops there.
      case Op::kEmail:
        if (hasFile && mail == Mail::kTakes) return expected;
        ok = !hasFile;
        break;
      case Op::kExec:
      case Op::kAsks:
        ok = false;
        expected.stoppedByQuestion = true;
        break;
      case Op::kBare:
      case Op::kUnknown:
      case Op::kNotAStep: ok = false; break;
      case Op::kFiller:
      case Op::kNoise: break;
    }
    if (!ok) expected.stoppedAt = line.op == Op::kAdd ? FirstOfAddRun(lines, i) : i;
  }
  return expected;
}

std::string Utf16Le(const std::string& utf8) {
  std::string bytes;
  for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Encode(const std::vector<Line>& lines) {
  std::string bytes;
  for (const Line& line : lines) bytes += Utf16Le(line.lead + line.text + line.end);
  return bytes;
}

// A zero unit anywhere marks a damaged file, refused whole.
bool HoldsZeroUnit(const std::string& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') return true;
  }
  return false;
}

// The lines with every line ended by CR LF where a zero unit ended it, for a list that must not
// be refused as damaged.
std::vector<Line> WithoutZeroEnds(std::vector<Line> lines) {
  for (Line& line : lines) {
    if (line.end == std::string(1, '\0')) line.end = "\r\n";
  }
  return lines;
}

// The lines a cut after `cut` bytes keeps whole (their first line-end unit inside the cut), or
// nothing when the cut leaves part of a line's text behind them: such a file must be refused.
std::optional<std::vector<Line>> LinesKeptByCut(const std::vector<Line>& lines, size_t cut) {
  std::vector<Line> kept;
  size_t at = 0;
  for (const Line& line : lines) {
    const size_t leadBytes = Utf16Le(line.lead).size();
    const size_t textEnd = at + leadBytes + Utf16Le(line.text).size();
    if (cut >= textEnd + 2 && !line.end.empty()) {
      kept.push_back(line);
      at += Utf16Le(line.lead + line.text + line.end).size();
      continue;
    }
    if (cut > at + leadBytes) return std::nullopt;  // part of this line's text is left
    break;
  }
  return kept;
}

// The largest task file the reader takes, in bytes, and the most steps a list may hold.
constexpr size_t kLargestTaskFile = 16u << 20;
constexpr size_t kMostTaskSteps = 65536;

// The files the ADD steps name; one with blanks inside, one beyond the BMP and one of 140
// characters.
const std::vector<std::string> kSources{"one.txt", "two words.txt", "\xF0\x9D\x84\x9E clef.txt", "four.bin", kLongName};

class TaskListProperty : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder first";
    for (const char* folder : {"run", "config", "src"}) fs::create_directory(temp_.path() / folder);
    fs::permissions(temp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (size_t i = 0; i < kSources.size(); ++i) {
      testsupport::WriteFileBytes(Source(kSources[i]), testsupport::MakeFileContents(kSources[i], 100 + 700 * i));
    }
    fs::create_directory(Source(kFolderSource));
    testsupport::WriteFileBytes(Source(kInFolder), testsupport::MakeFileContents(kInFolder, 333));
    for (const auto& [odd, changed] : kOddNames) testsupport::WriteFileBytes(Source(odd), testsupport::MakeFileContents(odd, 77));
    // Archives made with a password that no step gives.
    fs::create_directory(temp_.path() / "locked-src");
    std::vector<std::string> lockedFiles;
    for (const std::string& name : kLockedNames) {
      lockedFiles.push_back((temp_.path() / "locked-src" / name).string());
      testsupport::WriteFileBytes(lockedFiles.back(), testsupport::MakeFileContents(name, 3000));
    }
    for (const std::string type : {"zip", "7z"}) {
      std::vector<std::string> make{"7z", "a", "-t" + type, "-pS3cret", LockedArchive(type)};
      if (type == "7z") make.insert(make.begin() + 3, "-mhe=on");
      make.insert(make.end(), lockedFiles.begin(), lockedFiles.end());
      const auto made = testsupport::RunTool(make);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // The mail program a desktop offers, standing in: one takes every file, one refuses each (as
    // xdg-email does when no mail client is set up); a third folder holds none.
    for (const Mail mail : {Mail::kTakes, Mail::kRefuses, Mail::kAbsent}) fs::create_directory(MailFolder(mail));
    for (const Mail mail : {Mail::kTakes, Mail::kRefuses}) {
      const fs::path program = MailFolder(mail) / "xdg-email";
      testsupport::WriteFileBytes(program, mail == Mail::kTakes ? "#!/bin/sh\nexit 0\n" : "#!/bin/sh\nexit 3\n");
      fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
    }
  }

  // The source of a name an output holds.
  fs::path SourceOf(const std::string& stored) const {
    for (const auto& [odd, changed] : kChangedByImage) {
      if (stored == changed) return Source(odd);
    }
    return Source(stored);
  }

  fs::path Source(const std::string& name) const { return temp_.path() / "src" / name; }

  std::string LockedArchive(const std::string& type) const { return (temp_.path() / ("locked." + type)).string(); }

  fs::path MailFolder(Mail mail) const {
    return temp_.path() / (mail == Mail::kTakes ? "bin" : mail == Mail::kRefuses ? "bin-refusing" : "bin-none");
  }

  // The search path of a run: without a mail program it holds nothing else either, as the
  // system's own xdg-email would otherwise be found.
  std::string SearchPath(Mail mail) const {
    return MailFolder(mail).string() + (mail == Mail::kAbsent ? "" : std::string(":") + std::getenv("PATH"));
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + (temp_.path() / "run").string(),
            "VELMORABINDER_CONFIG_DIR=" + (temp_.path() / "config").string(), "TMPDIR=" + temp_.path().string(),
            "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=",
            "PATH=" + SearchPath(Mail::kTakes)};
  }

  // A task list as the file-manager menu or a script would write it, with lines that are not
  // steps between: a new archive, files added, saved, opened again, extracted, more added and
  // saved again or put over the first, and (mostly) EXIT. Every output lies under `out`.
  static std::vector<Line> Generate(std::mt19937& rng, const fs::path& out, const fs::path& source) {
    static const char* const kTypes[] = {"zip", "7z", "iso", "kvf", "daa", "xdi", "bin"};
    const std::string ext = kTypes[rng() % std::size(kTypes)];
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    std::vector<std::string> pool = kSources;
    pool.push_back(kFolderSource);
    // An image tells of the name it must change (and goes on).
    if (IsImage("." + ext)) {
      auto odd = kOddNames.begin();
      std::advance(odd, rng() % kOddNames.size());
      pool.push_back(odd->first);
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    std::vector<Line> lines;
    auto add = [&](Op op, const std::string& word, const std::string& path, const std::string& argument) {
      Line line{op, "-c " + word + (argument.empty() ? "" : " " + argument), path, "", "\r\n"};
      if (chance(15)) line.lead = chance(50) ? "\t" : "  ";
      // A zero unit ends a line as CR and LF do.
      if (chance(15)) line.end = chance(33) ? "\n" : chance(50) ? "\r" : std::string(1, '\0');
      lines.push_back(line);
      if (chance(20)) lines.push_back(Line{Op::kNoise, "", "", chance(50) ? "" : " \t", "\r\n"});
    };
    add(Op::kNew, "NEW_SCD", "", "made." + ext);
    const size_t first = 1 + rng() % 2;
    for (size_t i = 0; i < first; ++i) add(Op::kAdd, "ADD", pool[i], (source / pool[i]).string());
    const std::string saved = (out / ("first." + ext)).string();
    add(Op::kSave, "SAVE_TO", saved, saved);
    if (chance(60)) {
      add(Op::kOpen, "OPEN", saved, saved);
      add(Op::kExtract, "EXTRACT_TO", (out / "x").string(), (out / "x").string());
    }
    if (chance(50)) {
      add(Op::kAdd, "ADD", pool[first], (source / pool[first]).string());
      const std::string again = (out / ("second." + ext)).string();
      add(Op::kSave, "SAVE_TO", again, again);
      if (chance(50)) add(Op::kUpdate, "UPDATE", saved, saved);
    }
    // The file goes to the mail program, now or later.
    if (chance(20)) {
      const size_t at = 1 + rng() % lines.size();
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{Op::kEmail, "-c EMAIL", "", "", "\r\n"});
    }
    if (chance(80)) add(Op::kExit, "EXIT", "", "");
    return lines;
  }

  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::vector<Line>> lines;  // nothing: the file must be refused whole
    fs::path out;
    Mail mail = Mail::kTakes;
    std::map<fs::path, std::string> usersFiles{};  // files the user had in `out`, and what they hold
    std::map<fs::path, fs::file_type> usersOthers{};  // folders and pipes of the user's in `out`
    std::set<std::string> vanished{};  // the names whose source is gone when the run starts
    std::string vanishedPath{};        // that source as its ADD step names it
    fs::path sources{};                // where the case's sources lie, when not the shared ones
    std::map<fs::path, fs::path> links{};  // links a step saves through, and the file each names
  };

  // The damaged forms of one generated list (each with an output folder of its own).
  std::vector<Case> Mutate(std::mt19937& rng, unsigned seed, bool everyCut) {
    std::vector<Case> cases;
    auto folder = [&](const std::string& what) {
      const fs::path out = temp_.path() / ("s" + std::to_string(seed) + "-" + what);
      fs::create_directories(out);
      return out;
    };
    auto make = [&](const std::string& what, auto change) {
      const fs::path out = folder(what);
      std::vector<Line> lines = Generate(rng, out, temp_.path() / "src");
      change(lines, out);
      const std::string bytes = Encode(lines);
      cases.push_back({what, bytes, HoldsZeroUnit(bytes) ? std::nullopt : std::optional(lines), out});
    };
    auto pick = [&](size_t size) { return static_cast<std::ptrdiff_t>(rng() % (size + 1)); };
    make("as-written", [](std::vector<Line>&, const fs::path&) {});
    make("exit-dropped", [](std::vector<Line>& lines, const fs::path&) {
      std::erase_if(lines, [](const Line& line) { return line.op == Op::kExit; });
    });
    make("shuffled", [&](std::vector<Line>& lines, const fs::path&) { std::shuffle(lines.begin(), lines.end(), rng); });
    make("line-twice", [&](std::vector<Line>& lines, const fs::path&) {
      const Line twice = lines[rng() % lines.size()];
      lines.insert(lines.begin() + pick(lines.size()), twice);
    });
    make("unknown-word", [&](std::vector<Line>& lines, const fs::path&) {
      static const char* const kWords[] = {"SAVE_T0", "save_to", "EXTRACT", "NEW_SCD_", "Exit", "ADD\xC2\xA0"};
      const std::string word = kWords[rng() % std::size(kWords)];
      lines.insert(lines.begin() + pick(lines.size()), Line{Op::kUnknown, "-c " + word + " x", word, "", "\r\n"});
    });
    make("failing-step", [&](std::vector<Line>& lines, const fs::path& out) {
      const std::string missing = (out / "nowhere" / "lost.zip").string();
      const Line failing[] = {{Op::kOpen, "-c OPEN " + missing, missing, "", "\r\n"},
                              {Op::kSave, "-c SAVE_TO " + missing, missing, "", "\r\n"},
                              {Op::kExec, "-c EXEC /bin/true", "", "", "\r\n"}};
      lines.insert(lines.begin() + pick(lines.size()), failing[rng() % std::size(failing)]);
    });
    // An archive made with a password opened near the end, and a zip's files extracted: the
    // password is a question nobody answers.
    make("encrypted-open", [&](std::vector<Line>& lines, const fs::path& out) {
      const std::string archive = LockedArchive(rng() % 2 == 0 ? "zip" : "7z");
      auto at = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kExit; });
      at = lines.insert(at, Line{Op::kOpenLocked, "-c OPEN " + archive, archive, "", "\r\n"});
      const std::string folder = (out / "z").string();
      lines.insert(at + 1, Line{Op::kExtract, "-c EXTRACT_TO " + folder, folder, "", "\r\n"});
    });
    // The same archive (a zip: its names open without the password) saved by SAVE_TO or UPDATE
    // onto a file of the user's: the password is a question nobody answers, and the file stays.
    std::map<fs::path, std::string> lockedTargets;
    make("encrypted-save", [&](std::vector<Line>& lines, const fs::path& out) {
      static const char* const kTypes[] = {"zip", "7z", "iso", "daa"};
      const std::string archive = LockedArchive("zip");
      const fs::path users = out / (std::string("mine-locked.") + kTypes[rng() % std::size(kTypes)]);
      testsupport::WriteFileBytes(users, "the user's own file\n");
      lockedTargets[users] = "the user's own file\n";
      const bool update = rng() % 2 == 0;
      auto at = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kExit; });
      at = lines.insert(at, Line{Op::kOpenLocked, "-c OPEN " + archive, archive, "", "\r\n"});
      lines.insert(at + 1, Line{update ? Op::kUpdate : Op::kSave, (update ? "-c UPDATE " : "-c SAVE_TO ") + users.string(),
                                users.string(), "", "\r\n"});
    });
    cases.back().usersFiles = lockedTargets;
    make("bare-word", [&](std::vector<Line>& lines, const fs::path&) {
      static const char* const kWords[] = {"OPEN", "SAVE_TO", "UPDATE", "EXTRACT_TO", "EXEC"};
      const std::string word = kWords[rng() % std::size(kWords)];
      lines.insert(lines.begin() + pick(lines.size()), Line{Op::kBare, "-c " + word, word, "", rng() % 2 == 0 ? "\r\n" : " \r\n"});
    });
    // A step that asks: the save sheet of SAVE_AS (to any type, without a path, or onto a file of
    // the user's, which must stay as it was), the Extract dialog, the burn dialog, or EXTRACT_TO
    // into a folder where a file of the user's has the name of one the document holds.
    std::map<fs::path, std::string> usersFiles;
    make("asks", [&](std::vector<Line>& lines, const fs::path& out) {
      static const char* const kSaveTypes[] = {"zip", "kvf", "xdi", "daa", "iso"};
      const std::string image = (out / "burn.iso").string();
      const std::string saveAs = (out / (std::string("as.") + kSaveTypes[rng() % std::size(kSaveTypes)])).string();
      const auto firstSave = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kSave; });
      const size_t kind = rng() % 6;
      auto keep = [&](const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        testsupport::WriteFileBytes(path, content);
        usersFiles[path] = content;
      };
      if (kind == 4) {
        const std::string users = (out / ("mine." + fs::path(firstSave->path).extension().string().substr(1))).string();
        keep(users, "the user's own file\n");
        lines.insert(firstSave + 1, Line{Op::kAsks, "-c SAVE_AS " + users, "", "", "\r\n"});
        return;
      }
      if (kind == 5) {
        // The document holds the first file added once it is saved.
        const auto firstAdd = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kAdd; });
        const std::string name = firstAdd->path == kFolderSource ? kInFolder : firstAdd->path;
        const fs::path folder = out / "mine";
        keep(folder / name, "the user's own " + name + "\n");
        lines.insert(firstSave + 1, Line{Op::kExtract, "-c EXTRACT_TO " + folder.string(), folder.string(), "", "\r\n"});
        return;
      }
      const Line asking[] = {{Op::kAsks, "-c SAVE_AS " + saveAs, "", "", "\r\n"},
                             {Op::kAsks, "-c SAVE_AS", "", "", "\r\n"},
                             {Op::kAsks, "-c EXTRACT_DLG", "", "", "\r\n"},
                             {Op::kAsks, "-c BURN_IMAGE_FILE " + image, "", "", "\r\n"}};
      lines.insert(lines.begin() + pick(lines.size()), asking[kind]);
    });
    cases.back().usersFiles = usersFiles;
    // A byte-order mark in front, as iconv -t UTF-16, Python, editors and PowerShell write it:
    // UTF-16LE, UTF-16BE or UTF-8 text after it, the mark skipped and the first step run.
    {
      const size_t kind = rng() % 3;
      static const char* const kWhat[] = {"utf16le-byte-order-mark", "utf16be-byte-order-mark", "utf8-byte-order-mark"};
      const fs::path out = folder(kWhat[kind]);
      std::vector<Line> lines = Generate(rng, out, temp_.path() / "src");
      std::string bytes;
      if (kind == 2) {
        lines = WithoutZeroEnds(lines);
        bytes = "\xEF\xBB\xBF";
        for (const Line& line : lines) bytes += line.lead + line.text + line.end;
      } else {
        bytes = Encode(lines);
        if (kind == 1) {
          for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        }
        bytes.insert(0, kind == 1 ? "\xFE\xFF" : "\xFF\xFE");
      }
      cases.push_back({kWhat[kind], bytes, HoldsZeroUnit(bytes) ? std::nullopt : std::optional(lines), out});
    }
    // A line that is neither blank nor a step: its writer meant something by it, so the run stops
    // there and names it.
    make("not-a-step", [&](std::vector<Line>& lines, const fs::path& out) {
      const std::string target = (out / "lost.zip").string();
      const std::string kLines[] = {"OPEN " + target, "-C SAVE_TO " + target, "-c", "rem a note", "c EXIT", "--c EXIT",
                                    "\xEF\xBB\xBF-c EXIT"};
      // (Not first: a mark in front of the first line is skipped.)
      lines.insert(lines.begin() + 1 + pick(lines.size() - 1), Line{Op::kNotAStep, kLines[rng() % std::size(kLines)], "", "", "\r\n"});
    });
    // Damage that leaves zero units: zeros over the tail from an even byte on (what a crash
    // leaves), or one zero unit put inside.
    for (const bool tail : {true, false}) {
      const std::string what = tail ? "zero-tail" : "zero-inside";
      const fs::path out = folder(what);
      std::string bytes = Encode(Generate(rng, out, temp_.path() / "src"));
      const size_t at = 2 * (rng() % (bytes.size() / 2));
      if (tail) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\0');
      } else {
        bytes.insert(at, std::string(2, '\0'));
      }
      cases.push_back({what, bytes, std::nullopt, out});
    }
    // The same text big-endian without a mark: nothing tells its order, refused whole.
    {
      const fs::path out = folder("big-endian");
      std::string bytes = Encode(Generate(rng, out, temp_.path() / "src"));
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      cases.push_back({"big-endian", bytes, std::nullopt, out});
    }
    make("no-steps", [](std::vector<Line>& lines, const fs::path&) {
      lines = {{Op::kNoise, "", "", "", "\r\n"}, {Op::kNotAStep, "rem nothing to do", "", "  ", "\n"}, {Op::kNotAStep, "-c", "", "", "\r\n"}};
    });
    // Odd lengths: a byte more, a byte less.
    for (const bool more : {true, false}) {
      const fs::path out = folder(more ? "odd-longer" : "odd-shorter");
      std::string bytes = Encode(Generate(rng, out, temp_.path() / "src"));
      if (more) bytes += '\n'; else bytes.pop_back();
      cases.push_back({more ? "odd-longer" : "odd-shorter", bytes, std::nullopt, out});
    }
    // Cuts: at every byte, or at the start, just inside the last line and a few bytes between.
    {
      // Every folder of a cut has a name of the same length, so a cut falls at the same place.
      const fs::path cutsOf = folder("cut-base0");
      const std::vector<Line> lines = Generate(rng, cutsOf, temp_.path() / "src");
      const std::string whole = Encode(lines);
      std::set<size_t> cuts{0, whole.size() - 4, whole.size() - 5};
      if (everyCut) {
        for (size_t cut = 0; cut < whole.size(); ++cut) cuts.insert(cut);
      } else {
        while (cuts.size() < 8) cuts.insert(rng() % whole.size());
      }
      for (const size_t cut : cuts) {
        char what[16];
        std::snprintf(what, sizeof what, "cut-%05zu", cut);
        // The outputs of each cut go to a folder of its own: the paths are written again.
        const fs::path out = folder(what);
        std::vector<Line> moved = lines;
        for (Line& line : moved) {
          for (std::string* text : {&line.text, &line.path}) {
            for (size_t at = text->find(cutsOf.string()); at != std::string::npos; at = text->find(cutsOf.string(), at + 1)) {
              text->replace(at, cutsOf.string().size(), out.string());
            }
          }
        }
        const std::string bytes = Encode(moved).substr(0, cut);
        std::optional<std::vector<Line>> kept =
            cut % 2 != 0 || HoldsZeroUnit(bytes) ? std::nullopt : LinesKeptByCut(moved, cut);
        cases.push_back({what, bytes, kept, out});
      }
    }
    // Each run finds the mail program that takes the file, mostly; else one that refuses it or none.
    for (Case& c : cases) c.mail = rng() % 2 == 0 ? Mail::kTakes : rng() % 2 == 0 ? Mail::kRefuses : Mail::kAbsent;
    // A list that hands its saved file on when no mail program takes it.
    make("no-mail-program", [&](std::vector<Line>& lines, const fs::path&) {
      const auto saved = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kSave; });
      const auto exit = std::find_if(saved, lines.end(), [](const Line& line) { return line.op == Op::kExit; });
      lines.insert(saved + 1 + pick(static_cast<size_t>(exit - saved - 1)), Line{Op::kEmail, "-c EMAIL", "", "", "\r\n"});
    });
    cases.back().mail = rng() % 2 == 0 ? Mail::kRefuses : Mail::kAbsent;
    // UPDATE of a target it cannot replace: a folder, a pipe, or a file in a folder nobody may
    // write (the run drops the right to write there as root). A file of the user's that is
    // read-only is replaced: UPDATE takes the read-only attribute off first.
    {
      const fs::path out = folder("update-target");
      std::vector<Line> lines = WithoutZeroEnds(Generate(rng, out, temp_.path() / "src"));
      const auto firstSave = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kSave; });
      const std::string ext = fs::path(firstSave->path).extension().string();
      Case c{"update-target", "", std::nullopt, out};
      Op op = Op::kUpdateRefused;
      fs::path target;
      switch (rng() % 4) {
        case 0:
          target = out / ("read-only" + ext);
          testsupport::WriteFileBytes(target, "the user's read-only file\n");
          fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fs::perm_options::replace);
          c.usersFiles[target] = "the user's read-only file\n";
          op = Op::kUpdate;
          break;
        case 1: {
          const fs::path locked = out / "locked";
          fs::create_directory(locked);
          testsupport::WriteFileBytes(locked / ("mine" + ext), "the user's own file\n");
          c.usersFiles[locked / ("mine" + ext)] = "the user's own file\n";
          target = locked / (rng() % 2 == 0 ? "mine" + ext : "new" + ext);
          fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                          fs::perm_options::replace);
          break;
        }
        case 2:
          target = out / ("folder" + ext);
          fs::create_directory(target);
          c.usersOthers[target] = fs::file_type::directory;
          break;
        default:
          target = out / ("pipe" + ext);
          ::mkfifo(target.c_str(), 0644);
          c.usersOthers[target] = fs::file_type::fifo;
          break;
      }
      lines.insert(lines.begin() + pick(lines.size()), Line{op, "-c UPDATE " + target.string(), target.string(), "", "\r\n"});
      c.bytes = Encode(lines);
      c.lines = lines;
      cases.push_back(c);
    }
    // A source gone by the time its ADD runs, or one that an UPDATE before the first save writes
    // over: each list has sources of its own.
    for (const bool vanish : {true, false}) {
      const std::string what = vanish ? "source-gone" : "source-changed";
      const fs::path out = folder(what);
      const fs::path sources = out.string() + "-src";
      fs::copy(temp_.path() / "src", sources, fs::copy_options::recursive);
      std::vector<Line> lines = WithoutZeroEnds(Generate(rng, out, sources));
      Case c{what, "", std::nullopt, out};
      c.sources = sources;
      const auto firstSave = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kSave; });
      std::vector<std::string> added;
      for (auto line = lines.begin(); line != firstSave; ++line) {
        if (line->op == Op::kAdd && (vanish || line->path != kFolderSource)) added.push_back(line->path);
      }
      if (!added.empty()) {
        const std::string name = added[rng() % added.size()];
        if (vanish) {
          fs::remove_all(sources / name);
          c.vanished.insert(name);
          c.vanishedPath = (sources / name).string();
        } else {
          lines.insert(firstSave, Line{Op::kChangeSource, "-c UPDATE " + (sources / name).string(), name, "", "\r\n"});
        }
      }
      c.bytes = Encode(lines);
      c.lines = lines;
      cases.push_back(c);
    }
    // SAVE_TO or UPDATE through a symbolic link: relative or absolute to a file of the user's
    // (replaced), dangling (the file it names is made), or the first of a chain of two.
    {
      const fs::path out = folder("link-target");
      std::vector<Line> lines = WithoutZeroEnds(Generate(rng, out, temp_.path() / "src"));
      const auto firstSave = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kSave; });
      const std::string ext = fs::path(firstSave->path).extension().string();
      Case c{"link-target", "", std::nullopt, out};
      fs::create_directory(out / "linked");
      const fs::path named = out / "linked" / ("named" + ext);
      const fs::path link = out / ("link" + ext);
      const size_t kind = rng() % 4;
      if (kind == 0) fs::create_symlink(fs::path("linked") / named.filename(), link);
      if (kind == 1 || kind == 2) fs::create_symlink(named, link);
      if (kind == 3) {
        fs::create_symlink(named, out / ("hop" + ext));
        fs::create_symlink("hop" + ext, link);
        c.links[out / ("hop" + ext)] = named;
      }
      if (kind != 2) {
        testsupport::WriteFileBytes(named, "the user's file the link names\n");
        c.usersFiles[named] = "the user's file the link names\n";
      }
      c.links[link] = named;
      const Op op = kind == 2 ? Op::kSave : Op::kUpdate;
      lines.insert(firstSave + 1, Line{op, std::string(kind == 2 ? "-c SAVE_TO " : "-c UPDATE ") + link.string(), link.string(), "", "\r\n"});
      c.bytes = Encode(lines);
      c.lines = lines;
      cases.push_back(c);
    }
    // Sizes at the reader's limits: a file a unit over the largest taken (refused whole) and one
    // of exactly that size (run), a step whose path is longer than any the system takes, a blank
    // line of a million units, exactly as many steps as a list may hold, and one more (refused).
    {
      const size_t kind = rng() % 6;
      static const char* const kWhat[] = {"too-large", "largest", "long-path", "long-line", "most-steps", "too-many-steps"};
      const fs::path out = folder(kWhat[kind]);
      std::vector<Line> lines = WithoutZeroEnds(Generate(rng, out, temp_.path() / "src"));
      Case c{kWhat[kind], "", std::nullopt, out};
      const size_t at = static_cast<size_t>(pick(lines.size()));
      if (kind <= 1 || kind == 3) {
        // A blank line (blanks and tabs) whose length makes the file as large as asked; a line
        // of text that is no step would stop the run.
        const size_t fixed = Encode(lines).size() + Utf16Le("\r\n").size();
        const size_t units = kind == 3 ? 1000000 : (kLargestTaskFile - fixed) / 2 + (kind == 0 ? 1 : 0);
        std::string blanks(units, ' ');
        for (size_t i = 0; i < units; i += 7) blanks[i] = '\t';
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{Op::kNoise, "", "", blanks, "\r\n"});
      } else if (kind == 2) {
        const auto add = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.op == Op::kAdd; });
        std::string path = (temp_.path() / "src").string();
        while (path.size() < 5000) path += "/.";
        path += "/" + add->path;
        add->text = "-c ADD " + path;
        c.vanished.insert(add->path);
        c.vanishedPath = path;
      } else {
        const size_t steps = static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const Line& line) { return IsStep(line.op); }));
        const size_t fill = kMostTaskSteps - steps + (kind == 5 ? 1 : 0);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), fill, Line{Op::kFiller, "-c BURN_IMAGE_FILE", "", "", "\r\n"});
      }
      c.bytes = Encode(lines);
      if (kind != 0 && kind != 5) c.lines = lines;
      cases.push_back(c);
    }
    return cases;
  }

  // The names under `folder` (files and folders, recursively, relative).
  static std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) names.insert(item.path().lexically_relative(folder).string());
    return names;
  }

  // The file names an output holds, as 7z lists them; a DAA, XDI, BIN or KVF output, which 7z
  // does not read, once converted into an ISO image or a zip archive.
  std::set<std::string> Listed(const std::string& output) const {
    std::string archive = output;
    if (EndsWith(output, ".kvf") || (IsImage(output) && !EndsWith(output, ".iso"))) {
      archive = (temp_.path() / "converted").string() + (IsImage(output) ? ".iso" : ".zip");
      std::filesystem::remove(archive);
      std::vector<std::string> env = Environment();
      const auto converted = testsupport::RunTool({kZtcmd, "convert", output, "-o", archive}, env);
      EXPECT_EQ(converted.exitCode, 0) << output << converted.output << converted.errors;
    }
    const auto listed = testsupport::RunTool({"7z", "l", "-slt", "-ba", archive}, {"LC_ALL=C.UTF-8"});
    std::set<std::string> names;
    size_t at = 0;
    while ((at = listed.output.find("Path = ", at)) != std::string::npos) {
      const size_t end = listed.output.find('\n', at);
      names.insert(listed.output.substr(at + 7, end - at - 7));
      at = end;
    }
    return names;
  }

  void Check(const Case& c, const RunOutcome& run) {
    std::string steps;
    size_t fillers = 0;
    if (c.lines) {
      for (const Line& line : *c.lines) {
        if (line.op == Op::kFiller) ++fillers;
        else steps += (line.text.size() > 300 ? line.text.substr(0, 60) + "... (" + std::to_string(line.text.size()) + " characters)" : line.text) + "\n";
      }
    }
    if (fillers != 0) steps += "and " + std::to_string(fillers) + " steps that do nothing\n";
    SCOPED_TRACE(c.what + "\n" + steps + run.err.substr(0, 4000));
    ASSERT_NE(run.exitCode, 124) << "the run did not end";
    const Expected expected = c.lines ? Model(*c.lines, c.out / "nowhere", c.mail, c.usersFiles, c.vanished) : Expected{};
    std::set<std::string> written = Tree(c.out);
    // The user's files are there as they were, whatever the run asked about them, unless an
    // UPDATE replaced them.
    // A link saved through names the output; the link itself stays what it was.
    std::set<fs::path> savedThroughLinks;
    for (const auto& [link, named] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link << " is no link any more";
      if (expected.saved.count(link.string()) != 0) {
        savedThroughLinks.insert(named);
        EXPECT_TRUE(fs::is_regular_file(named)) << named << " was not written through " << link;
        if (fs::is_symlink(link) && fs::is_regular_file(named)) {
          EXPECT_TRUE(fs::equivalent(link, named)) << link << " does not lead to " << named;
        }
      }
      for (fs::path part = named.lexically_relative(c.out); !part.empty(); part = part.parent_path()) written.erase(part.string());
      written.erase(link.lexically_relative(c.out).string());
    }
    for (const auto& [path, content] : c.usersFiles) {
      if (expected.saved.count(path.string()) == 0 && savedThroughLinks.count(path) == 0) {
        EXPECT_EQ(testsupport::ReadFileBytes(path), content) << path;
      }
      for (fs::path part = path.lexically_relative(c.out); !part.empty(); part = part.parent_path()) written.erase(part.string());
    }
    for (const auto& [path, type] : c.usersOthers) {
      EXPECT_EQ(fs::symlink_status(path).type(), type) << path;
      if (type == fs::file_type::directory) {
        EXPECT_TRUE(fs::is_empty(path)) << path;
      }
      written.erase(path.lexically_relative(c.out).string());
    }
    bool anyStep = false;
    if (c.lines) anyStep = std::any_of(c.lines->begin(), c.lines->end(), [](const Line& line) { return IsStep(line.op); });
    if (!anyStep) {
      EXPECT_NE(run.exitCode, 0);
      EXPECT_NE(run.err.find("was not run:"), std::string::npos);
      if (c.what == "big-endian") {
        EXPECT_NE(run.err.find("not UTF-16LE"), std::string::npos);
      }
      if (c.what.rfind("zero-", 0) == 0) {
        EXPECT_NE(run.err.find("zero character"), std::string::npos);
      }
      if (c.what == "too-large") {
        EXPECT_NE(run.err.find("it is larger than 16 MB."), std::string::npos);
      }
      if (c.what == "too-many-steps") {
        EXPECT_NE(run.err.find("it holds more than 65,536 steps."), std::string::npos);
      }
      EXPECT_TRUE(written.empty()) << *written.begin();
      return;
    }
    if (expected.stoppedAt) {
      const Line& stop = (*c.lines)[*expected.stoppedAt];
      // -1 after a question nobody answered, as the console's end of input; 1 after a failure.
      EXPECT_EQ(run.exitCode, expected.stoppedByQuestion ? 255 : 1);
      EXPECT_NE(run.err.find("The task stopped at this step: " + stop.text), std::string::npos);
      if (stop.op == Op::kUnknown) {
        EXPECT_NE(run.err.find("\"" + stop.path + "\" is not a command word of task files."), std::string::npos);
      }
      if (stop.op == Op::kNotAStep) {
        EXPECT_NE(run.err.find("\"" + stop.text + "\" is not a step of task files"), std::string::npos);
      }
      if (stop.op == Op::kBare) {
        EXPECT_NE(run.err.find("\"" + stop.path + "\" needs an argument."), std::string::npos);
      }
      if (stop.op == Op::kEmail) {
        EXPECT_NE(run.err.find("No mail program took the file."), std::string::npos);
      }
      // What cannot be written, read or replaced is named.
      if (stop.op == Op::kUpdateRefused) {
        EXPECT_NE(run.err.find(stop.path + "\n"), std::string::npos);
      }
      if (stop.op == Op::kAdd && !c.vanishedPath.empty()) {
        EXPECT_NE(run.err.find(c.vanishedPath + "\n"), std::string::npos);
      }
      if (!expected.changedSource.empty()) {
        EXPECT_NE(run.err.find((c.sources / expected.changedSource).string() + "\n\nFile size changed."), std::string::npos);
      }
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err.find("The task stopped"), std::string::npos);
    }
    // An image that had to change a name said so, and went on.
    for (const auto& [archive, names] : expected.saved) {
      for (const auto& [odd, changed] : kChangedByImage) {
        if (names.count(changed) == 0) continue;
        EXPECT_NE(run.err.find("The file name will be changed to:\n" + changed), std::string::npos) << archive;
      }
    }
    // Exactly the outputs of the steps that ran, each with exactly its files.
    std::set<std::string> outputs;
    for (const auto& [archive, names] : expected.saved) {
      outputs.insert(fs::path(archive).lexically_relative(c.out).string());
      if (const auto cue = CueSheetOf(archive)) {
        outputs.insert(fs::path(*cue).lexically_relative(c.out).string());
        const std::string sheet = testsupport::ReadFileBytes(*cue);
        EXPECT_NE(sheet.find("FILE \"" + fs::path(archive).filename().string() + "\" BINARY"), std::string::npos) << sheet;
      }
      EXPECT_EQ(Listed(archive), names) << archive;
    }
    for (const auto& [folder, names] : expected.extracted) {
      const std::string relative = fs::path(folder).lexically_relative(c.out).string();
      outputs.insert(relative);
      for (const std::string& name : names) outputs.insert(relative + "/" + name);
      std::set<std::string> there = Tree(folder);
      std::erase_if(there, [&](const std::string& name) {
        return names.count(name) == 0 && expected.mayBeWritten.count(folder + "/" + name) != 0 && expected.stoppedAt &&
               (*c.lines)[*expected.stoppedAt].path == folder;
      });
      EXPECT_EQ(there, names) << folder;
      for (const std::string& name : names) {
        if (fs::is_directory(SourceOf(name))) continue;
        EXPECT_EQ(testsupport::ReadFileBytes(fs::path(folder) / name), testsupport::ReadFileBytes(SourceOf(name))) << name;
      }
    }
    // A stopped extraction may have written some of its files; nothing else may be there.
    if (expected.stoppedAt && (*c.lines)[*expected.stoppedAt].op == Op::kExtract) {
      const std::string folder = (*c.lines)[*expected.stoppedAt].path;
      outputs.insert(fs::path(folder).lexically_relative(c.out).string());
      for (const std::string& name : written) {
        if (expected.mayBeWritten.count((c.out / name).string()) != 0) outputs.insert(name);
      }
    }
    for (const auto& [path, content] : c.usersFiles) {
      for (fs::path part = path.lexically_relative(c.out); !part.empty(); part = part.parent_path()) outputs.erase(part.string());
    }
    for (const auto& [link, named] : c.links) outputs.erase(link.lexically_relative(c.out).string());
    EXPECT_EQ(written, outputs);
  }

  testsupport::TempDir temp_;
};

int EnvironmentCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

TEST_F(TaskListProperty, EveryDamagedListEndsSaysWhyAndRunsNoPartOfALine) {
  const int seeds = EnvironmentCount("VB_TASK_SEEDS", 2);
  const bool everyCut = std::getenv("VB_TASK_EVERY_CUT") != nullptr;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<unsigned>(seed));
    const std::vector<Case> cases = Mutate(rng, static_cast<unsigned>(seed), everyCut);
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < cases.size(); ++i) {
      const fs::path task = temp_.path() / ("task-" + std::to_string(seed) + "-" + std::to_string(i));
      testsupport::WriteFileBytes(task, cases[i].bytes);
      ::chmod(task.c_str(), 0600);
      // The two switches the file-manager menu uses, in turn. The limit only tells a run that
      // hangs: a DAA or KVF list on a loaded machine with the sanitizers takes well over 10 s.
      std::vector<std::string> command{"timeout", "-k", "5", "90"};
      // As root the run drops what lets it write where the user cannot.
      if (::geteuid() == 0) command.insert(command.end(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"});
      command.insert(command.end(), {"env", "PATH=" + SearchPath(cases[i].mail), kProgram, i % 2 == 0 ? "-pf" : "-pfh", task.string()});
      commands.push_back(command);
    }
    const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);
    for (size_t i = 0; i < cases.size(); ++i) Check(cases[i], runs[i]);
  }
}

}  // namespace
