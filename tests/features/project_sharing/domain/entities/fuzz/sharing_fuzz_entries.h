#pragma once

#include <cstddef>
#include <cstdint>

// The fuzz entries of the sharing decoders. Each is a libFuzzer target of its own (built with clang on
// request, where the entry becomes LLVMFuzzerTestOneInput) and runs its seed corpus as a test here.
// Each returns 0 and aborts on a broken invariant.
int sharingFrameFuzzOne(const std::uint8_t* data, std::size_t size);
int sharingChunkFuzzOne(const std::uint8_t* data, std::size_t size);
int sharingOfferFuzzOne(const std::uint8_t* data, std::size_t size);
