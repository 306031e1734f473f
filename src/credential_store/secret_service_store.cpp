// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet and others), through libsecret.
// Entries go to the default collection, which persists across sessions, under this program's schema with the
// target name as their one attribute.
#include <libsecret/secret.h>

#include <cstring>

#include "credential_store/credential_store.h"

namespace credential_store {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "zov.erivediziziva.vired",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// libsecret's and D-Bus's descriptions name the service and the cause; they never contain the secret.
StoreFailure take_failure(GError* error) {
    StoreFailure failure;
    if (error) {
        failure.code = static_cast<std::uint32_t>(error->code);
        failure.cause = error->message ? error->message : "";
        g_error_free(error);
    } else {
        failure.cause = "the Secret Service refused without a reason";
    }
    return failure;
}

class SecretServiceStore final : public CredentialStore {
public:
    std::optional<StoreFailure> write(const std::string& target, std::string_view blob) override {
        SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "text/plain");
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                                                  value, nullptr, &error, "target", target.c_str(),
                                                                  nullptr);
        secret_value_unref(value);
        if (!stored || error) return take_failure(error);
        return std::nullopt;
    }

    ReadResult read(const std::string& target) override {
        GError* error = nullptr;
        SecretValue* value =
            secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error) {
            if (value) secret_value_unref(value);
            return {take_failure(error), std::nullopt};
        }
        if (!value) return {};  // nothing stored
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string blob(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return {std::nullopt, std::move(blob)};
    }

    std::optional<StoreFailure> remove(const std::string& target) override {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove, which is what was asked.
        secret_password_clear_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error) return take_failure(error);
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace credential_store
