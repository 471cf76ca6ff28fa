/*
 * Encodes lines into one stream frame and writes it to the socket, the first function handing its
 * bytes to the second.
 */
#include "server/net/line_reply.h"

#include "common/net/socket_io.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu {

bool WriteLineListFrame(int sock, int stallMs, const std::vector<std::string>& lines,
                        const CodePage& codePage) {
    return WriteLineListData(sock, stallMs, wire::EncodeLineListLossy(lines, codePage));
}

bool WriteLineListData(int sock, int stallMs, const std::string& data) {
    auto frame = wire::MakeStreamFrame(data);
    // Without a frame nothing is sent and the result is false.
    return frame && net::WriteAll(sock, frame->data(), frame->size(), stallMs);
}

}  // namespace zavu
