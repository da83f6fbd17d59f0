#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made at test time,
// that no list of public roots holds.

#include <filesystem>
#include <string>

#include "tests/support/http_server.hpp"

namespace mb::test {

// Writes "<stem>.crt" and "<stem>.key" (PEM) into `folder`.
TlsIdentity make_self_signed_identity(const std::filesystem::path& folder, const std::string& stem = "server");

}  // namespace mb::test
