// Display names of a document and of its image type, as the title bar, the properties and the
// status texts show them.
#pragma once

#include <optional>
#include <string>

struct ImageDocument;

// The name of the archive library's format of an archive document (empty when none); set by the
// archive bridge when it is loaded.
using ArchiveFormatNameFn = std::u16string (*)(const ImageDocument* doc);
extern ArchiveFormatNameFn g_archiveFormatName;
// The main frame's title text, used for a document without any path; set by the UI.
using MainFrameTitleFn = std::u16string (*)();
extern MainFrameTitleFn g_mainFrameTitle;

// A disc document: "Drive [X:]"; opened through its sheet: the sheet path; else the image path;
// with no path: the main frame's title (empty without a main frame). nullopt for a null document.
std::optional<std::u16string> GetDocumentDisplayName(const ImageDocument* doc);
// The type shown in properties and status texts ("CD/DVD/BD Image File", "XBOX DVD Image", ...).
std::optional<std::u16string> GetImageTypeName(const ImageDocument* doc);
