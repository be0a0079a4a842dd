// Where a request comes from, as its Host and Origin headers say: the checks that keep pages
// of other sites out of a loopback live view. Pure: header values in, a verdict out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace panelsim::live {

struct SourceHeaders {
    // Every value of each header, in the order sent (names match in any case).
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
};

struct SourceVerdict {
    int status = 0;     // 0 when the request may go on, else 400 or 403
    std::string reason; // one line
};

// One Host, "name[:port]" or "[IPv6]:port" with nothing else in it; on a loopback server the
// name must be a loopback one (in any case: LOCALHOST is localhost). A request that changes
// state may carry one Origin, and only the page's own: "http://" or "https://" and the same
// host and port as Host (two loopback names count as the same host); "null" and other
// sites are refused.
SourceVerdict checkSource(const SourceHeaders& headers, bool loopbackServer, bool changesState);

} // namespace panelsim::live
