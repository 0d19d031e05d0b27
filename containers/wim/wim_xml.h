// The names of a WIM file's images, from the XML data the file carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// `xml` is the XML data resource as stored (UTF-16LE, a byte-order mark first). Entry i is the
// NAME of the IMAGE whose INDEX is i + 1, for i below `imageCount`; empty where the data give
// none. Anything that is not such XML gives empty names.
std::vector<std::u16string> ParseWimImageNames(std::span<const uint8_t> xml, int imageCount);
