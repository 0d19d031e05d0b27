// The real bytes of a sparse file of the pax format ("1.0" layout) from its stored data.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/archive_support.h"
#include "containers/archive/sevenzip_abi.h"

// Takes the stored data of a pax sparse file as the archive library hands them over (a text
// map of the regions that hold data, padded to 512 bytes, then those regions' bytes one after
// another) and writes the file to `inner`: zeros in the holes, each region at its offset, zeros
// after the last one up to `realSize`. A map that cannot stand (a number that is none, regions
// out of order, overlapping or past the real size, more regions than kMaxRegions) fails the
// write, the reason left as the last error text for the reader to name the file with. Only the
// library knows where the stored data end: once it has handed them all over, CheckDataComplete
// tells whether they held every region the map asks for.
class CSparseExpandStream final : public sevenzip::ISequentialOutStream {
 public:
  static constexpr uint64_t kMaxRegions = 1u << 22;  // 64 MiB of map at most

  CSparseExpandStream(ComPtr<sevenzip::ISequentialOutStream> inner, uint64_t realSize)
      : inner_(std::move(inner)), realSize_(realSize) {}
  CSparseExpandStream(const CSparseExpandStream&) = delete;
  CSparseExpandStream& operator=(const CSparseExpandStream&) = delete;

  sevenzip::HRESULT QueryInterface(const sevenzip::GUID& iid, void** object) override;
  sevenzip::ULONG AddRef() override;
  sevenzip::ULONG Release() override;
  sevenzip::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;

  // After the last of the stored data: S_OK when the file was written whole; E_FAIL, the reason
  // left as the last error text, when the data ran out before the map (or the map was damaged).
  // Nothing is written past where the data ran out: no zeros stand in for what is missing.
  sevenzip::HRESULT CheckDataComplete();

 private:
  struct Region {
    uint64_t offset;
    uint64_t length;
  };
  enum class Phase { kMap, kPadding, kData, kDone, kBroken };

  ~CSparseExpandStream() = default;
  // Takes one byte of the map's text; false when the map cannot stand.
  bool TakeMapByte(char c);
  bool MapIsSound() const;
  // Writes zeros up to `end`, then follows the regions as far as the bytes taken allow.
  sevenzip::HRESULT WriteZerosTo(uint64_t end);
  sevenzip::HRESULT WriteInner(const uint8_t* data, uint64_t size);
  // Moves past regions already whole, filling the holes before them and after the last one.
  sevenzip::HRESULT Advance();
  sevenzip::HRESULT ReportDamagedMap();
  sevenzip::HRESULT ReportDamage(std::u16string_view reason);

  std::atomic<uint32_t> refCount_{0};
  ComPtr<sevenzip::ISequentialOutStream> inner_;
  uint64_t realSize_;
  Phase phase_ = Phase::kMap;
  uint64_t stored_ = 0;          // stored bytes taken
  uint64_t written_ = 0;         // real bytes written
  std::string digits_;           // of the number being read
  uint64_t expected_ = 0;        // numbers the map holds, once its count is read
  std::vector<uint64_t> numbers_;
  std::vector<Region> regions_;
  size_t region_ = 0;            // the region being written
  uint64_t regionDone_ = 0;      // its bytes written
};
