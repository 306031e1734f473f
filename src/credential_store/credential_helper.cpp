// The credential helper: one call of the credential store per process, started by the program for that call
// (helper_process_store.cpp). It reads one request from its standard input, makes the call through libsecret, writes
// one answer to its standard output and ends. While the call runs, two more threads watch:
//  - its input: when the program closes it (the call's time ran out, or the program has gone), the call is
//    cancelled, which sends the service a Dismiss for a waiting prompt; that message is flushed to the bus and the
//    helper ends without an answer, whether or not libsecret's call has returned;
//  - the session bus: when org.freedesktop.secrets loses its owner (the service left the bus, or another took its
//    place), or the bus closes the connection, the call is answered as failed at once and the helper ends, since
//    libsecret's call waiting on the service that has gone may never return.
// It writes nothing else anywhere: the secret only ever travels on the socket.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "credential_store/helper_protocol.h"
#include "credential_store/secret_service_store.h"

namespace {

using namespace credential_store;

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr const char* kServiceName = "org.freedesktop.secrets";

// Taken by the first thread that ends the helper, and never given back: only one answer is ever written.
std::mutex g_ending;

void write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the program has gone
        written += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void end_with(const HelperAnswer* answer) {
    g_ending.lock();
    if (answer) write_all(kOutput, encode_frame(*answer));
    ::_exit(0);
}

HelperAnswer failed(std::uint32_t code, std::string cause) {
    HelperAnswer answer;
    answer.kind = HelperAnswer::Kind::Failed;
    answer.failure = StoreFailure{code, std::move(cause)};
    return answer;
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (!old_owner || !*old_owner) return;  // the service has just started: nothing of this call is lost
    const HelperAnswer answer = failed(G_DBUS_ERROR_NO_REPLY, "the Secret Service left the session bus before it answered");
    end_with(&answer);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer) {
    const HelperAnswer answer = failed(G_DBUS_ERROR_DISCONNECTED, "the session bus closed the connection");
    end_with(&answer);
}

// From now on a change of the service's owner, or the end of the connection, answers the call; the round trip
// makes sure the bus has the subscription before the call starts.
void watch_the_service(GDBusConnection* bus) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(on_closed), nullptr);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", kServiceName, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_owner_changed, nullptr, nullptr);
    // Both are delivered on the default main context, which only this thread runs (libsecret's blocking calls run
    // contexts of their own).
    std::thread([] { g_main_loop_run(g_main_loop_new(nullptr, FALSE)); }).detach();
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

// Waits for the end of the input, then gives the call up.
void watch_the_input(std::stop_source stop, GDBusConnection* bus) {
    char scrap[256];
    for (;;) {
        const ssize_t n = ::read(kInput, scrap, sizeof scrap);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    stop.request_stop();  // cancels the call; a waiting prompt is sent a Dismiss
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    end_with(nullptr);
}

std::optional<HelperRequest> read_request() {
    FrameReader reader;
    char buffer[4096];
    for (;;) {
        if (auto payload = reader.next()) return decode_request(*payload);
        if (reader.broken()) return std::nullopt;
        const ssize_t n = ::read(kInput, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        reader.feed({buffer, static_cast<std::size_t>(n)});
    }
}

HelperAnswer call(CredentialStore& store, const HelperRequest& request, std::stop_token stop) {
    using Operation = HelperRequest::Operation;
    HelperAnswer answer;
    std::optional<StoreFailure> failure;
    switch (request.operation) {
        case Operation::Write: failure = store.write(request.target, request.blob, stop); break;
        case Operation::Remove: failure = store.remove(request.target, stop); break;
        case Operation::Read: {
            ReadResult read = store.read(request.target, stop);
            failure = std::move(read.failure);
            if (failure) break;
            if (!read.blob) {
                answer.kind = HelperAnswer::Kind::NothingStored;
            } else if (read.blob->size() > kMaxPayloadBytes - 16) {
                failure = StoreFailure{EFBIG, "the stored entry is larger than 1 MiB"};
            } else {
                answer.kind = HelperAnswer::Kind::Blob;
                answer.blob = std::move(*read.blob);
            }
            break;
        }
    }
    if (failure) return failed(failure->code, std::move(failure->cause));
    return answer;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    const auto request = read_request();
    if (!request) return 2;  // nobody to answer, or nothing that could be understood

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        const HelperAnswer answer = error ? failed(static_cast<std::uint32_t>(error->code), error->message)
                                          : failed(G_DBUS_ERROR_FAILED, "no session bus");
        end_with(&answer);
    }
    std::stop_source stop;
    std::thread(watch_the_input, stop, bus).detach();
    watch_the_service(bus);

    auto store = make_libsecret_store();
    const HelperAnswer answer = call(*store, *request, stop.get_token());
    end_with(&answer);
}
