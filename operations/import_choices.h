// The operations' side of choosing what to open in an image: the rows for the sessions of a disc
// layout, the partitions of a disk and the images of a WIM file, and the question itself. On the
// console a numbered question is asked when the front end's standard input is a terminal; with
// piped or no input the row the dialog would preselect is taken (the last session, the first
// partition with a file system the program reads, the first image). In the window the "Import"
// dialog asks (PROMPT_CHOOSE_PARTITION carries the rows).
#pragma once

#include <vector>

#include "core/import_choice.h"
#include "core/partitions.h"

struct DiscLayout;

ImportChoice BuildSessionChoice(const DiscLayout* layout);
// The rows of the partitions that hold something (neither empty nor extended); `listIndexes`
// receives the index in `partitions` of each row.
ImportChoice BuildPartitionChoice(const std::vector<DiskPartition>& partitions, std::vector<int>* listIndexes);
// One row per image, numbered, with the image's name where `names` has one.
ImportChoice BuildWimChoice(int imageCount, const std::vector<std::u16string>& names);

// The chosen row, or -1 when none was chosen (cancelled, or the end of the console input).
int AskImportChoice(const ImportChoice& choice);
// The console form; also used when no window answers.
int AnswerImportChoiceOnConsole(const ImportChoice& choice);
