// The loopback HTTP test server: accept, read one request, record it, ask
// the route (or the fixed answer), hold it back for its delay, answer, close;
// a pipe wakes the thread to stop.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qztest {
namespace {

// Checked before each read, so the buffer may pass this limit by up to one 4096-byte chunk, and a
// head whose end arrives in that chunk is still accepted.
constexpr size_t kMaxHead = 64 * 1024;
// A larger declared length is cut to this: the request is recorded with its first 1 MiB of body
// and still answered.
constexpr size_t kMaxBody = 1024 * 1024;
// Limits each single wait, not the whole request, so a client that sends one byte every 4 s is not
// dropped.
constexpr int kIdleMs = 5000;

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string trim(const std::string &s) {
    // With blanks alone both searches give npos, hence the check on b. For " a b " b is 1 and e is
    // 3, so substr(1, 3) gives "a b" and keeps the inner blank.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char *reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a phrase, so 418 is sent as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Waits until fd is ready for events; false on idleness, an error, a hang-up
// or a stop (wake). The wake pipe is never drained, so a stop stays seen.
bool waitFor(int fd, short events, int wake, int ms) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        int n = poll(p, 2, ms);
        // A signal starts the wait again with the full ms, not with what was left of it.
        if (n < 0 && errno == EINTR) continue;
        // A stop wins even when fd is ready too. POLLHUP alone fails the test on events, but
        // together with POLLIN it passes, so the last bytes of a client that has closed are still
        // read.
        return n > 0 && p[1].revents == 0 && (p[0].revents & events) != 0 &&
               (p[0].revents & (POLLERR | POLLNVAL)) == 0;
    }
}

// Reads more bytes into buf; false on end, error, idleness or a stop.
bool readMore(int fd, int wake, std::string &buf) {
    if (!waitFor(fd, POLLIN, wake, kIdleMs)) return false;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
}

// Sends all of s; gives up on an error, a client that takes nothing for the
// idle time, or a stop.
void sendAll(int fd, int wake, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        if (!waitFor(fd, POLLOUT, wake, kIdleMs)) return;
        // POLLOUT promises only some room. Without MSG_DONTWAIT a large answer could block inside
        // send, where the wake pipe is not watched; without MSG_NOSIGNAL a closed client would
        // raise SIGPIPE and end the test process.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Holds an answer back for d; false when the client hung up or a stop came
// first. Bytes the client sends meanwhile stay unread and end nothing.
bool holdBack(int fd, int wake, std::chrono::milliseconds d) {
    // A fixed end time, so signals and repeated polls don't lengthen the delay.
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        // POLLIN is not asked for on fd, since unread bytes would then end the wait. POLLRDHUP
        // also reports a client that has only shut down its sending side, which counts as hanging
        // up.
        pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
        // The cast cut left to whole milliseconds, so one is added: 2.7 ms becomes 2, then 3, and
        // poll does not wake early. The cap keeps the value within int; a 600 s delay is waited
        // out in turns of 5 s.
        int n = poll(p, 2, static_cast<int>(std::min<long long>(left.count() + 1, kIdleMs)));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) return false;  // a hang-up, an error, or a stop
    }
}

}  // namespace

std::string HttpRequest::header(const std::string &name) const {
    const std::string want = lower(name);
    for (const auto &h : headers)
        if (lower(h.first) == want) return h.second;
    return std::string();
}

// Each early return leaves port_ at 0, which makes ok() false, and leaves thread_ not joinable;
// the destructor copes with whatever was opened by then.
HttpServer::HttpServer(HttpRoute route) : route_(std::move(route)) {
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0) return;
    wakeRead_ = pipes[0];
    wakeWrite_ = pipes[1];
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname below reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    thread_ = std::thread([this] { run(); });
    port_ = ntohs(addr.sin_port);
}

// The order matters: wake the thread, join it, then close. Closing first would leave run() polling
// descriptor numbers that the process may already have reused. The join also waits for a route
// that is still running.
HttpServer::~HttpServer() {
    if (wakeWrite_ >= 0) {
        char c = 1;
        (void)!write(wakeWrite_, &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listenFd_, wakeRead_, wakeWrite_})
        if (fd >= 0) close(fd);
}

std::string HttpServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces status, body and type only; headers added earlier and the delay stay in force.
void HttpServer::respond(int status, std::string body, std::string contentType) {
    std::lock_guard<std::mutex> g(mutex_);
    fixed_.status = status;
    fixed_.body = std::move(body);
    fixed_.contentType = std::move(contentType);
}

void HttpServer::addResponseHeader(std::string name, std::string value) {
    std::lock_guard<std::mutex> g(mutex_);
    fixed_.headers.emplace_back(std::move(name), std::move(value));
}

void HttpServer::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> g(mutex_);
    fixed_.delay = delay;
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

size_t HttpServer::requestCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_.size();
}

bool HttpServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mutex_);
    // The predicate is tested under the lock before any waiting, so requests recorded before the
    // call count and no notification can be missed.
    return changed_.wait_for(g, timeout, [&] { return requests_.size() >= n; });
}

void HttpServer::run() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before accepting, so connections still queued at a stop are not served.
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Runs on this same thread, so the next client waits in the listen queue. serve() never
        // closes fd, which lets it return from anywhere.
        serve(fd);
        close(fd);
    }
}

// The route's answer (taken outside the lock: a route may ask the server how
// many requests it saw), or the fixed one.
HttpResponse HttpServer::answer(const HttpRequest &req) {
    if (route_) {
        try {
            return route_(req);
        } catch (...) {
            // An exception leaving the thread's function would end the whole process, so it
            // becomes an answer the test can see.
            return HttpResponse(500, "the test's route threw");
        }
    }
    std::lock_guard<std::mutex> g(mutex_);
    return fixed_;
}

// Any return before the request is recorded closes the connection with no answer and no trace in
// requests(): a stop, an idle or closed client, or a first line without two spaces.
void HttpServer::serve(int fd) {
    std::string buf;
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead || !readMore(fd, wakeRead_, buf)) return;
    }
    HttpRequest req;
    std::string head = buf.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /a?q=1 HTTP/1.1" sp1 is 3 and sp2 is 10, so the path is the 6 characters from 4,
    // "/a?q=1".
    size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t contentLength = 0;
    // pos stands on the line break before each header, hence the + 2. Without headers lineEnd is
    // npos and the loop is skipped.
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            if (lower(line.substr(0, colon)) == "content-length")
                contentLength = std::min<size_t>(std::strtoull(trim(line.substr(colon + 1)).c_str(), nullptr, 10),
                                                 kMaxBody);
        }
        pos = next;
    }
    // Reading the head may have brought in part of the body already; the 4 skips the blank line's
    // "\r\n\r\n".
    req.body = buf.substr(headEnd + 4);
    while (req.body.size() < contentLength)
        if (!readMore(fd, wakeRead_, req.body)) return;
    // Bytes past the declared length are dropped, since the connection serves one request only.
    if (req.body.size() > contentLength) req.body.resize(contentLength);
    {
        // Recorded before the answer is chosen, so a route that asks for the count finds its own
        // request included, and a test can wait for a request whose answer is still held back.
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(req);
    }
    changed_.notify_all();
    HttpResponse r = answer(req);
    if (r.delay.count() > 0 && !holdBack(fd, wakeRead_, r.delay)) return;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (const auto &h : r.headers) out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n" + r.body;
    sendAll(fd, wakeRead_, out);
}

}  // namespace qztest
