// Whether a document read from a set of volumes has them all at hand before the set is used as
// a whole: converted, or mounted on a virtual drive, whose service opens the file again by
// itself and can ask nobody. The split DAA/KSI, KVF and XDI images (daa_volumes.h,
// kvf_context.h, xdi_context.h) need every volume to open; an archive the library read in
// volumes needs each volume beside its first one, under its own name, where an open from the
// first volume alone looks for it. While volumes are missing the user is shown the
// missing-volumes question (core/volume_prompts.h) and may put them in place, or give up.
#pragma once

#include <string>
#include <vector>

struct ImageDocument;

// The volumes of the document's split DAA, KVF or XDI set that do not open (their paths); empty
// for a whole set, a single file or any other document. Asks nothing.
[[nodiscard]] std::vector<std::u16string> MissingSetVolumes(ImageDocument* document);

// True when every volume of the document's DAA, KVF or XDI set opens, after asking while some do
// not; false when the user gave up.
[[nodiscard]] bool AllSetVolumesOrAsk(ImageDocument* document);

// The same for a set that is to be opened again from its first volume: an archive's volumes read
// from another place count as missing until they lie beside the first.
[[nodiscard]] bool AllSetVolumesInPlaceOrAsk(ImageDocument* document);
