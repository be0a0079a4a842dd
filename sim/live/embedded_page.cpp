#include "sim/live/embedded_page.h"

namespace panelsim::live {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
    if (path == "/") {
        path = "/index.html";
    }
    for (const EmbeddedFile& file : embeddedPage()) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

} // namespace panelsim::live
