#pragma once
// JSON over HTTP to a local WebDriver, with libcurl: one request at a time, every
// one bounded by a time-out. A request that gets no answer (refused, timed out)
// throws with curl's text; an HTTP error status is returned, since WebDriver
// explains its errors in the body. Bodies are never logged: they may carry a
// secret typed into the page.
#include <chrono>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace window_test {

class JsonHttp {
public:
    struct Response {
        long status = 0;
        nlohmann::json body;  // discarded when the body is not JSON
    };

    // `baseUrl` as "http://127.0.0.1:4444", without a trailing slash.
    explicit JsonHttp(std::string baseUrl);

    Response get(const std::string& path, std::chrono::milliseconds timeout);
    Response post(const std::string& path, const nlohmann::json& body, std::chrono::milliseconds timeout);
    Response remove(const std::string& path, std::chrono::milliseconds timeout);

private:
    Response send(const char* method, const std::string& path, const std::string* body,
                  std::chrono::milliseconds timeout);

    std::string baseUrl_;
    // One handle for every request, so the connection is kept between commands.
    std::unique_ptr<CURL, void (*)(CURL*)> curl_;
};

}  // namespace window_test
