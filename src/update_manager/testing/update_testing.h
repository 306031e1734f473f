#pragma once
// Test support for the updater and the update commands: minisign key pairs and signatures made with the minisign
// tool, ZIP archives, temporary folders and a loopback HTTPS server whose certificate is made at run time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_testing {

struct KeyPair {
    std::string public_key_base64;  // Base64 of the public-key file, as the configuration holds it
    std::filesystem::path secret_key;
};
const KeyPair& test_key();   // the key the programs under test trust
const KeyPair& other_key();  // a key they must refuse

// Base64 of the .minisig file text that minisign writes for `data`; prehashed ("ED") unless `legacy`.
std::string sign(const std::string& data, const KeyPair& key, bool legacy = false,
                 const std::string& trusted_comment = "timestamp:1 file:installer");
// The signature file text itself (not Base64).
std::string sign_file_text(const std::string& data, const KeyPair& key, bool legacy = false,
                           const std::string& trusted_comment = "timestamp:1 file:installer");

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
};
std::string make_zip(const std::vector<ZipEntry>& entries);

// A shell script that writes its arguments, one per line, to `record_path`.
std::string recording_installer_script(const std::filesystem::path& record_path);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// HTTPS on 127.0.0.1 with a self-signed certificate for 127.0.0.1 and localhost. One request per connection.
class LoopbackHttpsServer {
public:
    struct Route {
        int status = 200;
        std::string reason = "OK";
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> chunks;       // each written separately, with a short pause between them
        bool content_length = true;            // announce the sum of the chunks
        std::chrono::milliseconds stall{0};    // wait this long after the headers before the body
    };
    LoopbackHttpsServer();
    ~LoopbackHttpsServer();

    void set(const std::string& path, Route route);
    // Paths without a route are answered from the files under `root` (read at each request), in 16 KiB chunks.
    void serve_files(std::filesystem::path root);
    std::string url(const std::string& path) const;  // "https://127.0.0.1:<port><path>"
    const std::filesystem::path& ca_path() const { return ca_path_; }
    std::vector<std::string> request_lines() const;  // e.g. "GET /feed.json HTTP/1.1 accept=application/json"

private:
    void serve();
    void handle(int fd);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    TempDir dir_;
    std::filesystem::path ca_path_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::filesystem::path root_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace update_testing
