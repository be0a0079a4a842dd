#include "sim/live/request_source.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "sim/serial/host_address.h"

namespace panelsim::live {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

struct Authority {
    std::string host; // lower case, IPv6 without its brackets
    int port = 0;
};

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isNameChar(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
}

// 1 to 65535, digits only.
std::optional<int> portOf(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// "name", "name:port", "[IPv6]" or "[IPv6]:port", and nothing else: no user part, no path,
// no second colon.
std::optional<Authority> authorityOf(std::string_view text, int defaultPort) {
    Authority out{{}, defaultPort};
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string address(text.substr(1, close - 1));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
            return std::nullopt;
        }
        out.host = lowered(address);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        const std::string_view name = text.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return isNameChar(static_cast<unsigned char>(c));
            })) {
            return std::nullopt;
        }
        out.host = lowered(name);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (!rest.empty()) {
        const auto port = rest.front() == ':' ? portOf(rest.substr(1)) : std::nullopt;
        if (!port) {
            return std::nullopt;
        }
        out.port = *port;
    }
    return out;
}

bool sameHost(const Authority& a, const Authority& b) {
    return a.port == b.port &&
           (a.host == b.host || (isLoopbackHost(a.host) && isLoopbackHost(b.host)));
}

SourceVerdict refuse(int status, std::string reason) {
    return {status, std::move(reason)};
}

} // namespace

SourceVerdict checkSource(const SourceHeaders& headers, bool loopbackServer, bool changesState) {
    if (headers.host.size() != 1) {
        return refuse(400, headers.host.empty() ? "no Host header" : "more than one Host header");
    }
    const auto host = authorityOf(headers.host.front(), kHttpPort);
    if (!host) {
        return refuse(400, "malformed Host header");
    }
    // Pages from another site could reach a loopback server through a name that resolves to
    // 127.0.0.1; a Host that is not a loopback name gives them away.
    if (loopbackServer && !isLoopbackHost(host->host)) {
        return refuse(403, "this server answers loopback addresses only");
    }
    if (!changesState || headers.origin.empty()) {
        return {};
    }
    if (headers.origin.size() > 1) {
        return refuse(400, "more than one Origin header");
    }
    const std::string origin = lowered(headers.origin.front());
    std::optional<Authority> from;
    if (origin.starts_with("http://")) {
        from = authorityOf(origin.substr(7), kHttpPort);
    } else if (origin.starts_with("https://")) {
        from = authorityOf(origin.substr(8), kHttpsPort);
    }
    if (!from || !sameHost(*from, *host)) {
        return refuse(403, "requests that change the run come from its own page only");
    }
    return {};
}

} // namespace panelsim::live
