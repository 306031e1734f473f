// The credential store as the program uses it: every call runs in a credential helper process of its own
// (credential_helper.cpp), which talks to the Secret Service through libsecret. libsecret's calls cannot always be
// ended (one that waits on a prompt whose service has left the bus never returns), but a process can: a call that
// is asked to stop closes its side of the socket (the helper cancels, which dismisses a waiting prompt, and ends),
// and a helper that has not ended kHelperExitGrace later is killed. So a call's thread waits only on its helper's
// socket and its stop token, and returns soon after a stop request; nothing of a stuck call stays in this process,
// and the next call gets a fresh helper with a fresh connection to whatever owns the service then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <system_error>

#include "common/detached_process.h"
#include "credential_store/credential_store.h"
#include "credential_store/helper_protocol.h"

#ifndef COMPANION_HELPER_FROM_BINDIR
#define COMPANION_HELPER_FROM_BINDIR "../libexec/morrin-halvane-companion"
#endif

namespace credential_store {

namespace {

using Operation = HelperRequest::Operation;
using Kind = HelperAnswer::Kind;

// An open descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

StoreFailure system_failure(int error, const std::string& what) {
    return StoreFailure{static_cast<std::uint32_t>(error), what + ": " + std::strerror(error)};
}

HelperAnswer failed(StoreFailure failure) {
    HelperAnswer answer;
    answer.kind = Kind::Failed;
    answer.failure = std::move(failure);
    return answer;
}

// The helper, started with the socket as its standard input and output, its standard error shared with ours,
// nothing else open, and the environment the program was started with (its session bus, not a replaced home's).
std::optional<pid_t> start_helper(const std::string& path, int socket, StoreFailure& failure) {
    const common::StartedProgram started = common::start_program(
        {path}, common::ProgramLookup::AsGiven, {.input_and_output = socket, .own_session = false});
    if (started.error != 0) {
        failure = system_failure(started.error, "the credential helper " + path + " could not be started");
        return std::nullopt;
    }
    return started.pid;
}

// Asks the helper to end (it sees its input end), gives it `grace` to do so, kills it if it has not, and reaps it.
void end_helper(pid_t pid, int socket, std::chrono::milliseconds grace) {
    ::shutdown(socket, SHUT_WR);
    const auto give_up_at = std::chrono::steady_clock::now() + grace;
    char scrap[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{socket, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = ::recv(socket, scrap, sizeof scrap, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // its end is closed: it has ended, or is ending
    }
    ::kill(pid, SIGKILL);  // not reaped yet, so the pid is still its own
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

class HelperProcessStore final : public CredentialStore {
public:
    explicit HelperProcessStore(HelperOptions options) : options_(std::move(options)) {}

    std::optional<StoreFailure> write(const std::string& target, std::string_view blob,
                                      std::stop_token stop) override {
        HelperAnswer answer = ask({Operation::Write, target, std::string(blob)}, std::move(stop));
        if (answer.kind == Kind::Failed) return answer.failure;
        if (answer.kind != Kind::Done) return unexpected();
        return std::nullopt;
    }

    ReadResult read(const std::string& target, std::stop_token stop) override {
        HelperAnswer answer = ask({Operation::Read, target, {}}, std::move(stop));
        switch (answer.kind) {
            case Kind::Failed: return {answer.failure, std::nullopt};
            case Kind::NothingStored: return {};
            case Kind::Blob: return {std::nullopt, std::move(answer.blob)};
            case Kind::Done: break;
        }
        return {unexpected(), std::nullopt};
    }

    std::optional<StoreFailure> remove(const std::string& target, std::stop_token stop) override {
        HelperAnswer answer = ask({Operation::Remove, target, {}}, std::move(stop));
        if (answer.kind == Kind::Failed) return answer.failure;
        if (answer.kind != Kind::Done) return unexpected();
        return std::nullopt;
    }

private:
    static StoreFailure unexpected() { return StoreFailure{EPROTO, "the credential helper answered out of turn"}; }

    HelperAnswer ask(const HelperRequest& request, std::stop_token stop) {
        if (stop.stop_requested()) return failed(StoreFailure{ECANCELED, "the call was given up"});
        // A stop request wakes the wait below.
        Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.get() < 0) return failed(system_failure(errno, "no event descriptor for the credential call"));
        std::stop_callback on_stop(stop, [fd = wake.get()] {
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });

        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return failed(system_failure(errno, "no socket for the credential helper"));
        Descriptor mine(pair[0]);
        Descriptor theirs(pair[1]);
        StoreFailure not_started;
        const auto pid = start_helper(options_.path, theirs.get(), not_started);
        if (!pid) return failed(not_started);
        theirs.reset();  // its end is the helper's alone, so that its exit is seen as the end of the stream

        HelperAnswer answer = exchange(mine.get(), wake.get(), request);
        end_helper(*pid, mine.get(), options_.exit_grace);
        return answer;
    }

    // Sends the request and waits for the answer, the helper's end, or a stop request.
    static HelperAnswer exchange(int socket, int wake, const HelperRequest& request) {
        // A helper that ended at once is seen below, as an end without an answer.
        (void)send_all(socket, encode_frame(request));
        FrameReader reader;
        char buffer[16384];
        for (;;) {
            pollfd waits[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return failed(system_failure(errno, "waiting for the credential helper failed"));
            }
            if (waits[1].revents != 0) return failed(StoreFailure{ECANCELED, "the call was given up"});
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return failed(StoreFailure{EPIPE, "the credential helper ended without an answer"});
            reader.feed({buffer, static_cast<std::size_t>(got)});
            if (auto payload = reader.next()) {
                if (auto answer = decode_answer(*payload)) return std::move(*answer);
                break;
            }
            if (reader.broken()) break;
        }
        return failed(StoreFailure{EPROTO, "the credential helper's answer could not be read"});
    }

    HelperOptions options_;
};

}  // namespace

std::string credential_helper_path() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path folder = failed ? std::filesystem::path() : program.parent_path();
    // Installed: in the program's folder under libexec, beside its bin folder. Built: beside the program.
    const auto installed = (folder / COMPANION_HELPER_FROM_BINDIR / kCredentialHelperName).lexically_normal();
    const auto built = folder / kCredentialHelperName;
    if (::access(installed.c_str(), X_OK) != 0 && ::access(built.c_str(), X_OK) == 0) return built;
    return installed;
}

std::unique_ptr<CredentialStore> make_helper_process_store(HelperOptions options) {
    return std::make_unique<HelperProcessStore>(std::move(options));
}

std::unique_ptr<CredentialStore> make_secret_service_store() {
    return make_helper_process_store(HelperOptions{credential_helper_path()});
}

}  // namespace credential_store
