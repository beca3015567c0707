// The native package http: a POST request built piece by piece and sent
// through libcurl, always bounded in time and ended early by a cancel or an
// interrupt, to http and https only, with the response body kept up to 32767
// characters.
#include "native_internal.h"

#include <sf_status.h>

#include <curl/curl.h>

#include <cmath>
#include <mutex>

namespace vx4n {
namespace {

constexpr long kDefaultTimeoutMs = 30000;
constexpr long kMaxTimeoutMs = 300000;
constexpr size_t kMaxChars = 32767;
// Enough bytes for kMaxChars characters of UTF-8.
constexpr size_t kMaxBytes = kMaxChars * 4;
// The longest a transfer waits between two looks at the cancel flag and the
// thread's attention.
constexpr int kWatchMs = 50;
// What the attention is asked, as generated code's loops ask it.
constexpr uint32_t kAttnQuery = 0x4000000u;

struct HttpState : State {
    std::string url;           // empty: no request (or a refused URL)
    bool refused = false;      // a refused URL or header: execute fails
    std::string refusal;       // why, for the log
    std::vector<std::string> headers;
    std::string contentType;
    long timeoutMs = kDefaultTimeoutMs;
    bool haveResponse = false;
    std::u32string response;
    HttpState() : State(kHttp) {}
};

HttpState *httpOf(void *gcb) { return static_cast<HttpState *>(stateOf(gcb, kHttp)); }

bool hasLineEnd(const std::string &s) { return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos; }

bool startsWithNoCase(const std::string &s, const char *prefix) {
    size_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Says on the http logger why a request answered a failure: the module sees
// only SF_E_HTTP_FAILED or SF_E_HTTP_TIMEOUT. WARN: the module decides
// whether the failure matters.
void logFailure(void *gcb, const std::string &why) {
    QZHandle *h = kernelOf(gcb);
    QZLoggerFactory *f = h != nullptr ? h->loggerFactory : nullptr;
    QZLogger *l = f != nullptr ? f->getLogger(f, "App.TableServices.VX4.Runtime.Http") : nullptr;
    if (l == nullptr || l->ops->render == nullptr) return;
    // The level in force: the logger's own, else its inherited one, else its say.
    bool on = l->ownLevel != 0 ? l->ownLevel <= QZ_LOG_WARN
              : l->inheritedLevel != 0 ? l->inheritedLevel <= QZ_LOG_WARN
                                       : l->ops->isEnabled(l, QZ_LOG_WARN) != 0;
    if (!on) return;
    QZText *t = renderText(l, U"%hs", why.c_str());
    if (t != nullptr) l->ops->log(l, QZ_LOG_WARN, 0, 0, 0, "http", "qzedshttp", QZ_CEI_QZCHAR, t, nullptr);
}

size_t collect(char *data, size_t size, size_t count, void *user) {
    auto *body = static_cast<std::string *>(user);
    const size_t n = size * count;
    // Past the bound the rest is read and dropped: the status still arrives.
    if (body->size() < kMaxBytes) body->append(data, std::min(n, kMaxBytes - body->size()));
    return n;
}

bool heard(const VX4NativeWatch &w) {
    // Set by another thread: read as the atomic it is written as.
    if (w.cancelFlag != nullptr && __atomic_load_n(w.cancelFlag, __ATOMIC_ACQUIRE) != 0) return true;
    return w.attention != nullptr && w.attention->qzAttnQuery(w.attention, kAttnQuery) != nullptr;
}

// Runs the transfer in steps of at most kWatchMs, looking at the watch
// before each: a server that takes the request and never answers holds the
// call until its timeout, but an interrupt ends the wait within a step.
// *cancelled tells that the watch ended it.
CURLcode perform(CURL *c, const VX4NativeWatch &w, bool *cancelled) {
    CURLM *multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, c) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        if (heard(w)) {
            *cancelled = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_SEND_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLMsg *done = curl_multi_info_read(multi, &left);
            rc = done != nullptr && done->msg == CURLMSG_DONE ? done->data.result : CURLE_RECV_ERROR;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kWatchMs, nullptr) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, c);
    curl_multi_cleanup(multi);
    return rc;
}

void doCreate(void *gcb, const Text *url) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr) return;
    try {
        s->url.clear();
        s->headers.clear();
        s->contentType.clear();
        s->haveResponse = false;
        s->response.clear();
        s->refused = false;
        s->refusal.clear();
        std::string u = url->null ? std::string() : toUtf8(url->p, url->n);
        bool ok = !hasLineEnd(u) && u.find_first_of(" \t") == std::string::npos &&
                  (startsWithNoCase(u, "http://") || startsWithNoCase(u, "https://"));
        if (ok) {
            s->url = u;
        } else {
            s->refused = true;
            s->refusal = url->null ? "createPost was given a null URL"
                                   : "createPost refused the URL '" + u +
                                         "': only http:// and https:// URLs without blanks or line ends are sent";
        }
    } catch (...) {
        s->refused = true;
    }
}

