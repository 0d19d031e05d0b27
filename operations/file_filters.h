// The type filters of the open and save dialogs. Each builder returns a list in the
// separator-zero form of core/formatting.h (label "text (patterns)", patterns, ..., an empty
// text at the end); the dialogs translate it into their own filter form.
#pragma once

#include <string>

std::u16string BuildOpenFilter();
std::u16string BuildImageOpenFilter();
std::u16string BuildZip7zFilter();
std::u16string BuildIsoFilter();
std::u16string BuildZipFilter();
std::u16string Build7zFilter();
std::u16string BuildKvfFilter();
std::u16string BuildAllFilesFilter();
std::u16string BuildMusicFilesFilter();
std::u16string BuildVideoFilesFilter();
std::u16string BuildBinFilter();
std::u16string BuildXdiFilter();
