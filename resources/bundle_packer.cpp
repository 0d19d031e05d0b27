// Build-time packer of the start-up bundle: compresses each picture given on the command line
// into one chunked deflate stream with the program's own encoder, checks that it unpacks to the
// picture again, puts the streams back to back and writes them as a C++ source that defines
// StartupBundleData() (core/startup_bundle.h).
//
// usage: vb_bundle_packer OUTPUT.cpp PICTURE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/deflate_codec.h"
#include "core/memory.h"

namespace {

bool ReadFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp PICTURE...\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> bundle;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::uint8_t> picture;
    if (!ReadFile(argv[i], picture) || picture.size() > 16u * 1024 * 1024) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    int length = static_cast<int>(picture.size());
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(DeflateOutputBound(length)));
    int written = CompressChunked(picture.data(), stream.data(), length, static_cast<int>(stream.size()));
    if (written < 8) {
      std::fprintf(stderr, "%s: compressing %s failed\n", argv[0], argv[i]);
      return 1;
    }
    // A bundle that would not unpack to the very picture must not reach the program.
    std::uint8_t* check = nullptr;
    const std::uint8_t* end = nullptr;
    bool same = DecompressChunked(stream.data(), written, &check, &end) == 0 &&
                end == stream.data() + written &&
                std::equal(picture.begin(), picture.end(), check);
    MemFree(check);
    if (!same) {
      std::fprintf(stderr, "%s: %s does not unpack to itself\n", argv[0], argv[i]);
      return 1;
    }
    bundle.insert(bundle.end(), stream.begin(), stream.begin() + written);
  }

  std::string out;
  out += "// Generated at build time by vb_bundle_packer from the pictures of resources/. Do not edit.\n";
  out += "#include \"core/startup_bundle.h\"\n\n";
  out += "namespace {\nalignas(4) const std::uint8_t kBundle[" + std::to_string(bundle.size()) + "] = {\n";
  char hex[8];
  for (std::size_t i = 0; i < bundle.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%u,", bundle[i]);
    out += hex;
    if (i % 24 == 23) out += '\n';
  }
  out += "\n};\n}  // namespace\n\n";
  out += "std::span<const std::uint8_t> StartupBundleData() { return kBundle; }\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
