// Where the search for a UDF virtual allocation table starts: the last sector of the chosen
// session of a disc layout, or of the image when there is no layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "filesystems/udf/udf_partition_maps.h"

namespace {

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const { FreeImageDocument(doc); }
};

struct Track {
  uint8_t mode;
  int32_t start;
  int32_t length;
  int32_t session;
};

// A document of 20,000 sectors with a layout of the given tracks (none: no layout).
std::unique_ptr<ImageDocument, DocumentDeleter> DocumentWith(const std::vector<Track>& tracks) {
  std::unique_ptr<ImageDocument, DocumentDeleter> doc(AllocImageDocument());
  doc->sectorCount = 20000;
  if (tracks.empty()) return doc;
  doc->discLayout = NewDiscLayout();
  DiscLayout* layout = doc->discLayout;
  int sessions = 0;
  for (const Track& t : tracks) {
    const int n = layout->trackCount++;
    layout->trackMode[n] = t.mode;
    layout->trackStart[n] = t.start;
    layout->trackLength[n] = t.length;
    layout->trackSession[n] = t.session;
    sessions = std::max(sessions, t.session + 1);
  }
  layout->sessionCount = sessions > 1 ? sessions : 0;
  return doc;
}

TEST(UdfSessionLastSector, FollowsTheSessionOfTheLayout) {
  constexpr uint8_t kAudio = TRACK_MODE_AUDIO;
  constexpr uint8_t kData = TRACK_MODE_MODE1;
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    int session;
    uint64_t expected;
  };
  const Case cases[] = {
      {"no layout: the image's last sector", {}, -1, 19999},
      {"one data track, no session chosen", {{kData, 0, 700, 0}}, -1, 699},
      {"audio then data, no session chosen: the end of the data track",
       {{kAudio, 0, 1000, 0}, {kData, 1150, 500, 0}}, -1, 1649},
      {"data then audio, no session chosen: the end of the data track, not of the audio",
       {{kData, 0, 600, 0}, {kAudio, 750, 900, 0}}, -1, 599},
      {"first session chosen", {{kData, 0, 700, 0}, {kData, 12000, 300, 1}}, 0, 699},
      {"second session chosen", {{kData, 0, 700, 0}, {kData, 12000, 300, 1}}, 1, 12299},
      {"a session the layout does not have: the image's last sector", {{kData, 0, 700, 0}}, 4, 19999},
  };
  for (const Case& c : cases) {
    auto doc = DocumentWith(c.tracks);
    EXPECT_EQ(GetUdfSessionLastSector(doc.get(), c.session), c.expected) << c.what;
  }
}

}  // namespace
