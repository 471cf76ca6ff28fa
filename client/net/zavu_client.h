// The client side of the wire protocol. A TZavuClient carries out one
// command per operation over its own TCP connection (IPv4): connect, send
// the line, read the reply, close. Connect time-out and each single wait
// for the peer are bounded by the time-out given at construction, so long
// transfers succeed while data keeps flowing. Every failure is false;
// nothing raises.
//
// Each connection is left for the server to close first (the client reads
// to the end of the stream before it closes), so the TIME_WAIT of the
// connection stays on the server and a client issuing many commands does
// not run out of local ports.
//
// An object may carry out any number of operations one after the other,
// but is not thread-safe: use one object per thread.
#pragma once

#include <string>
#include <vector>

#include "client/net/byte_stream.h"
#include "common/codepage.h"

namespace zavu {

class TZavuClient {
  public:
    // Does not connect. A time-out of 0 or less waits without limit.
    TZavuClient(std::string serverHost, int serverPort, int timeOutMs,
                CodePage codePage = CodePage());

    // Commands without a reply (MKDIR, DELETE, MOVE, CHGPSW): true once
    // the line went out.
    bool DoCommand(const std::string& cmd);
    // The same, telling how the server ended the connection: our server
    // closes in order after a command it carried out and resets one it
    // refused (a time-out counts as a reset: nothing proves the command).
    enum class CommandEnd { kNotSent, kOrderly, kReset };
    CommandEnd DoCommandEnd(const std::string& cmd);
    // Listing frame (LIST): the frame's bytes replace `buf`; with a count
    // of 0 `buf` stays as passed. `buf` is untouched on failure.
    bool DoCommand(const std::string& cmd, std::vector<char>& buf);
    // One reply line up to CR LF, without the terminator.
    bool DoCommand(const std::string& cmd, std::string& line);
    // One stream frame, written into `stream` at its position. A frame cut
    // short leaves the stream cut to the bytes that arrived.
    bool DoCommand(const std::string& cmd, ByteStream& stream);
    // A stream frame holding a line list (ULIST, GLIST, LOGIN), decoded
    // with the code page. True with an empty list for an empty reply;
    // `list` is untouched on failure.
    bool DoCommand(const std::string& cmd, std::vector<std::string>& list);

    // "PUT fileName", then the whole stream from its start whatever its
    // position. Fails after the line went out for 2 GiB and more.
    bool PutFile(ByteStream& stream, const std::string& fileName);
    // "GET fileName" into the stream from position 0. On success the
    // stream holds exactly the received bytes; after a transfer that broke
    // off it holds what arrived; it is untouched when nothing arrived.
    bool GetFile(ByteStream& stream, const std::string& fileName);

    const std::string& ServerHost() const { return serverHost_; }
    int ServerPort() const { return serverPort_; }
    int TimeOut() const { return timeOutMs_; }

  private:
    // Constant after construction.
    const std::string serverHost_;
    const int serverPort_;
    const int timeOutMs_;
    const CodePage codePage_;
};

}  // namespace zavu
