// The choice of what to open when an image holds more than one thing: a session of a
// multi-session disc image, a partition of a disk image, or an image of a WIM file. The opening
// code builds the rows; the console or the "Import" dialog picks one (core/services.h,
// ChooseImageSession, ChoosePartition, ChooseWimImage).
#pragma once

#include <string>
#include <vector>

enum class ImportChoiceMode : int { kSession = 0, kPartition = 1, kWim = 2 };

struct ImportChoiceRow {
  std::u16string name;  // "Session 2", "3", "1"
  std::u16string type;  // partitions: the class name; WIM images: the image's name; else empty
  std::u16string size;  // sessions and partitions: the size text
  bool usable = true;   // partitions: the program reads the file system of its class
};

struct ImportChoice {
  ImportChoiceMode mode = ImportChoiceMode::kSession;
  std::vector<ImportChoiceRow> rows;
  int preselected = 0;  // the row taken when none is picked
};

// The row taken without a question: the preselected one when usable, else the first usable row,
// else the preselected one; -1 without rows.
int DefaultImportRow(const ImportChoice& choice);
