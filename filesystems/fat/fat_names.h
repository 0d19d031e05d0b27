// Names of new FAT entries: a unique 8.3 short alias (upper case, "~N" tail when the long name
// does not fit or is taken) and the long name padded into 13-character slot pieces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TreeFolder;

struct FatShortName {
  std::array<uint8_t, 11> field{};  // blank-padded NAME + EXT
  std::string text;                 // "NAME.EXT" or "NAME", as entered in the folder's narrowIndex
};

// Upper-case letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~: what a short name (and a
// volume label) may hold.
bool AllowedInFatShortName(char16_t c);
// False when no unique alias was found. Files and folders are named alike: the base never
// spills into the extension field.
bool MakeFatShortName(TreeFolder* folder, std::u16string_view longName, FatShortName* out);
// The name followed by a NUL and 0xFFFF fill up to a multiple of 13 (nothing when it already
// is one); false for an empty name or one over 255 characters.
bool PadFatLongName(std::u16string_view name, std::u16string* padded);
// Writes the long-name slots from `firstSlot` on: the last piece first, orders n down to 1,
// the first written slot marked 0x40.
void WriteFatLongNameSlots(uint8_t* firstSlot, const std::u16string& padded, uint8_t checksum);
