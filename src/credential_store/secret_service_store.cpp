// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet and others), through libsecret; used
// by the credential helper, one call per process (credential_helper.cpp). Entries go to the default collection, which
// persists across sessions, under this program's schema with the target name as their one attribute. The target
// alone names the entry: lookups and removals do not ask for the schema name, so an entry that another client stored
// under the same target is found and can be cleared.
#include <libsecret/secret.h>

#include <cstring>
#include <optional>
#include <stop_token>

#include "credential_store/secret_service_store.h"

namespace credential_store {

namespace {

constexpr const char* kSchemaName = "zov.erivediziziva.vired";

SecretSchema target_schema(SecretSchemaFlags flags) {
    return {
        kSchemaName,
        flags,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
}

// Written with every entry (libsecret records it as the "xdg:schema" attribute).
const SecretSchema* schema() {
    static const SecretSchema value = target_schema(SECRET_SCHEMA_NONE);
    return &value;
}

// The same attribute, matched without the schema name.
const SecretSchema* by_target() {
    static const SecretSchema value = target_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &value;
}

// A GCancellable that is cancelled when `stop` is requested (at once when it already is), for one call.
//
// The cancel runs on the thread that asks to stop (the helper's reader of its input), while the call itself waits on
// another. g_cancellable_cancel may be called from any thread; libsecret then asks the service to Dismiss a waiting
// prompt and does not wait for the answer, so the cancelling thread is never held. A call whose service never
// completes the dismissed prompt does not return; the helper ends without it.
class Cancellable {
public:
    explicit Cancellable(std::stop_token stop) : cancellable_(g_cancellable_new()) {
        on_stop_.emplace(std::move(stop), Cancel{cancellable_});
    }
    ~Cancellable() {
        on_stop_.reset();  // waits for a cancel running on another thread
        g_object_unref(cancellable_);
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    struct Cancel {
        GCancellable* cancellable;
        void operator()() const { g_cancellable_cancel(cancellable); }
    };
    GCancellable* cancellable_;
    std::optional<std::stop_callback<Cancel>> on_stop_;
};

// After a save, other entries under the same target (stored by another client, so under another schema name)
// would make later lookups answer either one; they go, now that ours is safely stored. Failures leave them.
void remove_foreign_entries(const std::string& target, GCancellable* cancellable) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, nullptr);
    if (!service) return;
    GHashTable* attributes = secret_attributes_build(by_target(), "target", target.c_str(), nullptr);
    GList* items =
        secret_service_search_sync(service, by_target(), attributes, SECRET_SEARCH_ALL, cancellable, nullptr);
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        GHashTable* held = secret_item_get_attributes(item);
        const auto* name = held ? static_cast<const char*>(g_hash_table_lookup(held, "xdg:schema")) : nullptr;
        if (!name || std::strcmp(name, kSchemaName) != 0) secret_item_delete_sync(item, cancellable, nullptr);
        if (held) g_hash_table_unref(held);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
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
    std::optional<StoreFailure> write(const std::string& target, std::string_view blob,
                                      std::stop_token stop) override {
        Cancellable cancellable(std::move(stop));
        SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "text/plain");
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                                                  value, cancellable.get(), &error, "target",
                                                                  target.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error) return take_failure(error);
        remove_foreign_entries(target, cancellable.get());
        return std::nullopt;
    }

    ReadResult read(const std::string& target, std::stop_token stop) override {
        Cancellable cancellable(std::move(stop));
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(by_target(), cancellable.get(), &error, "target",
                                                                target.c_str(), nullptr);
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

    std::optional<StoreFailure> remove(const std::string& target, std::stop_token stop) override {
        Cancellable cancellable(std::move(stop));
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove, which is what was asked.
        secret_password_clear_sync(by_target(), cancellable.get(), &error, "target", target.c_str(), nullptr);
        if (error) return take_failure(error);
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace credential_store
