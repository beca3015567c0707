// A loopback HTTP server for tests: one thread on 127.0.0.1 at an ephemeral
// port, recording every request and answering with what the test configured.
//
// Usage, one answer for every request:
//   qztest::HttpServer server;                  // listening once ok() is true
//   server.respond(201, "made", "text/plain");  // every later request gets this
//   ... post to server.url("/orders") ...
//   auto reqs = server.requests();              // method, path, headers, body
// or an answer chosen per request by a route:
//   qztest::HttpServer server([](const qztest::HttpRequest &r) {
//       if (r.path == "/slow") return qztest::HttpResponse(200, "late").heldBack(std::chrono::seconds(3));
//       return qztest::HttpResponse(404, "missing");
//   });
//
// One connection at a time, "Connection: close" on every answer; bodies are
// read by Content-Length (at most 1 MiB, headers at most 64 KiB), and a client
// that sends or takes nothing for 5 s is dropped. A delay holds the answer
// back, which lets a client's timeout run out; it ends early once the client
// hangs up, and stopping ends any wait, read or write at once. Every member
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qztest {

struct HttpRequest {
    std::string method;
    std::string path;  // as sent, with any query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    // The value of the first header of that name (any letter case); empty when absent.
    std::string header(const std::string &name) const;
};

// The answer to one request.
struct HttpResponse {
    HttpResponse() = default;
    HttpResponse(int s, std::string b, std::string type = "text/plain")
        : status(s), body(std::move(b)), contentType(std::move(type)) {}
    // The same answer with one more header, or held back for d.
    HttpResponse withHeader(std::string name, std::string value) const {
        HttpResponse r = *this;
        r.headers.emplace_back(std::move(name), std::move(value));
        return r;
    }
    HttpResponse heldBack(std::chrono::milliseconds d) const {
        HttpResponse r = *this;
        r.delay = d;
        return r;
    }

    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;  // sent after Content-Type (e.g. Location)
    std::chrono::milliseconds delay{0};                        // how long the answer is held back
};

// Chooses the answer to each request. It runs on the server's thread, one
// request at a time, and must return at once: a slow answer is a delay.
using HttpRoute = std::function<HttpResponse(const HttpRequest &)>;

class HttpServer {
public:
    // Binds and starts serving (see ok()); with a route, the route alone
    // answers and respond, addResponseHeader and setDelay do nothing.
    explicit HttpServer(HttpRoute route = nullptr);
    ~HttpServer();  // stops the thread and closes the socket
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string &path = "/") const;

    // The answer to every later request (default 200, empty, text/plain).
    void respond(int status, std::string body, std::string contentType = "text/plain");
    // An extra header sent with every later answer (e.g. Location).
    void addResponseHeader(std::string name, std::string value);
    // How long each later answer is held back.
    void setDelay(std::chrono::milliseconds delay);

    std::vector<HttpRequest> requests() const;
    size_t requestCount() const;
    // True once at least n requests were recorded, false when timeout passed first.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

private:
    void run();
    void serve(int fd);
    HttpResponse answer(const HttpRequest &req);

    int listenFd_ = -1;
    int wakeRead_ = -1;  // readable once the destructor asks the thread to stop
    int wakeWrite_ = -1;
    int port_ = 0;
    const HttpRoute route_;  // set once, before the thread starts
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // a request was recorded
    HttpResponse fixed_;                       // guarded by mutex_
    std::vector<HttpRequest> requests_;        // guarded by mutex_
    std::thread thread_;
};

}  // namespace qztest