void doHeader(void *gcb, const Text *name, const Text *value) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr) return;
    try {
        std::string n = name->null ? std::string() : toUtf8(name->p, name->n);
        std::string v = value->null ? std::string() : toUtf8(value->p, value->n);
        bool ok = !n.empty() && n.find_first_of(": \t") == std::string::npos && !hasLineEnd(n) && !hasLineEnd(v);
        if (!ok) {
            s->refused = true;
            s->refusal = "addHeader refused the header '" + n +
                         "': a name must not be empty or hold a colon, a blank or a line end, nor a value a line end";
            return;
        }
        // "Name;" is how curl sends a header with an empty value.
        s->headers.push_back(v.empty() ? n + ";" : n + ": " + v);
    } catch (...) {
        s->refused = true;
    }
}

void doContentType(void *gcb, const Text *type) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr) return;
    try {
        std::string t = type->null ? std::string() : toUtf8(type->p, type->n);
        if (hasLineEnd(t)) {
            s->refused = true;
            s->refusal = "setContentType refused a content type that holds a line end";
            return;
        }
        s->contentType = t;
    } catch (...) {
        s->refused = true;
    }
}

int32_t failed() { return static_cast<int32_t>(SF_E_HTTP_FAILED); }

// *leaveBy: the watch whose cancel or interrupt ended the request, else null.
int32_t doExecute(void *gcb, const Text *body, const VX4NativeWatch **leaveBy) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr) return failed();
    try {
        s->haveResponse = false;
        s->response.clear();
        if (s->refused || s->url.empty()) {
            logFailure(gcb, "http execute sends nothing: " +
                                (s->refused && !s->refusal.empty() ? s->refusal : std::string("no createPost before it")));
            return failed();
        }
        const std::string payload = body->null ? std::string() : toUtf8(body->p, body->n);
        CURL *c = curl_easy_init();
        if (c == nullptr) return failed();
        curl_slist *list = nullptr;
        bool listOk = true;
        auto add = [&](const std::string &h) {
            curl_slist *grown = curl_slist_append(list, h.c_str());
            if (grown == nullptr) listOk = false;
            else list = grown;
        };
        for (const auto &h : s->headers) add(h);
        if (!s->contentType.empty()) add("Content-Type: " + s->contentType);
        // No waiting for "100 Continue" before a large body.
        add("Expect:");
        std::string received;
        char error[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(c, CURLOPT_URL, s->url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, s->timeoutMs);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, s->timeoutMs);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        static const VX4NativeWatch kUnwatched{};
        const VX4NativeWatch &watch = s->owner != nullptr ? s->owner->watch : kUnwatched;
        bool cancelled = false;
        CURLcode rc = listOk ? perform(c, watch, &cancelled) : CURLE_OUT_OF_MEMORY;
        long status = 0;
        if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(c);
        curl_slist_free_all(list);
        if (cancelled) {
            *leaveBy = &watch;
            return failed();
        }
        if (rc != CURLE_OK) {
            // curl's own words: its error buffer, else the text of its code.
            std::string reason = error[0] != 0 ? error : curl_easy_strerror(rc);
            logFailure(gcb, "http POST " + s->url + " failed: " + reason);
            return static_cast<int32_t>(rc == CURLE_OPERATION_TIMEDOUT ? SF_E_HTTP_TIMEOUT : SF_E_HTTP_FAILED);
        }
        if (status <= 0) {
            logFailure(gcb, "http POST " + s->url + " got no HTTP status");
            return failed();
        }
        s->response = fromUtf8(received.data(), received.size(), kMaxChars);
        s->haveResponse = true;
        return static_cast<int32_t>(status);
    } catch (...) {
        return failed();
    }
}

