// Items an add never reached because it stopped on a failure (a folder with no directory slots
// left, a volume that could not be written, a source that could not be opened). The failing
// item was named as it failed; the ones after it are kept here and named together when the add
// ends, so that the user learns everything that is missing, not only where the add stopped.
// A stop the user chose (No, Cancel) names nothing more: the user knows what was left.
#pragma once

#include <string_view>

// Whether the add is stopping on a failure rather than on the user's word.
bool AddStoppedOnFailure();
// Keeps a disk path the stopped add passes over (on the calling thread, which runs the add).
void NoteItemNotAdded(std::u16string_view diskPath);
// Names every item kept since the last call in one message, and forgets them; nothing when
// there are none.
void ReportItemsNotAdded();
