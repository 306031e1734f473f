// A loopback HTTPS server for end-to-end tests of the real program's updates: serves the files of a folder (the
// feed and the installers, re-read at each request) with a certificate made at start, and writes the certificate
// and the port where the test can find them. Runs until it is sent SIGTERM or SIGINT. With --trickle, requests for
// PATH get an answer whose body comes two bytes at a time for half a minute: slow, but never stalled.
//
//   update_feed_server --root DIR --ca-file FILE --port-file FILE [--trickle PATH]
#include <signal.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "update_manager/testing/update_testing.h"

int main(int argc, char** argv) {
    std::string root, ca_file, port_file, trickle;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--root") root = argv[i + 1];
        else if (flag == "--ca-file") ca_file = argv[i + 1];
        else if (flag == "--port-file") port_file = argv[i + 1];
        else if (flag == "--trickle") trickle = argv[i + 1];
    }
    if (root.empty() || ca_file.empty() || port_file.empty()) {
        std::cerr << "usage: update_feed_server --root DIR --ca-file FILE --port-file FILE\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    update_testing::LoopbackHttpsServer server;
    server.serve_files(root);
    if (!trickle.empty())
        server.set(trickle, {200, "OK", {}, std::vector<std::string>(1000, "  "), /*content_length=*/false});
    std::filesystem::copy_file(server.ca_path(), ca_file, std::filesystem::copy_options::overwrite_existing);
    const std::string url = server.url("/");
    const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
    update_testing::write_file(port_file + ".part", port + "\n");
    std::filesystem::rename(port_file + ".part", port_file);  // the test waits for this file

    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
