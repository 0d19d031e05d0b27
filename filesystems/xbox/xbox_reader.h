// The XBOX DVD file system (XDVDFS) reader: the volume descriptor check and the directory
// tables into the document's tree.
#pragma once

#include <cstdint>

struct ImageDocument;
struct TreeFolder;
struct FileSystemLoader;

inline constexpr int kXboxDescriptorSector = 32;
// Folder levels below the root that a tree may have; deeper is a damaged image.
inline constexpr int kMaxXboxDirectoryDepth = 1000;
// Largest directory table read.
inline constexpr uint32_t kMaxXboxDirectoryBytes = 64u << 20;

// 1 when sector 32 holds an XBOX volume descriptor (signature at 0 and at 2028, root table
// position and size nonzero); sets isXbox. The root table's position is stored whenever the
// first signature matches.
int CheckXboxSignature(ImageDocument* doc);
// Reads the directory table at sector (size bytes) into folder and every subfolder below it;
// 0, or -1 when a table cannot be read, is damaged (a record past the table, an offset that
// leads back to a record already taken, a table met twice, too deep) or memory is short.
int LoadXboxTree(ImageDocument* doc, TreeFolder* folder, uint32_t sector, uint32_t size);
// One table into one folder, without its subfolders; 0 or -1.
int ReadXboxDirectory(ImageDocument* doc, TreeFolder* folder, uint32_t sector, uint32_t size);

const FileSystemLoader& XboxFileSystemLoader();
