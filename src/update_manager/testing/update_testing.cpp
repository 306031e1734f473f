/*
 * Helpers behind the update tests. Signatures come from running the minisign tool in a child
 * process on a file written into a temporary folder, with keys loaded once from a fixed key
 * folder. make_zip builds an archive in memory with libzip. LoopbackHttpsServer makes a fresh
 * self-signed certificate, listens on a kernel-chosen loopback port, and runs an accept loop on
 * its own thread that starts one worker per connection. Each worker reads one request, records its
 * request line, and answers from a route set with set() or from the served folder, writing the
 * headers and then the chunks with pauses.
 */
#include "update_manager/testing/update_testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "update_manager/base64.h"

namespace update_testing {

namespace {

// Runs args[0] as given with execv (no PATH lookup), with stdin and stdout sent to /dev/null and
// stderr kept. A nonzero exit or death by signal throws.
void run_or_throw(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // execv needs mutable char pointers that live until the exec, so the strings are copied into
    // storage first.
    std::vector<std::string> storage = args;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the exit status 127 makes the parent throw.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("command failed: " + args[0]);
}

KeyPair load_key(const std::string& name) {
    const std::filesystem::path dir = UPDATE_TEST_KEY_DIR;
    return KeyPair{update_manager::base64_encode(read_file(dir / (name + ".pub"))), dir / (name + ".key")};
}

}  // namespace

const KeyPair& test_key() {
    // Function-local static: the key files are read once, on first use, and the reference stays
    // valid for the rest of the process.
    static const KeyPair key = load_key("test");
    return key;
}
const KeyPair& other_key() {
    static const KeyPair key = load_key("other");
    return key;
}

std::string sign_file_text(const std::string& data, const KeyPair& key, bool legacy,
                           const std::string& trusted_comment) {
    TempDir dir;
    const auto file = dir.path() / "installer";
    const auto sig = dir.path() / "installer.minisig";
    write_file(file, data);
    std::vector<std::string> args = {MINISIGN_EXECUTABLE, "-S", "-s", key.secret_key.string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", trusted_comment};
    // Inserting -l right after -S gives 'minisign -S -l -s ...', which makes minisign sign the raw
    // file instead of its prehash.
    if (legacy) args.insert(args.begin() + 2, "-l");
    run_or_throw(args);
    return read_file(sig);
}

std::string sign(const std::string& data, const KeyPair& key, bool legacy, const std::string& trusted_comment) {
    return update_manager::base64_encode(sign_file_text(data, key, legacy, trusted_comment));
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    // The archive is written into a growable memory buffer; zip_source_keep holds an extra
    // reference so the buffer outlives zip_close and its bytes can be read back.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open_from_source");
    zip_source_keep(src);
    for (const auto& e : entries) {
        zip_int64_t index;
        // A name ending in '/' becomes a directory entry, added without the trailing slash.
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The content is not copied (freep is 0), so each entry's string must stay alive until
            // zip_close writes the archive.
            zip_source_t* data = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            index = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0) throw std::runtime_error("zip add " + e.name + ": " + zip_strerror(za));
        if (e.symlink)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    // After zip_close the source holds the finished archive: it is reopened, its size is found by
    // seeking to the end, and it is read whole.
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    std::string out(std::size_t(size), '\0');
    zip_source_read(src, out.data(), zip_uint64_t(size));
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

std::string recording_installer_script(const std::filesystem::path& record_path) {
    // The script writes to record_path.part and then renames it, so a waiting test never sees a
    // half-written record. The path is single-quoted, so it must not contain a quote.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record_path.string() + ".part'\nmv '" +
           record_path.string() + ".part' '" + record_path.string() + "'\n";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "update-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}
TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions on the top folder are restored first so that remove_all can enter it.
    // Errors land in ec and are ignored, because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    // Opening at the end lets tellg give the size; an empty file returns an empty string.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Creates or truncates the file; the parent folder must already exist.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- loopback HTTPS ----------------------------------------------------------------------------------------------

struct LoopbackHttpsServer::Impl {
    SSL_CTX* ctx = nullptr;
    std::vector<std::thread> workers;
    std::mutex workers_mutex;
};

namespace {

// Issuer and subject are the same certificate, as fits a self-signed one. X509_add_ext stores its
// own copy, so the local extension is freed.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer() : impl_(std::make_unique<Impl>()) {
    // SIGPIPE is ignored so that a client hanging up mid-write makes SSL_write fail instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(std::random_device{}() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_subject_key_identifier, "hash");
    add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_sign(cert, key, EVP_sha256());

    // The certificate is written into the server's own temporary folder, so it is removed along
    // with the server.
    ca_path_ = dir_.path() / "loopback-ca.pem";
    FILE* f = std::fopen(ca_path_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);

    impl_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(impl_->ctx, cert);
    SSL_CTX_use_PrivateKey(impl_->ctx, key);
    // The SSL_CTX_use_* calls take their own references, so the local certificate and key are
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one it chose.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("loopback listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once the context and listen_fd_ are ready, because serve() uses both
    // right away.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    // Setting stop_ ends the accept loop within one 50 ms poll and cuts short the workers' stalls
    // and chunk writes. The accept thread is joined first, so no worker can be added while the
    // list is being joined.
    stop_ = true;
    thread_.join();
    {
        std::lock_guard lock(impl_->workers_mutex);
        for (auto& w : impl_->workers) w.join();
    }
    ::close(listen_fd_);
    SSL_CTX_free(impl_->ctx);
}

void LoopbackHttpsServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void LoopbackHttpsServer::serve_files(std::filesystem::path root) {
    std::lock_guard lock(mutex_);
    root_ = std::move(root);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpsServer::request_lines() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpsServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Polling with a timeout, instead of blocking in accept, lets the loop notice stop_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(impl_->workers_mutex);
        // One thread per connection; threads are joined only in the destructor, so each stays in
        // the list until then.
        impl_->workers.emplace_back([this, fd] { handle(fd); });
    }
}

void LoopbackHttpsServer::handle(int fd) {
    SSL* ssl = SSL_new(impl_->ctx);
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    if (SSL_accept(ssl) <= 0) return finish();
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return finish();
        request.append(buf, std::size_t(n));
    }
    const std::string request_line = request.substr(0, request.find("\r\n"));
    std::string accept;
    if (auto pos = request.find("\r\nAccept: "); pos != std::string::npos)
        accept = request.substr(pos + 10, request.find("\r\n", pos + 2) - pos - 10);
    std::string target = request_line.substr(request_line.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    // The query string is dropped, so '/feed.json?v=1' matches the route '/feed.json'.
    const std::string path = target.substr(0, target.find('?'));
    Route route;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request_line + " accept=" + accept);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            route = it->second;
        } else {
            route = Route{404, "Not Found", {}, {}, true, {}};
            // A path containing '..' or a backslash is never looked up on disk and keeps the 404.
            const bool safe = path.find("..") == std::string::npos && path.find('\\') == std::string::npos;
            std::error_code ec;
            // For a target like '/feed.json', substr(1) drops the leading '/' so the path joins
            // under root_ instead of replacing it.
            if (!root_.empty() && safe && std::filesystem::is_regular_file(root_ / path.substr(1), ec)) {
                const std::string bytes = read_file(root_ / path.substr(1));
                route = Route{200, "OK", {}, {}, true, {}};
                // A 40000-byte file becomes chunks of 16384, 16384 and 7232 bytes.
                for (std::size_t at = 0; at < bytes.size(); at += 16384) route.chunks.push_back(bytes.substr(at, 16384));
            }
        }
    }
    std::size_t total = 0;
    for (const auto& c : route.chunks) total += c.size();
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    // Without Content-Length, the body ends only when the connection closes, which the Connection:
    // close header announces.
    if (route.content_length) head += "Content-Length: " + std::to_string(total) + "\r\n";
    head += "\r\n";
    SSL_write(ssl, head.data(), int(head.size()));
    // The stall sleeps in 20 ms steps, so a stop during a long stall is noticed within one step.
    for (auto waited = std::chrono::milliseconds(0); waited < route.stall && !stop_;
         waited += std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& chunk : route.chunks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the client take each chunk on its own
        // A failed write, such as after the client has gone, ends the body early.
        if (stop_ || SSL_write(ssl, chunk.data(), int(chunk.size())) <= 0) break;
    }
    finish();
}

}  // namespace update_testing
