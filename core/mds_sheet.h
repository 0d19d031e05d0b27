// MDS files ("MEDIA DESCRIPTOR"): the binary sheet beside an .mdf image.
#pragma once

#include <string_view>

struct DiscLayout;

// A new layout read from an MDS file, or null when the file is refused.
DiscLayout* ParseMdsSheet(std::u16string_view sheetPath);
