// A loopback HTTP server for tests: one thread on 127.0.0.1 at an ephemeral
// port, recording every request and answering with what the test configured.
//
// Usage:
//   qztest::HttpServer server;                  // listening once ok() is true
//   server.respond(201, "made", "text/plain");  // every later request gets this
//   ... post to server.url("/orders") ...
//   auto reqs = server.requests();              // method, path, headers, body
//
// One connection at a time, "Connection: close" on every answer; bodies are
// read by Content-Length (at most 1 MiB, headers at most 64 KiB), and a client
// that sends nothing for 5 s is dropped. setDelay holds each answer back,
// which lets a client's timeout run out; stopping ends any wait or read at
// once. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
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

class HttpServer {
public:
    HttpServer();   // binds and starts serving; see ok()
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
    bool sleepUnlessStopped(std::chrono::milliseconds d);

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    int status_ = 200;
    std::string body_;
    std::string contentType_ = "text/plain";
    std::vector<std::pair<std::string, std::string>> extraHeaders_;
    std::chrono::milliseconds delay_{0};
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace qztest
