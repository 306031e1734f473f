#pragma once
// One running instance per user. The first instance binds an abstract Unix socket named from the application
// identifier and the user id (binding the name is the exclusive lock: of two quick launches exactly one gets it)
// and listens on a thread of its own. A later launch connects, checks that the listener belongs to the same user,
// hands over its working folder and arguments as "folder|arg|arg" and ends with code 0 before any window exists.
// The first instance takes messages only from its own user (SO_PEERCRED), of at most kMaxHandoverBytes, each whole
// within a time limit, and calls the callback on the event loop before it acknowledges, so the second process ends
// after the hand-over was handled.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "os/known_folders.h"
#include "shell/shell.h"

namespace os {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

struct Handover {
    std::string working_folder;
    std::vector<std::string> arguments;  // program name first
};

// "folder|arg|arg": the working folder, then every argument, each after a "|".
std::string encode_handover(const std::string& working_folder, const std::vector<std::string>& arguments);
// Splits at the first "|" into the folder and the rest, the rest at every "|"; invalid UTF-8 becomes U+FFFD.
Handover decode_handover(std::string_view message);

// identifier + "-si-" + the user id, and "-" + a hash of $XDG_RUNTIME_DIR when that is set, so that the instance
// is one per user session (without the abstract namespace's leading zero byte).
std::string single_instance_socket_name(const std::string& identifier,
                                        const EnvironmentLookup& env = process_environment());

// This process's arguments (/proc/self/cmdline) and working folder ("" when unreadable).
std::vector<std::string> current_process_arguments();
std::string current_working_folder();

using SecondInstanceCallback = std::function<void(shell::App& app, std::vector<std::string> arguments,
                                                  std::string working_folder)>;

struct SingleInstanceOptions {
    std::string socket_name;                                   // single_instance_socket_name(identifier)
    std::vector<std::string> arguments = current_process_arguments();
    std::string working_folder = current_working_folder();
    std::function<void(int code)> exit_process;                // default: flush standard streams, _exit
    std::chrono::milliseconds answer_timeout = std::chrono::seconds(5);
    // A second launch's whole message must arrive within this time; a slower connection is dropped unanswered.
    std::chrono::milliseconds message_time_limit = std::chrono::seconds(2);
};

class SingleInstancePlugin final : public shell::Plugin {
public:
    SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options);
    ~SingleInstancePlugin() override;  // stops the listener thread

    std::string name() const override { return "single-instance"; }
    // First instance: starts listening and succeeds. A later instance: hands over and ends the process.
    common::Status initialize(shell::App& app) override;

    bool is_first_instance() const { return listen_fd_ >= 0; }

private:
    enum class HandOver { Delivered, NoListener, Failed };
    HandOver hand_over();
    void serve(shell::App& app);
    void serve_one(shell::App& app, int connection);

    SecondInstanceCallback callback_;
    SingleInstanceOptions options_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd that ends the listener thread
    std::thread listener_;
};

}  // namespace os
