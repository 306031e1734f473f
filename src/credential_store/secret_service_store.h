#pragma once
// libsecret's side of the credential store, for the credential helper: the program itself never calls libsecret (see
// make_secret_service_store in credential_store.h).
#include <memory>

#include "credential_store/credential_store.h"

namespace credential_store {

// Blocks the calling thread for each call; a stop request cancels the call (a waiting prompt is dismissed), which
// then returns unless the service never completes the dismissed prompt.
std::unique_ptr<CredentialStore> make_libsecret_store();

}  // namespace credential_store
