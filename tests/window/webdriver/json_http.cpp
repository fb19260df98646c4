/*
 * Funnels the three public verbs into `send`, which configures the one curl handle from scratch,
 * blocks until the transfer ends and parses what came back. The URL, headers, error text and
 * receive buffer are locals of `send`, so the pointers curl holds are valid only during that call.
 * Since the handle is shared, two threads must not use the same object at once.
 */
#include "tests/window/webdriver/json_http.h"

#include <mutex>
#include <stdexcept>

namespace window_test {
namespace {

// Curl may deliver one response in several pieces, hence the append. Returning anything but the
// number of bytes offered would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

CURL* newHandle() {
    // curl_global_init is not thread-safe: once per process.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* handle = curl_easy_init();
    if (!handle) throw std::runtime_error("libcurl: no handle");
    return handle;
}

}  // namespace

JsonHttp::JsonHttp(std::string baseUrl) : baseUrl_(std::move(baseUrl)), curl_(newHandle(), curl_easy_cleanup) {}

JsonHttp::Response JsonHttp::get(const std::string& path, std::chrono::milliseconds timeout) {
    return send("GET", path, nullptr, timeout);
}

JsonHttp::Response JsonHttp::post(const std::string& path, const nlohmann::json& body,
                                  std::chrono::milliseconds timeout) {
    const std::string text = body.dump();
    return send("POST", path, &text, timeout);
}

JsonHttp::Response JsonHttp::remove(const std::string& path, std::chrono::milliseconds timeout) {
    return send("DELETE", path, nullptr, timeout);
}

JsonHttp::Response JsonHttp::send(const char* method, const std::string& path, const std::string* body,
                                  std::chrono::milliseconds timeout) {
    CURL* curl = curl_.get();
    // Without the reset, a body set by an earlier POST would still be attached to the next GET.
    // Open connections survive it.
    curl_easy_reset(curl);
    const std::string url = baseUrl_ + path;
    std::string received;
    char error[CURL_ERROR_SIZE] = "";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) {
        // Curl does not copy this buffer: it must live until the transfer ends, which `text` in
        // `post` does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    // Time-outs without SIGALRM: the tests run other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // "*" matches every host, so a proxy set in the environment is bypassed.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (result != CURLE_OK) {
        // Curl leaves the buffer empty for some failures; the generic text for the code stands in
        // then.
        const std::string why = error[0] ? error : curl_easy_strerror(result);
        throw std::runtime_error(std::string(method) + " " + path + ": " + why);
    }
    Response response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // With exceptions off, a body that is not JSON gives a value for which is_object() is false,
    // so callers must test that before indexing.
    response.body = nlohmann::json::parse(received, nullptr, false);
    return response;
}

}  // namespace window_test
