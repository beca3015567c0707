// The loopback HTTP test server itself: a route sees each request and chooses
// its answer, the fixed answer still serves the simple use, a held-back answer
// ends when its client hangs up, and the server stops at once whatever a
// client is doing.
#include "http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A client socket connected to the server's port, or -1.
int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, or what came within the bound.
std::string readAll(int fd, std::chrono::milliseconds bound) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return out;
        out.append(chunk, static_cast<size_t>(n));
    }
}

// One request on a connection of its own: the whole answer, "" when none came within the bound.
std::string exchange(int port, const std::string &request, std::chrono::milliseconds bound = 10s) {
    int fd = connectTo(port);
    if (fd < 0) return "";
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out = readAll(fd, bound);
    close(fd);
    return out;
}

std::string post(const std::string &path, const std::string &body, const std::string &extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The server destroyed on a thread of its own: true when that ended within
// the bound. A destructor that hangs is left behind on its thread, so the
// test fails instead of hanging.
bool destroyWithin(std::unique_ptr<qztest::HttpServer> server, std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([s = server.release(), done] {
        delete s;
        done->set_value();
    }).detach();
    return ended.wait_for(bound) == std::future_status::ready;
}

TEST(HttpServer, ARouteSeesEachRequestAndChoosesItsAnswer) {
    qztest::HttpServer server([](const qztest::HttpRequest &r) {
        if (r.path == "/echo")
            return qztest::HttpResponse(201, r.method + " " + r.header("x-in") + " " + r.body, "application/json")
                .withHeader("X-Out", "yes");
        if (r.path == "/throws") throw std::runtime_error("no answer");
        return qztest::HttpResponse(404, "missing");
    });
    ASSERT_TRUE(server.ok());
    struct Case {
        std::string request;
        std::vector<std::string> parts;  // each found in the answer
        std::string body;                // what the answer ends with
    } cases[] = {
        {post("/echo", "hello", "X-In: a b\r\n"),
         {"HTTP/1.1 201 Created\r\n", "Content-Type: application/json\r\n", "X-Out: yes\r\n", "Content-Length: 14\r\n"},
         "POST a b hello"},
        {post("/elsewhere?q=1", ""), {"HTTP/1.1 404 Not Found\r\n", "Content-Type: text/plain\r\n"}, "missing"},
        {post("/throws", "x"), {"HTTP/1.1 500 Internal Server Error\r\n"}, "the test's route threw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        std::string answer = exchange(server.port(), c.request);
        for (const std::string &part : c.parts) EXPECT_NE(answer.find(part), std::string::npos) << part << answer;
        ASSERT_GE(answer.size(), c.body.size()) << answer;
        EXPECT_EQ(answer.substr(answer.size() - c.body.size()), c.body) << answer;
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("X-IN"), "a b");
    EXPECT_EQ(reqs[1].path, "/elsewhere?q=1");
    EXPECT_EQ(reqs[2].body, "x");
}

// Without a route every request gets the one answer respond and
// addResponseHeader configured, whatever its path.
TEST(HttpServer, WithoutARouteEveryRequestGetsTheConfiguredAnswer) {
    qztest::HttpServer server;
    ASSERT_TRUE(server.ok());
    server.respond(302, "moved", "text/html");
    server.addResponseHeader("Location", "http://127.0.0.1/elsewhere");
    for (const char *path : {"/a", "/b"}) {
        std::string answer = exchange(server.port(), post(path, "body"));
        EXPECT_EQ(answer.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Location: http://127.0.0.1/elsewhere\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\n\r\nmoved"), std::string::npos) << answer;
    }
    EXPECT_TRUE(server.waitForRequests(2, 1s));
}

// A client that gave up is not waited for: the answer held back for it ends,
// and the next client is served long before that delay would have passed.
TEST(HttpServer, AHeldBackAnswerEndsWhenItsClientHangsUp) {
    qztest::HttpServer server([](const qztest::HttpRequest &r) {
        if (r.path == "/slow") return qztest::HttpResponse(200, "late").heldBack(600s);
        return qztest::HttpResponse(200, "soon");
    });
    ASSERT_TRUE(server.ok());
    int slow = connectTo(server.port());
    ASSERT_GE(slow, 0);
    std::string request = post("/slow", "");
    ASSERT_EQ(send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    close(slow);
    std::string answer = exchange(server.port(), post("/fast", ""), 20s);
    EXPECT_NE(answer.find("\r\n\r\nsoon"), std::string::npos) << answer;
}

// The server stops at once, well within the time it gives an idle client,
// whatever the client it is serving does.
TEST(HttpServer, StopsAtOnceWhateverItsClientDoes) {
    const std::string big(16 << 20, 'x');  // more than the socket buffers hold
    struct Case {
        const char *what;
        std::string request;  // "" sends nothing
        bool whole;           // the server records it before it stops
        bool sending;         // the answer has begun to arrive before it stops
    } cases[] = {
        {"the client sends nothing", "", false, false},
        {"the client sends half a head", "POST /x HTTP/1.1\r\nHost", false, false},
        {"the client sends half a body", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, false},
        {"the answer is held back", post("/slow", ""), true, false},
        {"the client reads none of a large answer", post("/big", ""), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_unique<qztest::HttpServer>([&big](const qztest::HttpRequest &r) {
            if (r.path == "/slow") return qztest::HttpResponse(200, "late").heldBack(600s);
            if (r.path == "/big") return qztest::HttpResponse(200, big);
            return qztest::HttpResponse{};
        });
        ASSERT_TRUE(server->ok());
        int fd = connectTo(server->port());
        ASSERT_GE(fd, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
        if (c.whole) ASSERT_TRUE(server->waitForRequests(1, 10s));
        else std::this_thread::sleep_for(50ms);  // the server has accepted and waits to read
        if (c.sending) {
            // The answer is made before it is sent, which takes a while under
            // a sanitizer: the clock starts once the server is sending.
            char first = 0;
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(first, 'H') << "the answer never began";
        }
        EXPECT_TRUE(destroyWithin(std::move(server), 3s)) << "the server did not stop";
        close(fd);
    }
}

}  // namespace
