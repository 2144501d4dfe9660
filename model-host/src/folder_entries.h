// The one test both model and embedder folders share.
#pragma once

#include <string>

namespace ovrane::model {

// Some entry of the folder (names only, not recursive) ends in ".safetensors",
// exact case. False when the folder cannot be listed.
bool holdsSafetensors(const std::string& folder);

}  // namespace ovrane::model
