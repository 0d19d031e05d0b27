// Expands a pax sparse file ("GNU.sparse.major=1, minor=0", as GNU tar's documentation of its
// sparse formats describes it): the stored data begin with decimal numbers one per line, the
// count of regions and then each region's offset and length, padded with zeros to a multiple of
// 512 bytes; the regions' bytes follow in order. Makers end the map with a region of length 0
// at the real size; a file whose map ends earlier is filled with zeros up to the size its pax
// records state.
#include "containers/archive/sparse_expand_stream.h"

#include <algorithm>
#include <array>

#include "containers/archive/extraction_worker.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"

using namespace sevenzip;

namespace {
constexpr uint64_t kMapBlock = 512;
constexpr size_t kMaxDigits = 20;  // a 64-bit number
}  // namespace

HRESULT CSparseExpandStream::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!(iid == IID_IUnknown || iid == IID_ISequentialOutStream)) return E_NOINTERFACE;
  *object = static_cast<ISequentialOutStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CSparseExpandStream::AddRef() { return ++refCount_; }

ULONG CSparseExpandStream::Release() {
  const uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

bool CSparseExpandStream::TakeMapByte(char c) {
  if (c >= '0' && c <= '9') {
    if (digits_.size() >= kMaxDigits) return false;
    digits_ += c;
    return true;
  }
  if (c != '\n' || digits_.empty()) return false;
  uint64_t value = 0;
  for (const char d : digits_) {
    const uint64_t digit = static_cast<uint64_t>(d - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  digits_.clear();
  if (expected_ == 0) {
    if (value > kMaxRegions) return false;
    expected_ = 2 * value + 1;  // the count itself, then two per region
  }
  numbers_.push_back(value);
  if (numbers_.size() == expected_) {
    for (size_t i = 1; i + 1 < numbers_.size(); i += 2) regions_.push_back({numbers_[i], numbers_[i + 1]});
    numbers_.clear();
    if (!MapIsSound()) return false;
    phase_ = Phase::kPadding;
  }
  return true;
}

bool CSparseExpandStream::MapIsSound() const {
  uint64_t end = 0;
  for (const Region& r : regions_) {
    if (r.offset < end || r.length > realSize_ || r.offset > realSize_ - r.length) return false;
    end = r.offset + r.length;
  }
  return true;
}

HRESULT CSparseExpandStream::WriteInner(const uint8_t* data, uint64_t size) {
  while (size > 0) {
    const auto step = static_cast<uint32_t>(std::min<uint64_t>(size, 1u << 20));
    uint32_t done = 0;
    const HRESULT hr = inner_->Write(data, step, &done);
    if (hr != S_OK) return hr;
    if (done == 0) return E_FAIL;
    data += done;
    size -= done;
    written_ += done;
  }
  return S_OK;
}

HRESULT CSparseExpandStream::WriteZerosTo(uint64_t end) {
  static const std::array<uint8_t, 65536> kZeros{};
  while (written_ < end) {
    const HRESULT hr = WriteInner(kZeros.data(), std::min<uint64_t>(kZeros.size(), end - written_));
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CSparseExpandStream::Advance() {
  while (region_ < regions_.size()) {
    const Region& r = regions_[region_];
    if (const HRESULT hr = WriteZerosTo(r.offset); hr != S_OK) return hr;
    if (regionDone_ < r.length) return S_OK;
    ++region_;
    regionDone_ = 0;
  }
  phase_ = Phase::kDone;
  return WriteZerosTo(realSize_);
}

// The damage is this file's alone: the write fails with the reason left as the last error text,
// and whoever reads the file (an extraction, a save) names it with that reason and goes on with
// the archive's other files.
HRESULT CSparseExpandStream::ReportDamage(std::u16string_view reason) {
  if (g_lastErrorCode.load() == ERR_NONE) SetLastErrorText(reason);
  return E_FAIL;
}

HRESULT CSparseExpandStream::ReportDamagedMap() {
  return ReportDamage(GetLangString(0, u"The map of this sparse file is damaged: the archive is damaged."));
}

HRESULT CSparseExpandStream::CheckDataComplete() {
  switch (phase_) {
    case Phase::kDone: return S_OK;
    case Phase::kBroken: return ReportDamagedMap();
    default:
      return ReportDamage(GetLangString(
          0, u"The data of this sparse file end before its map does: the archive is damaged or cut short."));
  }
}

HRESULT CSparseExpandStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t at = 0;
  HRESULT hr = S_OK;
  while (at < size && hr == S_OK) {
    switch (phase_) {
      case Phase::kMap:
        if (!TakeMapByte(static_cast<char>(bytes[at]))) phase_ = Phase::kBroken;
        ++at;
        ++stored_;
        break;
      case Phase::kPadding: {
        const uint64_t blockEnd = (stored_ + kMapBlock - 1) / kMapBlock * kMapBlock;
        const uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(blockEnd - stored_, size - at));
        at += skip;
        stored_ += skip;
        if (stored_ == blockEnd) {
          phase_ = Phase::kData;
          hr = Advance();
        }
        break;
      }
      case Phase::kData: {
        const Region& r = regions_[region_];
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(r.length - regionDone_, size - at));
        hr = WriteInner(bytes + at, take);
        at += take;
        stored_ += take;
        regionDone_ += take;
        if (hr == S_OK) hr = Advance();
        break;
      }
      case Phase::kDone:  // bytes past the last region are none of the file's
        at = size;
        break;
      case Phase::kBroken:
        return ReportDamagedMap();
    }
  }
  // A map that ends on a block's end is followed by the data at once.
  if (hr == S_OK && phase_ == Phase::kPadding && stored_ % kMapBlock == 0) {
    phase_ = Phase::kData;
    hr = Advance();
  }
  if (phase_ == Phase::kBroken) return ReportDamagedMap();
  if (hr != S_OK) return hr;
  if (processedSize) *processedSize = size;
  return S_OK;
}
