#pragma once
// Shared fixture of the shell logic's tests: fresh process-wide records with a hand-moved clock, a fake foreground
// window, captured diagnostics and private folders, on an in-memory shell with the four declared windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/shell_state.h"
#include "shell/memory/memory_shell.h"

namespace lib::testing {

namespace fs = std::filesystem;

inline context::AppContext four_windows(std::vector<std::string> labels = {"main", "voice-overlay", "map-window",
                                                                           "layout-editor"}) {
    context::AppContext ctx;
    ctx.product.name = "Morrin Halvane Voice";
    ctx.product.identifier = "zov.erivediziziva.vired";
    for (const auto& label : labels) {
        context::WindowDecl decl;
        decl.label = label;
        ctx.windows.push_back(decl);
    }
    return ctx;
}

// Waits (really) until `condition` holds: for effects that other threads produce. The limit leaves room for a
// machine busy with other work; a condition that holds ends the wait at once.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("lib-test-" + std::to_string(std::random_device()()));
        fs::create_directories(home);
        clock = std::make_shared<ManualClock>();
        foreground = std::make_shared<os::FakeForegroundWindows>();
        install();
    }

    void TearDown() override {
        install_process_state(ShellServices{std::make_shared<ManualClock>(), nullptr, nullptr, nullptr});
        app.reset();
        fs::remove_all(home);
    }

    // Fresh records (as at a new start of the program) with this fixture's services.
    void install(std::map<std::string, std::string> environment = {}) {
        if (environment.empty()) environment = {{"HOME", home.string()}};
        ShellServices services;
        services.clock = clock;
        services.foreground = foreground;
        services.write_stderr = [this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        };
        services.environment = [environment](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        install_process_state(std::move(services));
    }

    shell::memory::MemoryApp& make_app(context::AppContext ctx = four_windows(), shell::AppSpec spec = {}) {
        app = std::make_unique<shell::memory::MemoryApp>(std::move(ctx), std::move(spec));
        app->create_windows();
        return *app;
    }

    std::vector<std::string> stderr_lines() {
        std::lock_guard lock(lines_mutex);
        return lines;
    }
    void clear_lines() {
        std::lock_guard lock(lines_mutex);
        lines.clear();
    }
    // The diagnostics without their timestamps ("2026-... UTC " is cut off debug lines).
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto line : stderr_lines()) {
            auto utc = line.find(" UTC ");
            if (line.size() > 4 && line[4] == '-' && utc != std::string::npos) line = line.substr(utc + 5);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        return out;
    }

    static std::string read_file(const fs::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path home;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<os::FakeForegroundWindows> foreground;
    std::unique_ptr<shell::memory::MemoryApp> app;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

}  // namespace lib::testing
