// Block-type codes of the deflate variants, shared by the encoder and the decoder.
#pragma once

struct DeflateBlockCodes {
  int stored;
  int fixed;
  int dynamic;
};

// Any variant other than 1 to 3 behaves as the standard one.
constexpr DeflateBlockCodes DeflateCodesOfVariant(int variant) {
  switch (variant) {
    case 1: return {1, 2, 0};
    case 2: return {0, 2, 1};
    case 3: return {1, 0, 2};
    default: return {0, 1, 2};
  }
}
