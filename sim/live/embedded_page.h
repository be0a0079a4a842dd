// The live view's page (HTML, CSS, JavaScript), compiled into the program from the files in
// sim/live/page/ by a build step, so that nothing is read from disk at run time.
#pragma once

#include <span>
#include <string_view>

namespace panelsim::live {

struct EmbeddedFile {
    std::string_view path; // as requested: "/index.html", "/app.js", ...
    std::string_view contentType;
    std::string_view bytes;
};

std::span<const EmbeddedFile> embeddedPage();

// The file served for a request path ("/" is "/index.html"), or null.
const EmbeddedFile* findEmbeddedFile(std::string_view path);

} // namespace panelsim::live
