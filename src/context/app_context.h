#pragma once
// The application context: everything fixed at build time that the shell needs to create the windows and serve
// the pages. Built once at start-up (on its own thread) and handed to the shell.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace context {

class EmbeddedFiles;  // embedded_files.h: the compressed front-end file table

struct WindowDecl {
    std::string label;
    std::string page;   // path in the embedded table, without leading "/"
    std::string title;
    int width = 800;    // initial inner size, logical pixels
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool focus = true;  // takes the focus when first shown
    // Common to every window of this program.
    bool visible = false;  // created hidden; the program shows windows itself
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focusable = true;
};

struct Product {
    std::string name;         // "Morrin Halvane Voice"
    std::string version;      // "0.1.6"
    std::string identifier;   // "zov.erivediziziva.vired"
    std::string package_name; // "morrin-halvane-companion"
    std::string authors;
    std::string description;
    std::string publisher;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
};

struct AppContext {
    Product product;
    std::vector<WindowDecl> windows;  // declaration order
    std::string security_policy;      // the configured CSP text
    std::string browser_args;
    std::string dev_url;              // parsed at start; a bad one fails the context build
    UpdaterSettings updater;
    std::vector<std::uint8_t> icon_rgba;  // 32x32 RGBA
    bool global_script_object = true;     // every page also gets the page interface as a global object
    std::shared_ptr<const EmbeddedFiles> files;  // served through context::PageServer (page_server.h)
};

}  // namespace context
