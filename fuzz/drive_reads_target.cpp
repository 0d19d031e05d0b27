// The virtual drive's read path over an image whose file fails on chosen byte ranges, as a disk
// with bad sectors does. The first input byte chooses the image's extension; the input ends
// with the failing ranges (below), and what lies between describes the image as extents
// (fuzz/image_extents.py). The image is opened as the drive service opens one for a drive, and
// every file of its tree is read as the kernel reads a drive's file: in 128 KiB requests from
// its start, across its end and beyond it, and at a few offsets that fall between pages.
//
// The ranges fail only once the image is open, as for an image whose folder was shown before the
// disk went bad. Every answer must then be either an error or every byte asked for (up to the
// file's end), equal to what the same read gives from an intact image opened beside it; an
// answer that is short or holds other bytes is a finding, since the kernel would take it for the
// file's end or keep it as the file's pages. Once the source reads again, what a read answers
// must still equal the intact image: a failure must leave no wrong bytes in a reader's cache.
//
// The failing source is made at the calls that read files (fuzz/failing_reads.h), through which
// the drive and the engines read as in the service; the input ends with the failing ranges.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/failing_reads.h"
#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"
#include "outside/drives/file_reads.h"
#include "outside/drives/image_mount.h"
#include "platform/utf.h"

namespace {

// The kinds of image a drive reads differently: plain (straight from the image file), through a
// container's decoder, and through the archive library.
constexpr std::array<std::string_view, 10> kExtensions = {"iso", "bin", "daa", "isz", "xdi", "kvf", "nrg", "dmg", "zip", "7z"};

// The kernel's requests for a drive's file: its read-ahead window.
constexpr std::size_t kRequestBytes = 128 * 1024;
// What one input reads at most, so that a declared size of gigabytes costs no more than a seed:
// enough to cross the chunks, blocks and store pieces of every reader. A few files serve as well
// as many, and an input with many more (an archive of thousands of items) would only make the
// campaign spend its time opening it.
constexpr uint64_t kFileReadLimit = 512u << 10;
constexpr uint64_t kInputReadLimit = 2u << 20;
constexpr std::size_t kMaxFiles = 8;

struct Input {
  uint8_t extension = 0;
  std::span<const uint8_t> extents;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // as the input gives them
};

Input Split(std::span<const uint8_t> data) {
  const fuzz::FailingRangesInput split = fuzz::SplitFailingRanges(data.subspan(1));
  return Input{data[0], split.rest, split.ranges};
}

// One read the kernel could make, and what the intact image answered.
struct Request {
  std::size_t node = 0;
  uint64_t offset = 0;
  std::size_t size = 0;
  bool intactAnswered = false;
  std::vector<uint8_t> intact;
};

std::vector<Request> PlanRequests(const drives::ImageTree& tree) {
  std::vector<Request> requests;
  const auto ask = [&requests](std::size_t node, uint64_t offset, uint64_t size) {
    Request request;
    request.node = node;
    request.offset = offset;
    request.size = static_cast<std::size_t>(size);
    requests.push_back(std::move(request));
  };
  uint64_t budget = kInputReadLimit;
  std::size_t files = 0;
  for (std::size_t index = 1; index < tree.size() && files < kMaxFiles && budget > 0; ++index) {
    const drives::ImageNode& node = tree.Node(index);
    if (node.isFolder) continue;
    ++files;
    const uint64_t read = std::min({node.size, kFileReadLimit, budget});
    budget -= read;
    for (uint64_t offset = 0; offset < read; offset += kRequestBytes) ask(index, offset, kRequestBytes);
    // Across the file's end, at it and beyond it: the answer ends where the file ends.
    ask(index, node.size - std::min<uint64_t>(node.size, 3000), kRequestBytes);
    ask(index, node.size, kRequestBytes);
    ask(index, node.size + 4096, 4096);
    // Pieces that start and end between pages of the image file.
    if (node.size > 2049) ask(index, 2049, std::min<uint64_t>(node.size, 70001));
    if (node.size > 7) ask(index, node.size / 2 + 1, 4095);
  }
  return requests;
}

[[noreturn]] void Finding(const Request& request, const char* what) {
  std::fprintf(stderr, "fuzz: drive read of %zu bytes at %llu of file %zu %s\n", request.size,
               static_cast<unsigned long long>(request.offset), request.node, what);
  std::abort();
}

// The answer's bytes, taken as the kernel takes them; false when they cannot all be taken.
bool TakeAnswer(drives::ReadAnswer& answer, std::vector<uint8_t>* bytes) {
  bytes->assign(answer.size(), 0);
  if (answer.size() == 0) return true;
  fuse_bufvec into = FUSE_BUFVEC_INIT(bytes->size());
  into.buf[0].mem = bytes->data();
  return fuse_buf_copy(&into, &answer.bytes(), static_cast<fuse_buf_copy_flags>(0)) == static_cast<ssize_t>(bytes->size());
}

void ReadIntact(drives::OpenedImage& image, std::vector<Request>& requests) {
  for (Request& request : requests) {
    drives::ReadAnswer answer = drives::AnswerRead(image, image.tree().Node(request.node), request.offset, request.size);
    request.intactAnswered = answer.error() == 0 && TakeAnswer(answer, &request.intact);
  }
}

// Every read answers an error, or the intact image's bytes.
void CheckAnswers(drives::OpenedImage& image, const std::vector<Request>& requests) {
  std::vector<uint8_t> bytes;
  for (const Request& request : requests) {
    const drives::ImageNode& node = image.tree().Node(request.node);
    drives::ReadAnswer answer = drives::AnswerRead(image, node, request.offset, request.size);
    if (answer.error() != 0) continue;
    const uint64_t expected = request.offset >= node.size ? 0 : std::min<uint64_t>(request.size, node.size - request.offset);
    if (answer.size() != expected) Finding(request, "answered another length than the file holds there");
    if (!TakeAnswer(answer, &bytes)) Finding(request, "answered bytes that could not be taken whole");
    if (request.intactAnswered && bytes != request.intact) Finding(request, "answered other bytes than the intact image");
  }
}

bool SameShape(const drives::ImageTree& a, const drives::ImageTree& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.Node(i).size != b.Node(i).size || a.Node(i).isFolder != b.Node(i).isFolder) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz::ScratchFolder().empty()) return 0;
  fuzz::PrepareEngines();
  const Input input = Split(std::span<const uint8_t>(data, size));
  const platform::FileHandle file = fuzz::ExtentsFile(input.extents);
  if (file == platform::kNoFile) return 0;
  static fuzz::InputName name;
  const std::string path = name.For(file, kExtensions[input.extension % kExtensions.size()]);
  struct stat held {};
  const bool known = ::fstat(file, &held) == 0;
  platform::CloseFile(file);
  if (path.empty() || !known || held.st_size <= 0) return 0;
  const std::u16string imagePath = platform::Utf8ToUtf16(path);

  std::string error;
  const std::u16string password(fuzz::kSeedPassword);
  const std::shared_ptr<drives::OpenedImage> intact = drives::OpenedImage::Open(imagePath, password, &error);
  if (intact == nullptr) return 0;
  std::vector<Request> requests = PlanRequests(intact->tree());
  ReadIntact(*intact, requests);
  const std::shared_ptr<drives::OpenedImage> image = drives::OpenedImage::Open(imagePath, password, &error);
  if (image == nullptr || !SameShape(intact->tree(), image->tree())) return 0;

  fuzz::StartFailing(held, input.ranges);
  CheckAnswers(*image, requests);
  fuzz::StopFailing();
  // The source reads again: nothing a failure left behind may answer for it.
  CheckAnswers(*image, requests);
  return 0;
}
