// Ripping a simulated audio disc (a BIN of sox pink noise with a CUE sheet of 5-minute tracks):
// `ztcmd extract` to FLAC (level 5) and to MP3 (CBR 128 kbps) against `flac -5` and
// `lame --cbr -b 128` on a WAV of the same PCM, whole programs in alternating order; prints the
// times, CPU and peak memory of each and the ratios ours / peer.
//
// Usage: rip_bench [minutes = 60] [work folder = $TMPDIR or /tmp]
#include "bench/whole_program.h"

int main(int argc, char** argv) {
  using namespace bench;
  const int minutes = std::max(1, argc > 1 ? std::atoi(argv[1]) : 60);
  const fs::path work = WorkFolder("rip_bench", argc, argv, 2);
  const fs::path bin = work / "disc.bin";
  const fs::path wav = work / "disc.wav";
  const std::string seconds = std::to_string(minutes * 60);
  if (!RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw",
                   bin.string(), "synth", seconds, "pinknoise", "vol", "0.3"}).ok ||
      !RunProgram({"sox", "-t", "raw", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", bin.string(),
                   wav.string()}).ok) {
    std::fprintf(stderr, "sox could not make the disc\n");
    return 1;
  }
  std::string sheet = "FILE \"disc.bin\" BINARY\n";
  for (int track = 0; track * 5 < minutes && track < 99; ++track) {
    char line[96];
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:00:00\n", track + 1, track * 5);
    sheet += line;
  }
  std::ofstream(work / "disc.cue") << sheet;

  const fs::path out = work / "out";
  auto clearOut = [out] {
    fs::remove_all(out);
    fs::create_directories(out);
  };
  // Our side reads its output format from the settings: 5 FLAC, 3 MP3 (the default MP3 format is CBR 128).
  auto ourEnvironment = [&work](const char* name, int format) {
    std::vector<std::string> environment = OurEnvironment(work / name);
    std::ofstream(work / name / "config" / "hkcu.reg", std::ios::app)
        << "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n\"AudioOutputFormat\"=dword:0000000" << format << "\r\n\r\n";
    return environment;
  };
  const std::vector<std::string> rip = {kZtcmd, "extract", (work / "disc.cue").string(), "/", "-od", out.string()};
  const std::vector<std::pair<std::vector<Contender>, const char*>> comparisons = {
      {{{"ztcmd extract (FLAC)", rip, clearOut, ourEnvironment("flac", 5)},
        {"flac -5", {"flac", "-s", "-f", "-5", wav.string(), "-o", (out / "disc.flac").string()}, clearOut, {}}},
       "FLAC"},
      {{{"ztcmd extract (MP3)", rip, clearOut, ourEnvironment("mp3", 3)},
        {"lame --cbr -b 128", {"lame", "--quiet", "--cbr", "-b", "128", wav.string(), (out / "disc.mp3").string()},
         clearOut, {}}},
       "MP3"},
  };
  for (const auto& [contenders, name] : comparisons) {
    std::printf("Ripping %d minutes of audio to %s\n", minutes, name);
    const std::vector<RunResult> results = Compare(contenders, 3);
    if (results.empty()) return 1;
    PrintComparison(contenders, results);
  }
  fs::remove_all(work);
  return 0;
}
