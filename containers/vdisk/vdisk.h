// Virtual hard disks read as a flat run of 512-byte sectors: VHD (fixed and dynamic), VMDK
// (monolithic sparse files and descriptor files with flat, sparse and zero extents) and VDI
// (versions 1.x and 0.2). The partition layer (core/partitions.h) opens them in this order and
// sends every sector request of the document to the one that answered. Read-only; disks that
// only hold the changes to a parent (differencing VHDs, child VMDKs) are refused with a message,
// because read alone they would give silently wrong data.
#pragma once

#include <cstdint>

struct ImageDocument;
struct VhdState;
struct VmdkState;
struct VdiState;

// 1 when the file is of that format (the state stays in the document); 0 when it is not; -1
// when it is but cannot be read (the reason was shown).
int OpenVhd(ImageDocument* doc);
int OpenVmdk(ImageDocument* doc);
int OpenVdi(ImageDocument* doc);

// The number of 512-byte sectors delivered (0 for a request past the end or a failed read; a
// failure in the middle delivers the sectors done before it).
int ReadVhdSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);
int ReadVmdkSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);
int ReadVdiSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);

uint64_t VhdDiskSize(const ImageDocument* doc);
uint64_t VmdkDiskSize(const ImageDocument* doc);
uint64_t VdiDiskSize(const ImageDocument* doc);

// Free the state and clear the document's slot; null states are accepted.
void FreeVhdState(ImageDocument* doc);
void FreeVmdkState(ImageDocument* doc);
void FreeVdiState(ImageDocument* doc);

// Registers VHD, VMDK and VDI with the partition layer and their state release routines.
void RegisterVirtualDiskContainers();

// Shows why a virtual disk of a known format cannot be read on its own.
void ShowParentDiskRefused(const ImageDocument* doc);
// The message for a disk whose block table gives one stored block to two disk blocks.
void ShowDamagedBlockTableRefused(const ImageDocument* doc);
