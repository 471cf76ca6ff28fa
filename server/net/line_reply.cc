#include "server/net/line_reply.h"

#include "common/net/socket_io.h"
#include "common/text.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu {
namespace {

// Character by character, "?" for what the code page cannot hold (and for
// bytes that are not UTF-8 at all).
std::string EncodeLossy(const std::string& line, const CodePage& codePage) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        auto lead = static_cast<unsigned char>(line[i]);
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::string_view ch(line.data() + i, std::min(len, line.size() - i));
        auto bytes = IsValidUtf8(ch) ? codePage.FromUtf8(ch) : std::nullopt;
        if (bytes) {
            out += *bytes;
            i += ch.size();
        } else {
            out += '?';
            i += IsValidUtf8(ch) ? ch.size() : 1;
        }
    }
    return out;
}

}  // namespace

std::string LineListBytes(const std::vector<std::string>& lines, const CodePage& codePage) {
    if (auto all = wire::EncodeLineList(lines, codePage)) return *all;
    std::string data;
    for (const auto& line : lines) {
        auto one = wire::EncodeLineList({line}, codePage);
        data += one ? *one : EncodeLossy(line, codePage) + "\r\n";
    }
    return data;
}

bool WriteLineListFrame(int sock, const std::vector<std::string>& lines, const CodePage& codePage) {
    auto frame = wire::MakeStreamFrame(LineListBytes(lines, codePage));
    return frame && net::WriteAll(sock, frame->data(), frame->size());
}

}  // namespace zavu
