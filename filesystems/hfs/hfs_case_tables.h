// The name-ordering tables of HFS and HFS+ catalogs. Catalog B-trees are sorted by these
// orders, so a search must compare names exactly as the volume's writer did.
#pragma once

#include <cstdint>
#include <span>

// The engine start-up step for the two tables. They are compile-time constants, so it has
// nothing left to do; callers may still call it, from any thread, any number of times.
void UnscrambleCaseTables();

// HFS: the sort weight of a Mac Roman character (case-insensitive, diacritic-sensitive).
uint8_t HfsOrderWeight(uint8_t c);

// HFS+: the case-folded value of a UTF-16 unit; 0 for characters the ordering ignores, 0xFFFF
// for U+0000 (which sorts after everything).
uint16_t FoldHfsPlusChar(char16_t c);

// The HFS+ table in its two-level form: 256 page starts (0 = no folding for that high byte),
// then the pages of 256 values; 2,816 values in all.
std::span<const uint16_t> HfsPlusCaseFoldTable();
