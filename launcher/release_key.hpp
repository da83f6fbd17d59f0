#pragma once
// The release signer's Ed25519 public key, put together at run time.

#include "feed/transfer.hpp"

namespace mb {

// Assembled from the pieces of the build settings, so that the key does not
// stand in one run in the executable file.
ReleaseKey release_public_key();

}  // namespace mb
