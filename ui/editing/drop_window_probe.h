// Where a drag of the program's items ended, asked of the X server. A drag that ends with
// nothing taking it looks the same to the toolkit whether a target refused it or the items were
// let go over the bare desktop; only the first may owe the target its files (it may have read
// them during the drag and be waiting to be told they are ready). A window takes drops when it
// carries the XdndAware property; the pointer's window is found by walking down from the root.
// Which program the window belongs to tells whether that target is one that read the files
// during the drag (a program asks for a drag's data through a hidden window of its own).
#pragma once

#include <cstdint>
#include <optional>

// The window under the pointer that takes drops, 0 when none does; nullopt without an X server,
// where nothing is known.
std::optional<uint32_t> DropTargetUnderPointer();
// Whether the two windows were made by one program (through one connection to the X server).
bool SameXClient(uint32_t window, uint32_t otherWindow);
