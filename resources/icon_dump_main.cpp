// Build-time icon dump: packs the 72 icon files drawn by draw_ui_images.py into the records of
// the start-up bundle's image item, and writes the compressed C source text beside them.
//
// usage: vb_icon_dump RESDIR RECORDS.bin TEXT.txt
#include <cstdio>

#include "resources/res_icon_dump.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RESDIR RECORDS.bin TEXT.txt\n", argv[0]);
    return 2;
  }
  if (!DumpResIcons(argv[1], argv[2], argv[3])) {
    std::fprintf(stderr, "%s: an icon of %s is missing or not a 32-bit icon\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
