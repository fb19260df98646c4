// Writes the seed corpora (fuzz/corpus/<target>/) from the product's own encoders,
// with the values of the console demo session (scripts/run): the frames, envelopes,
// helper messages, method calls, console lines, provider frames and files the
// product writes in that session. Run by hand after a change of a wire form:
//
//     build/dev/fuzz/vandrel_fuzz_seeds fuzz/corpus
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper_client/helper_protocol_table.h"
#include "platform/foundation/error.h"
#include "platform/live/io/frame_codec.h"
#include "platform/network_extension/live/preferences_store.h"
#include "platform/network_extension/live/provider_protocol.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/xpc/live/envelope.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui_engine;
namespace pp = platform::network_extension::provider_protocol;
namespace protocol = helper_client::protocol;
using platform::live::FrameCodec;
using platform::xpc::Envelope;
using platform::xpc::Message;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

const char* const kLib = "/usr/lib/vandrel/Vandrel.app/Contents/Frameworks/core.dylib";
// Not a real token: the seeds are in the repository.
const char* const kToken = "demo-secret";

// Root folder for all the seeds. main() sets it before the first writer runs, and both the folder
// and the file path in write() are built from it, so nothing may write a seed earlier.
fs::path corpus;

// Makes the target's folder when it is not there yet and replaces a seed of the same name. Seeds
// under other names are left alone, so one that is renamed here keeps its old file in the corpus
// until it is deleted by hand.
void write(const std::string& target, const std::string& name, const void* data, std::size_t size) {
    const auto folder = corpus / target;
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the bytes are out of its
    // buffer before the function returns.
    std::ofstream(folder / name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    write(target, name, bytes.data(), bytes.size());
}
// The length comes from the string, not from a terminator: the console session seed begins with a
// zero byte and would otherwise come out empty.
void write(const std::string& target, const std::string& name, const std::string& text) {
    write(target, name, text.data(), text.size());
}

// The encoder's optional result is taken as present, so the value must be one the codec can
// encode.
Bytes frame(const Message& value) { return *FrameCodec::encode(value); }
// The envelope's frames are made in the thread's buffer: each is copied at once.
Bytes frame(FrameCodec::FrameView written) { return Bytes(written.begin(), written.end()); }
// For the envelopes that come as an optional view. The view must be present, and it is copied
// before another envelope can reuse the buffer.
Bytes frame(std::optional<FrameCodec::FrameView> written) { return frame(*written); }
Bytes frame(const json& value) { return *FrameCodec::encode(value); }
// A json argument picks this overload over the template below, as a plain function wins an equal
// match. It encodes the value directly, with no header to strip.
Bytes body(const json& value) { return json::to_cbor(value); }
template <typename Value>
Bytes body(const Value& value) {
    // Encodes a whole frame, then drops the length prefix. The helper protocol target, for one,
    // decodes its input as a bare body, and a header in front would be read as part of the value.
    const auto whole = frame(value);
    return Bytes(whole.begin() + FrameCodec::kHeaderBytes, whole.end());
}
template <typename Value>
Bytes framesOf(const std::vector<Value>& values) {
    // The frames stand back to back from the first byte, as the provider link target reads them. A
    // target that expects a leading piece size needs inPieces() instead.
    Bytes out;
    for (const auto& value : values) {
        const auto f = frame(value);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}
// Frames after a first byte that picks the size of the pieces they arrive in.
Bytes inPieces(std::uint8_t piece, const std::vector<Bytes>& frames) {
    // The frame stream target takes 1 as one byte per send and 7 as seven; 0 stands for the size
    // of the whole input, so everything goes in one piece.
    Bytes out{piece};
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// The helper messages of the demo session, in order.
std::vector<Message> helperRequests() {
    // Positions matter: frames() takes access at 1, setHive at 3 and setToken at 4. An entry
    // inserted before these would put other messages under the existing seed names.
    return {protocol::getVersionWithCompletion.request(),
            protocol::access.request(kLib),
            protocol::tunnelInit.request(kLib, "vandrel-demo", "demo", "Linux", "pc", "12"),
            protocol::setHive.request(kLib, "198.51.100.7", "443", "eu-1", "", "", "", ""),
            protocol::setToken.request(kLib, "vandrel", "u-1", kToken, "d-1", "1.0.0"),
            protocol::setRule.request(kLib, ".*\\.example$"),
            protocol::iosOn.request(kLib, "1", "doh", false),
            protocol::inAppUpdateWithPath.request("/tmp/Vandrel-1.1.0.pkg", 4242)};
}
std::vector<Message> helperReplies() {
    // Order counts here too: frames() uses entries 0 and 1 by position, and the helper protocol
    // seeds are numbered by it, reply-0 to reply-4.
    return {protocol::getVersionWithCompletion.replyMessage("1.0.0", "1.0.0"),
            protocol::access.replyMessage(true, "0", "allowed"),
            protocol::getTunnelVersion.replyMessage("2.4.1"),
            protocol::iosOn.replyMessage(),
            protocol::inAppUpdateWithPath.replyMessage(
                std::optional(platform::foundation::Error("com.vandrel.helper", 3, std::string("not signed"))))};
}

void frames() {
    const auto requests = helperRequests();
    const auto replies = helperReplies();
    write("frame_codec", "greeting", body(Envelope::greeting()));
    write("frame_codec", "request-set-token", body(Envelope::request(5, true, requests[4])));
    write("frame_codec", "reply-version", body(Envelope::reply(1, replies[0])));
    write("frame_codec", "failure", body(Envelope::failure(9, "the helper could not decode the message")));
    write("frame_codec", "provider-answer", body(pp::answerFrame(3, Bytes{'{', '}'})));

    write("frame_stream", "session-whole", inPieces(0, {frame(Envelope::greeting()), frame(Envelope::reply(1, replies[0])),
                                                      frame(Envelope::reply(2, replies[1]))}));
    // One byte at a time, so even a frame's length prefix arrives split.
    write("frame_stream", "session-bytewise",
          inPieces(1, {frame(Envelope::greeting()), frame(Envelope::reply(1, replies[1]))}));
    write("frame_stream", "requests-in-pieces",
          inPieces(7, {frame(Envelope::request(1, true, requests[1])), frame(Envelope::request(2, true, requests[3])),
                       frame(Envelope::request(3, false, protocol::exitHelper.request()))}));
    // More whole frames than a stream reads on the socket thread, then a frame cut
    // short: the reader takes over with it. (Sent in small pieces, the reader takes
    // over at the first frame begun, as in the bytewise seed.)
    std::vector<Bytes> conversation{frame(Envelope::greeting())};
    // With five replies the remainder picks 1, 2, 3, 4, 0, 1 for ids 1 to 6. Together with the
    // greeting that makes seven whole frames.
    for (std::uint64_t id = 1; id <= 6; ++id) conversation.push_back(frame(Envelope::reply(id, replies[id % replies.size()])));
    auto handedOver = inPieces(0, conversation);
    // Only the first half of this frame is kept, rounded down (41 bytes would give 20). A plain
    // reading stops before it, so the target expects the seven whole frames and then the end of
    // the stream.
    const auto last = frame(Envelope::reply(7, replies[0]));
    handedOver.insert(handedOver.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2));
    write("frame_stream", "session-handed-to-reader", handedOver);

    write("envelope", "greeting", body(Envelope::greeting()));
    write("envelope", "request-access", body(Envelope::request(1, true, requests[1])));
    write("envelope", "request-no-reply", body(Envelope::request(7, false, protocol::exitHelper.request())));
    write("envelope", "reply-access", body(Envelope::reply(2, replies[1])));
    write("envelope", "failure", body(Envelope::failure(3, "the helper could not decode the message")));

    // The file is named after the message's own method entry, so each method may appear once in
    // the list; a second request for it would overwrite the first seed.
    for (std::size_t i = 0; i < requests.size(); ++i)
        write("helper_protocol", "request-" + *requests[i].find("method")->asString(), body(requests[i]));
    for (std::size_t i = 0; i < replies.size(); ++i) write("helper_protocol", "reply-" + std::to_string(i), body(replies[i]));
}

void interfaceTexts() {
    const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    const ui::Map hive{{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}};
    const ui::Map token{{"app", "vandrel"}, {"uid", "u-1"}, {"token", kToken}, {"device", "d-1"}, {"version", "1.0.0"}};
    write("json_method_codec", "call-set-hive", text(ui::JsonMethodCodec::encodeMethodCall({"set_hive", hive})));
    write("json_method_codec", "call-set-token", text(ui::JsonMethodCodec::encodeMethodCall({"set_token", token})));
    write("json_method_codec", "call-access", text(ui::JsonMethodCodec::encodeMethodCall({"access", ui::Value()})));
    // A boolean, an integer, a fraction and a string in one list, so a single seed covers four
    // kinds of value. The target counts its depth as 1: leaves are 0 and the list adds one.
    write("json_method_codec", "reply-success",
          text(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{ui::List{true, std::int64_t{443}, 1.5, "eu-1"}})));
    // The details are filled in so that the target's depth check on an error's details has
    // something to measure.
    write("json_method_codec", "reply-error",
          text(ui::JsonMethodCodec::encodeReply(ui::ErrorReply{"helper_error", "The helper did not answer", ui::Map{{"code", 4099}}})));

    // These lines are written out by hand, so the token in the fourth must be kept equal to
    // kToken. Raw literals keep both backslashes of the rule; JSON then reads them as one, which
    // gives the same rule as in helperRequests().
    const std::vector<std::string> session = {
        R"({"id": 1, "channel": "com.vandrel.app/vpn", "method": "access", "args": {}})",
        R"({"id": 2, "channel": "com.vandrel.app/vpn", "method": "init", "args": {"app": "vandrel-demo", "device_name": "demo", "device_brand": "Linux", "device_model": "pc", "device_os_version": "12"}})",
        R"({"id": 3, "channel": "com.vandrel.app/vpn", "method": "set_hive", "args": {"ip": "198.51.100.7", "port": "443", "hive": "eu-1"}})",
        R"({"id": 4, "channel": "com.vandrel.app/vpn", "method": "set_token", "args": {"app": "vandrel", "uid": "u-1", "token": "demo-secret", "device": "d-1", "version": "1.0.0"}})",
        R"({"id": 5, "channel": "com.vandrel.app/vpn", "method": "set_rule", "args": {"rules": ".*\\.example$"}})",
        R"({"id": 6, "channel": "com.vandrel.app/vpn", "method": "on", "args": {"tlsMode": "1", "dnsMode": "doh", "useProxy": ""}})",
        R"({"id": "seven", "channel": "com.vandrel.app/inAppUpdate", "method": "check"})",
        R"({"app": "reopen"})",
    };
    // Built by count because a "\0" literal would convert to an empty string and the leading byte
    // would be lost.
    std::string all(1, '\0');
    for (const auto& line : session) all += line + "\n";
    write("console", "demo-session", all);
    // Skips the zero byte and puts 1 in its place. The first three lines take 76, 192 and 129
    // characters with their newlines, 397 in all, so the 400 kept end three characters into the
    // fourth line.
    write("console", "demo-session-bytewise", std::string(1, '\1') + all.substr(1, 400));
    // In turn: text that is not JSON, an object whose id is a list and whose channel is a number,
    // a bare list, an empty line, and a call with nested lists for arguments that ends without a
    // newline.
    write("console", "refusals", std::string(1, '\x10') + "not json\n{\"id\": [1], \"channel\": 1}\n[1, 2]\n\n" +
                                     R"({"id": 9, "channel": "com.vandrel.app/vpn", "method": "x", "args": [[[[1]]]]})");
}

void providerFrames() {
    // The command travels as JSON text inside a CBOR byte string. Passing the text as a plain
    // string would encode it as CBOR text, a different type on the wire.
    const auto message = [](std::uint64_t id, const json& body) {
        const auto text = body.dump();
        return json{{pp::kKind, pp::kMessage}, {pp::kId, id}, {pp::kData, json::binary(Bytes(text.begin(), text.end()))}};
    };
    // The JSON library turns a braced list of pairs into an object when each pair begins with a
    // string, so the options become an object with two members.
    const json start{{pp::kKind, pp::kStart}, {pp::kOptions, {{"tlsMode", "1"}, {"dnsMode", "doh"}}}};
    // The start comes first because the provider sends nothing before it, and the stop comes last.
    // The token message gives the journal check a token to find masked, and "nope" is a command of
    // no real use. The type is spelled out since a braced list cannot be deduced.
    write("provider_link", "session",
          framesOf<json>({start, message(1, {{"cmd", "sethive"}, {"ip", "198.51.100.7"}, {"port", "443"}}),
                                           message(2, {{"cmd", "settoken"}, {"token", kToken}, {"uid", "u-1"}}),
                    message(3, {{"cmd", "nope"}}), json{{pp::kKind, pp::kStop}}}));
    // Frames in the other direction, for the host's reader: two statuses, an answer with data and
    // one without.
    const auto statuses = framesOf<json>({*pp::statusFrame(platform::network_extension::VPNStatus::Connecting),
                               *pp::statusFrame(platform::network_extension::VPNStatus::Connected),
                               pp::answerFrame(1, Bytes{'{', '}'}), pp::answerFrame(2, std::nullopt)});
    write("provider_link", "from-provider", statuses);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void files(const fs::path& resources) {
    for (const char* name : {"Info.plist", "Localizable.strings"}) {
        const auto xml = readFile(resources / name);
        // Each resource is stored twice, as the XML it is kept in and converted to binary, so that
        // both forms of the reader's input have a seed.
        write("property_list", name, xml);
        plist_t root = nullptr;
        plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
        char* binary = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &binary, &length);
        // A binary list can hold zero bytes, so its length is passed along. The write must come
        // before the buffer is freed on the next line.
        write("property_list", std::string(name) + ".binary", binary, length);
        plist_to_bin_free(binary);
        plist_free(root);
    }

    // The key is 64 hex digits, two for each of 32 bytes; the settings target checks for that
    // length.
    write("helper_settings", "installed", json{{"installerUid", 1000},
                                               {"updatePublicKey", std::string(64, 'a')},
                                               {"installerSizeLimit", 268435456},
                                               {"version", "1.0.0"},
                                               {"build", "1.0.0"}}.dump(2));
    write("helper_settings", "uid-only", std::string(R"({"installerUid": 501})"));

    const auto folder = fs::temp_directory_path() / "vandrel-fuzz-seeds";
    // A store left by an interrupted run would be loaded and added to, and the first seed would
    // then hold more than one configuration.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const platform::network_extension::PreferencesStore store((folder / "store.json").string());
    platform::network_extension::StoredConfiguration c{"A1B2-C3D4", true, "Vandrel", false, true, "Vandrel"};
    (void)store.save(c);
    // Read back from disk, so the seed is exactly what the store wrote.
    write("preferences_store", "one-configuration", readFile(store.path()));
    // A new identifier makes the next save append. Under the old one it would replace the first
    // configuration, and the second seed would still hold just one.
    c.identifier = "E5F6";
    c.hasProtocol = false;
    c.serverAddress.reset();
    (void)store.save(c);
    write("preferences_store", "two-configurations", readFile(store.path()));
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vandrel_fuzz_seeds <corpus folder>\n";
        return 2;
    }
    // Has to precede the four writers below, which all resolve their paths against it.
    corpus = argv[1];
    frames();
    interfaceTexts();
    providerFrames();
    files(fs::path(VANDREL_RESOURCES_DIR));
    return 0;
}
