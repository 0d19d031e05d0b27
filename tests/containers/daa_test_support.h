// Shared pieces of the DAA tests: one ISO made by xorriso for the whole suite, writing it as a
// DAA image through the format table with chosen settings, and reading images back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_writer.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace daatest {

using DocPtr = testsupport::DocumentPtr;

struct WriteRequest {
  int level = 0;
  std::string password;
  std::string comment;
  bool split = false;
  int scheme = 0;
  uint64_t volumeSize = 0;
  bool sfx = false;
};

// The suite's ISO: the standard fixture tree plus an incompressible and a compressible file,
// so that images have several chunks and both kinds of chunk content.
struct IsoFixture {
  testsupport::TempDir dir;
  std::filesystem::path source;
  std::filesystem::path iso;
  std::string bytes;
  testsupport::FixtureTree tree;
};
const IsoFixture& SharedIso();

// Points the settings at a private folder for the lifetime of the object.
using PrivateSettings = testsupport::PrivateConfigDir;

// Writes the ISO as a DAA image; false (with the failure recorded) when a write fails.
bool WriteDaa(const std::filesystem::path& out, const WriteRequest& request, const std::string& isoBytes);
// The same through the format-table row of `kind` (DOC_KIND_DAA, DOC_KIND_KVF or DOC_KIND_XDI).
bool WriteContainer(const std::filesystem::path& out, int kind, const WriteRequest& request,
                    const std::string& isoBytes);
// Opens an image file as a document with its tree.
DocPtr OpenDaa(const std::filesystem::path& path, int* code);
// All sectors of the document, or empty when a read fails.
std::string DumpSectors(ImageDocument* doc);

// Answers the password question with a fixed password, checked by the DAA reader.
class PasswordServices : public RecordingServices {
 public:
  explicit PasswordServices(std::string password) : password_(std::move(password)) {}
  int QueryArchivePassword(ImageDocument* doc, void* request) override {
    RecordingServices::QueryArchivePassword(doc, request);
    return CheckDaaPassword(doc, password_.c_str(), request) == 1 ? 1 : 0;
  }

 private:
  std::string password_;
};

}  // namespace daatest
