// Host names and addresses of this machine's network side: shared by the TCP line and the
// servers that must stay on loopback unless told otherwise.
#pragma once

#include <string_view>

namespace panelsim {

// True for 127.0.0.0/8, ::1 and "localhost": the addresses only this machine reaches.
bool isLoopbackHost(std::string_view host);

} // namespace panelsim