// ---- the native functions (plain frames: string operations may jump) ----------

void vx4n_http_new(void *gcb) {
    try {
        install(gcb, new HttpState());
    } catch (...) {
        release(gcb);
    }
}

void vx4n_http_createPost(void *gcb, _VX4String *url) {
    Text t;
    readText(gcb, url, &t);
    doCreate(gcb, &t);
    freeText(gcb, &t);
}

void vx4n_http_addHeader(void *gcb, _VX4String *name, _VX4String *value) {
    Text n, v;
    readText(gcb, name, &n);
    readText(gcb, value, &v);
    doHeader(gcb, &n, &v);
    freeText(gcb, &n);
    freeText(gcb, &v);
}

void vx4n_http_setContentType(void *gcb, _VX4String *type) {
    Text t;
    readText(gcb, type, &t);
    doContentType(gcb, &t);
    freeText(gcb, &t);
}

void vx4n_http_setTimeout(void *gcb, double seconds, int8_t *seconds_i) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr) return;
    if (*seconds_i < 0 || std::isnan(seconds) || seconds <= 0) s->timeoutMs = kDefaultTimeoutMs;
    else if (seconds * 1000.0 >= static_cast<double>(kMaxTimeoutMs)) s->timeoutMs = kMaxTimeoutMs;
    else s->timeoutMs = std::max(1L, static_cast<long>(std::lround(seconds * 1000.0)));
}

int32_t vx4n_http_execute(void *gcb, int8_t *ri, _VX4String *body) {
    Text t;
    readText(gcb, body, &t);
    const VX4NativeWatch *leaveBy = nullptr;
    int32_t r = doExecute(gcb, &t, &leaveBy);
    freeText(gcb, &t);
    *ri = 0;
    // Cancelled or interrupted: the call ends here, as a loop's would.
    if (leaveBy != nullptr && leaveBy->leave != nullptr)
        leaveBy->leave(static_cast<QZEDSC_EXEC *>(gcb), leaveBy->status);
    return r;
}

void vx4n_http_responseBody(void *gcb, _VX4String *result) {
    HttpState *s = httpOf(gcb);
    if (s == nullptr || !s->haveResponse) {
        writeNull(result);
        return;
    }
    writeText(result, reinterpret_cast<const QZChar *>(s->response.data()), s->response.size());
}

}  // namespace

bool httpGlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

void httpRows(std::vector<Row> &rows) {
    rows.push_back(Row{U"http", "vx4n_http_new", U"()V", QZEDS_TypeNone, U"", U""});
    rows.push_back(Row{U"createPost", "vx4n_http_createPost", U"(X)V", QZEDS_TypeNone, U"X", U"0"});
    rows.push_back(Row{U"addHeader", "vx4n_http_addHeader", U"(XX)V", QZEDS_TypeNone, U"XX", U"00"});
    rows.push_back(Row{U"setContentType", "vx4n_http_setContentType", U"(X)V", QZEDS_TypeNone, U"X", U"0"});
    rows.push_back(Row{U"setTimeout", "vx4n_http_setTimeout", U"(F)V", QZEDS_TypeNone, U"F", U"0"});
    rows.push_back(Row{U"execute", "vx4n_http_execute", U"(X)I", QZEDS_TypeInt, U"X", U"0"});
    rows.push_back(Row{U"responseBody", "vx4n_http_responseBody", U"()X", QZEDS_TypeVX4String, U"", U""});
}

void httpSymbols(std::vector<Symbol> &v) {
    v.push_back({"vx4n_http_new", reinterpret_cast<void *>(&vx4n_http_new)});
    v.push_back({"vx4n_http_createPost", reinterpret_cast<void *>(&vx4n_http_createPost)});
    v.push_back({"vx4n_http_addHeader", reinterpret_cast<void *>(&vx4n_http_addHeader)});
    v.push_back({"vx4n_http_setContentType", reinterpret_cast<void *>(&vx4n_http_setContentType)});
    v.push_back({"vx4n_http_setTimeout", reinterpret_cast<void *>(&vx4n_http_setTimeout)});
    v.push_back({"vx4n_http_execute", reinterpret_cast<void *>(&vx4n_http_execute)});
    v.push_back({"vx4n_http_responseBody", reinterpret_cast<void *>(&vx4n_http_responseBody)});
}

}  // namespace vx4n
