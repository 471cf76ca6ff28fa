// The client side of the wire protocol. A TZavuClient carries out one
// command per operation over its own TCP connection (IPv4): connect, send
// the line, read the reply, close. Every failure is false; nothing raises.
//
// A server may lie or break, so no reply is trusted to end by itself:
//  - Each wait for the peer is bounded by the time-out given at
//    construction, and once data moves, every whole time-out window must
//    move at least 4 KiB/s on average (client/net/transfer_pace.h): a long
//    transfer succeeds while data keeps flowing, a trickle is given up.
//  - Every reply is read against a cap (common/reply_caps.h), a length of
//    "until the sender closes" included. What passes a cap fails the
//    operation and leaves nothing of itself behind.
//  - CancelAll ends every exchange under way, and every later one, at once.
//
// Each connection is left for the server to close first (the client reads
// to the end of the stream before it closes), so the TIME_WAIT of the
// connection stays on the server and a client issuing many commands does
// not run out of local ports.
//
// An object may carry out any number of operations one after the other,
// but is not thread-safe: use one object per thread. CancelAll is safe from
// any thread and from a signal handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_stream.h"
#include "common/codepage.h"
#include "common/reply_caps.h"
#include "common/wire/frames.h"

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
    // of 0 `buf` stays as passed. `buf` is untouched on failure, and a
    // count of more than kMaxListingRecords records fails before any
    // record is read.
    bool DoCommand(const std::string& cmd, std::vector<char>& buf);
    // LISTX: the listing frame's records replace `buf` and the second
    // frame's values (one mode per record) `modes`; both untouched on
    // failure, also when the counts do not match.
    bool DoListX(const std::string& cmd, std::vector<char>& buf, std::vector<std::uint32_t>& modes);
    // One reply line up to CR LF, without the terminator; at most
    // kMaxLineListBytes.
    bool DoCommand(const std::string& cmd, std::string& line);
    // One stream frame of at most `limit` data bytes, written into
    // `stream` at its position. A frame cut short leaves the stream cut to
    // the bytes that arrived; one that passes the limit (by its length, or
    // by its data when the length is negative) leaves it cut back to the
    // position it started at.
    bool DoCommand(const std::string& cmd, ByteStream& stream, std::int64_t limit = kMaxFrameData);
    // A stream frame holding a line list (ULIST, GLIST, LOGIN), decoded
    // with the code page, at most kMaxLineListBytes. True with an empty
    // list for an empty reply; `list` is untouched on failure.
    bool DoCommand(const std::string& cmd, std::vector<std::string>& list);

    // "PUT fileName", then the whole stream from its start whatever its
    // position. Fails after the line went out for 2 GiB and more.
    bool PutFile(ByteStream& stream, const std::string& fileName);
    // The same after a whole upload line of another form (PUTATTR).
    bool PutFileWithLine(ByteStream& stream, const std::string& cmd);
    // "GET fileName" into the stream from position 0, at most `limit`
    // bytes (GetLimitFor). On success the stream holds exactly the
    // received bytes; after a transfer that broke off it holds what
    // arrived; it is untouched when nothing arrived, and empty after a
    // reply that passed the limit.
    bool GetFile(ByteStream& stream, const std::string& fileName,
                 std::int64_t limit = kMaxFrameData);

    // Fails every exchange under way (connect, send or read) at once, and
    // every later one before it connects: for the program's exit, after
    // the transfers had their grace period. Async-signal-safe.
    static void CancelAll();
    // Tests only: lets exchanges run again after CancelAll.
    static void ResetCancelForTesting();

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
