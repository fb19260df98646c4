// The provider link's frames, both ways. The input is a stream of frames (a length
// prefix and one CBOR value each, read as FrameCodec reads them, up to the first
// that does not decode). Each frame is read as the host reads what its provider
// sends, and handed, in order, to the reference provider as what the host sent it.
//
// Properties: a frame the host reads writes back to a frame read the same; every
// frame the provider sends is one the host reads, and an answer answers the message
// just handled; nothing is sent before a start or after the provider finished; the
// provider's journal never holds an access token.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "peers/packet_tunnel/packet_tunnel_provider.h"
#include "platform/live/io/frame_codec.h"
#include "platform/network_extension/live/provider_protocol.h"

namespace {

using platform::live::FrameCodec;
using nlohmann::json;
namespace pp = platform::network_extension::provider_protocol;
using peers::packet_tunnel::ProviderJournal;

const std::string& journalPath() {
    static const std::string path = [] {
        std::string folder = "/dev/shm/vandrel-fuzz-provider-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0) folder = "/tmp/vandrel-fuzz-provider-XXXXXX";
        VANDREL_FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
        return folder + "/provider-journal.jsonl";
    }();
    return path;
}

bool sameAnswer(const pp::AnswerFrame& a, const pp::AnswerFrame& b) { return a.id == b.id && a.data == b.data; }

void checkHostReads(const json& frame) {
    const auto read = pp::readProviderFrame(frame);
    if (!read) return;
    if (const auto* status = std::get_if<pp::StatusFrame>(&*read)) {
        const auto written = pp::statusFrame(status->status);
        VANDREL_FUZZ_CHECK(written.has_value());
        const auto again = pp::readProviderFrame(*written);
        VANDREL_FUZZ_CHECK(again && std::get<pp::StatusFrame>(*again).status == status->status);
        return;
    }
    const auto& answer = std::get<pp::AnswerFrame>(*read);
    const auto again = pp::readProviderFrame(pp::answerFrame(answer.id, answer.data));
    VANDREL_FUZZ_CHECK(again && sameAnswer(std::get<pp::AnswerFrame>(*again), answer));
}

void checkJournalHoldsNoToken() {
    std::ifstream journal(journalPath());
    for (std::string line; std::getline(journal, line);) {
        const auto entry = json::parse(line);
        const auto& args = entry.at("args");
        if (args.is_object() && args.contains("token")) VANDREL_FUZZ_CHECK(args.at("token") == ProviderJournal::kMask);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ::unlink(journalPath().c_str());
    peers::packet_tunnel::PacketTunnelProvider provider{ProviderJournal(journalPath())};
    bool started = false;

    auto bytes = fuzz::bytesOf(data, size);
    while (bytes.size() >= FrameCodec::kHeaderBytes) {
        FrameCodec::Header header;
        std::copy_n(bytes.begin(), header.size(), header.begin());
        const auto length = FrameCodec::bodyLength(header);
        if (!length || bytes.size() - FrameCodec::kHeaderBytes < *length) break;
        const auto frame = FrameCodec::decode(bytes.subspan(FrameCodec::kHeaderBytes, *length));
        if (!frame) break;
        bytes = bytes.subspan(FrameCodec::kHeaderBytes + *length);

        checkHostReads(*frame);

        const bool wasFinished = provider.finished();
        const auto sent = provider.handle(*frame);
        if (wasFinished) VANDREL_FUZZ_CHECK(sent.empty());
        if (!sent.empty() && !started) {
            VANDREL_FUZZ_CHECK(frame->at(pp::kKind) == pp::kStart);
            started = true;
        }
        for (const auto& out : sent) {
            VANDREL_FUZZ_CHECK(FrameCodec::encode(out).has_value());
            const auto read = pp::readProviderFrame(out);
            VANDREL_FUZZ_CHECK(read.has_value());
            if (const auto* answer = std::get_if<pp::AnswerFrame>(&*read))
                VANDREL_FUZZ_CHECK(frame->at(pp::kKind) == pp::kMessage && frame->at(pp::kId) == answer->id);
        }
    }
    provider.linkClosed();
    checkJournalHoldsNoToken();
    return 0;
}
