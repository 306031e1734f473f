// The updater's public key, compiled in from the build setting COMPANION_UPDATER_PUBKEY.
#include "context/app_context_builder.h"

#ifndef COMPANION_UPDATER_PUBKEY
#define COMPANION_UPDATER_PUBKEY ""
#endif

namespace context {

std::string_view updater_public_key() { return COMPANION_UPDATER_PUBKEY; }

}  // namespace context
