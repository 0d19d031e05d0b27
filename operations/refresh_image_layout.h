// Building the virtual image of the current compilation before it is burned on the fly.
#pragma once

struct ImageDocument;

// Replaces the document's virtual image by a new one filled by one run of the image job (in
// virtual mode, with callbacks that do nothing). The layout end becomes the document's layout
// sector count. 0 when the job succeeded, else -1 (the cause in g_lastErrorCode).
int RefreshImageLayoutForBurn(ImageDocument* document);
