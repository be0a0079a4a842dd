// The strict check of request heads, byte by byte as they arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/live/request_head.h"

namespace panelsim::live {
namespace {

using Verdict = HeadScan::Verdict;
using namespace std::string_literals;

TEST(RequestHead, CompleteOnlyWithTheEmptyLineAndTellsTheBodyLength) {
    const std::string head = "POST /api/touch HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                             "Content-Type: application/json\r\nContent-Length: 27\r\n\r\n";
    // Every prefix is still waiting, never refused.
    for (std::size_t n = 0; n < head.size(); ++n) {
        EXPECT_EQ(scanRequestHead(head.substr(0, n)).verdict, Verdict::Incomplete) << n;
    }
    const HeadScan scan = scanRequestHead(head + R"({"kind":"down","x":1,"y":2})" + "GET /");
    ASSERT_EQ(scan.verdict, Verdict::Complete) << scan.error;
    EXPECT_EQ(scan.headBytes, head.size());
    EXPECT_EQ(scan.bodyBytes, 27u);

    const HeadScan get = scanRequestHead("GET / HTTP/1.0\r\nX-Empty:\r\nA: b\tc \r\n\r\n");
    EXPECT_EQ(get.verdict, Verdict::Complete) << get.error;
    EXPECT_EQ(get.bodyBytes, 0u);
}

struct BadHead {
    std::string head;
    const char* reasonPart;
};

TEST(RequestHead, RefusesMalformedHeadsWithAOneLineReason) {
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i) {
        many += "X-" + std::to_string(i) + ": 1\r\n";
    }
    const std::vector<BadHead> cases = {
        {"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "colon"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\0x\r\n\r\n"s, "control character"},
        {"GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         "control character"},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "control character"},
        {"GET / HTTP/1.1\nHost: x\n\n", "CR LF"},
        {"GET / HTTP/1.1\r\nHost: x\n", "CR LF"},
        {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "folded"},
        {"GET / HTTP/1.1\r\nBad Name: 1\r\n\r\n", "header name"},
        {"GET / HTTP/1.1\r\n: 1\r\n\r\n", "header name"},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n", "more than one"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "too large"},
        {"\r\nGET / HTTP/1.1\r\n\r\n", "request line"},
        {"GET /\r\n\r\n", "request line"},
        {"GET  / HTTP/1.1\r\n\r\n", "request line"},
        {"GET / HTTP/2.0\r\n\r\n", "request line"},
        {"GET /a\x7f HTTP/1.1\r\n\r\n", "request line"},
        {many + "\r\n", "too many header lines"},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a'), "too large"},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n", "too large"},
    };
    for (const BadHead& c : cases) {
        const HeadScan scan = scanRequestHead(c.head);
        EXPECT_EQ(scan.verdict, Verdict::Bad) << testing::PrintToString(c.head.substr(0, 80));
        EXPECT_NE(scan.error.find(c.reasonPart), std::string::npos) << scan.error;
        EXPECT_EQ(scan.error.find('\n'), std::string::npos) << scan.error;
    }
}

// A GET whose head, the empty line included, is exactly size bytes long.
std::string headOfSize(std::size_t size) {
    const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// A head with this many header lines.
std::string headWithLines(std::size_t lines) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < lines; ++i) {
        head += "X-" + std::to_string(i) + ": 1\r\n";
    }
    return head + "\r\n";
}

TEST(RequestHead, EveryLimitHoldsAtItsEdgeAndRefusesOneMore) {
    const HeadScan atSize = scanRequestHead(headOfSize(kMaxHeadBytes));
    EXPECT_EQ(atSize.verdict, Verdict::Complete) << atSize.error;
    EXPECT_EQ(atSize.headBytes, kMaxHeadBytes);
    const HeadScan overSize = scanRequestHead(headOfSize(kMaxHeadBytes + 1));
    EXPECT_EQ(overSize.verdict, Verdict::Bad);
    EXPECT_NE(overSize.error.find("too large"), std::string::npos) << overSize.error;
    // Still arriving: refused as soon as it cannot end within the limit.
    EXPECT_EQ(scanRequestHead(headOfSize(kMaxHeadBytes + 1).substr(0, kMaxHeadBytes)).verdict,
              Verdict::Incomplete);
    EXPECT_EQ(
        scanRequestHead(std::string("GET / HTTP/1.1\r\nX: ") + std::string(kMaxHeadBytes, 'a'))
            .verdict,
        Verdict::Bad);

    EXPECT_EQ(scanRequestHead(headWithLines(kMaxHeaderLines)).verdict, Verdict::Complete);
    EXPECT_EQ(scanRequestHead(headWithLines(kMaxHeaderLines + 1)).verdict, Verdict::Bad);

    const auto withLength = [](std::size_t length) {
        return scanRequestHead("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
                               "\r\n\r\n");
    };
    const HeadScan atBody = withLength(kMaxRequestBodyBytes);
    EXPECT_EQ(atBody.verdict, Verdict::Complete) << atBody.error;
    EXPECT_EQ(atBody.bodyBytes, kMaxRequestBodyBytes);
    EXPECT_EQ(withLength(kMaxRequestBodyBytes + 1).verdict, Verdict::Bad);
}

TEST(RequestHead, HeaderValuesByNameInAnyCase) {
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nhOST:  b \r\nHosts: c\r\n\r\n"
                             "Host: body";
    EXPECT_EQ(headerValues(head, "Host"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_TRUE(headerValues(head, "Origin").empty());
}

TEST(RequestHead, TwentyThousandHeadersAreRefusedLongBeforeTheEnd) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20'000; ++i) {
        head += "a:b\r\n";
    }
    const HeadScan scan = scanRequestHead(head + "\r\n");
    EXPECT_EQ(scan.verdict, Verdict::Bad);
    // Refused as soon as the count is passed, not after reading them all.
    EXPECT_EQ(scanRequestHead(head.substr(0, 16 + 5 * (kMaxHeaderLines + 1))).verdict,
              Verdict::Bad);
}

} // namespace
} // namespace panelsim::live
