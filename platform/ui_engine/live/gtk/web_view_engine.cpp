/*
 * Serves the interface's files to WebKit under a URI scheme of its own and keeps one page per
 * attached view controller. The constructor sets up a web context and an ephemeral session that
 * the pages share, and registers serveResource on that context before a page can start loading.
 * attach then builds a page, whose load comes back through serveResource as requests for files
 * below the resources path. With automation on, a starting session is told the application's name
 * and is given the first attached page's view when it asks for one.
 */
#include "platform/ui_engine/live/gtk/web_view_engine.h"

#include <libsoup/soup.h>

#include <fstream>
#include <iterator>

#include "platform/live/interface_resources.h"
#include "platform/ui_engine/live/gtk/web_view_page.h"

namespace platform::ui_engine {
namespace {
// No file of the interface comes near this; a bigger one is not ours.
constexpr std::streamsize kMaxResourceBytes = 16 << 20;

std::optional<std::string> readResource(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[1 << 15];
    // The last read usually comes up short and sets the fail state, so gcount decides whether
    // bytes are still to be kept. A file of 40000 bytes gives 32768, then a failed read with 7232
    // that is still appended, then one with 0 that ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        // Checked after each chunk, so an oversized file is given up at most one buffer past the
        // limit; exactly 16 MiB still passes.
        if (static_cast<std::streamsize>(bytes.size()) > kMaxResourceBytes) return std::nullopt;
    }
    return bytes;
}

void finishNotFound(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not part of the interface");
    webkit_uri_scheme_request_finish_error(request, error);
    // The request does not take over the error, so it is freed here.
    g_error_free(error);
}
}  // namespace

WebViewEngine::WebViewEngine(WebViewOptions options)
    : options_(std::move(options)),
      context_(webkit_web_context_new()),
      session_(webkit_network_session_new_ephemeral()) {
    webkit_web_context_register_uri_scheme(context_, live::kInterfaceScheme, serveResource, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    // The interface's modules load from its own origin, as from a secure one.
    webkit_security_manager_register_uri_scheme_as_secure(security, live::kInterfaceScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, live::kInterfaceScheme);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer engine) {
                             auto* self = static_cast<WebViewEngine*>(engine);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->options_.applicationName.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view", G_CALLBACK(viewForAutomation), engine);
                         }),
                         this);
    }
}

WebViewEngine::~WebViewEngine() {
    // The borrowed pointer is cleared before the pages that own its target. The pages go while the
    // context and session they were built on are still held here.
    firstPage_ = nullptr;
    pages_.clear();
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(session_);
    g_object_unref(context_);
}

void WebViewEngine::attach(const std::shared_ptr<ViewController>& controller) {
    auto& page = pages_[controller.get()];
    page = std::make_unique<WebViewPage>(context_, session_, options_.automation, controller);
    if (!firstPage_) firstPage_ = page.get();
}

// Looks up by address with find, so asking about an unknown controller adds no empty entry to the
// map.
GtkWidget* WebViewEngine::viewFor(const ViewController& controller) const {
    auto it = pages_.find(&controller);
    return it == pages_.end() ? nullptr : GTK_WIDGET(it->second->view());
}

void WebViewEngine::serveResource(WebKitURISchemeRequest* request, gpointer engine) {
    auto* self = static_cast<WebViewEngine*>(engine);
    const auto file = live::interfaceFileFor(webkit_uri_scheme_request_get_uri(request));
    // A URI that maps to no file, a file that cannot be opened and one over the size limit all end
    // in the same not-found error.
    const auto bytes = file ? readResource(self->options_.resourcesPath + "/" + file->relativePath) : std::nullopt;
    if (!bytes) return finishNotFound(request);

    // g_bytes_new copies the data, so the response does not depend on the local string, which ends
    // with this function.
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    // The headers stand for the whole response: its type is among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mediaType.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", live::kInterfaceContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response, file->mediaType.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The stream, the response and the request hold references of their own by now; these calls
    // drop only the local ones.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// Gives null as long as no controller has been attached.
WebKitWebView* WebViewEngine::viewForAutomation(WebKitAutomationSession*, gpointer engine) {
    auto* self = static_cast<WebViewEngine*>(engine);
    return self->firstPage_ ? self->firstPage_->view() : nullptr;
}

}  // namespace platform::ui_engine
