// Where a drag of the program's items ended, asked of the X server. A drag that ends with
// nothing taking it looks the same to the toolkit whether a target refused it or the items were
// let go over the bare desktop; only the first may owe the target its files (it may have read
// them during the drag and be waiting to be told they are ready). A window takes drops when it
// carries the XdndAware property; the pointer's window is found by walking down from the root.
#pragma once

#include <optional>

// Whether the pointer stands over a window that takes drops; nullopt without an X server, where
// nothing is known.
std::optional<bool> PointerOverDropTarget();
