// Whether an edit counts as delivered, and whether a change counts as done,
// against servers that forget logins: a basic one that closes every command
// in order (so only a LIST proves an upload) and one with our extensions
// (a reset says refused, WHOAMI says whether the login is still there).
#include "client/console/core/zavu_file_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/client/vfs/conforming_peer.h"

namespace zavu::test {
namespace {

using Kind = ConformingPeer::Kind;
using Fault = ConformingPeer::Fault;

constexpr char kGroup[] = "c1";
constexpr char kId[] = "s1";
constexpr char kPassword[] = "pass word";

const char* KindName(Kind kind) { return kind == Kind::kBasic ? "basic" : "extended"; }

bool Sent(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

class FileServerTest : public ::testing::Test {
  protected:
    // A peer with the student, a client logged in to it with its
    // credentials remembered and the extensions probed.
    void Connect(Kind kind) {
        peer_ = std::make_unique<ConformingPeer>(kind);
        peer_->AddAccount(kGroup, kId, kPassword);
        ConnectionSettings::Values values;
        values.port = peer_->port();
        values.timeOutMs = 2000;
        settings_ = std::make_shared<ConnectionSettings>(values);
        session_ = std::make_shared<ServerSession>(settings_);
        server_ = std::make_unique<ZavuFileServer>(settings_, session_);
        session_->Remember({kGroup, kId, kPassword});
        ASSERT_TRUE(session_->LogIn());
        peer_->ClearWords();
    }

    bool Put(const std::string& name, const std::string& content) {
        MemoryStream data(content);
        return server_->Put(Path(name), data) == PutOutcome::kDone;
    }
    static std::string Path(const std::string& name) {
        return ConformingPeer::Folder(kGroup, kId) + "\\" + name;
    }
    std::optional<std::string> Held(const std::string& name) const {
        auto entry = peer_->Get(Path(name));
        if (!entry) return std::nullopt;
        return entry->data;
    }

    std::unique_ptr<ConformingPeer> peer_;
    std::shared_ptr<ConnectionSettings> settings_;
    std::shared_ptr<ServerSession> session_;
    std::unique_ptr<ZavuFileServer> server_;
};

TEST_F(FileServerTest, AnUploadIsDeliveredOnlyOnProof) {
    enum class Before { kNothing, kRestart, kRestartNewPassword, kUnchangedContent };
    struct Case {
        const char* what;
        Kind kind;
        Before before;
        Fault fault;
        bool delivered;
        bool logsIn;
    } cases[] = {
        {"logged in", Kind::kBasic, Before::kNothing, Fault::kNone, true, false},
        {"logged in", Kind::kExtended, Before::kNothing, Fault::kNone, true, false},
        {"the same bytes again", Kind::kBasic, Before::kUnchangedContent, Fault::kNone, true,
         false},
        {"restarted, login forgotten", Kind::kBasic, Before::kRestart, Fault::kNone, true, true},
        {"restarted, login forgotten", Kind::kExtended, Before::kRestart, Fault::kNone, true, true},
        {"restarted, password changed", Kind::kBasic, Before::kRestartNewPassword, Fault::kNone,
         false, true},
        {"restarted, password changed", Kind::kExtended, Before::kRestartNewPassword, Fault::kNone,
         false, true},
        {"closes everything in order", Kind::kBasic, Before::kNothing, Fault::kCloseAll, false,
         true},
        {"resets everything", Kind::kExtended, Before::kNothing, Fault::kResetAll, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + ": " + c.what);
        Connect(c.kind);
        if (c.before == Before::kUnchangedContent) {
            ASSERT_TRUE(Put("work.txt", "new text"));
        }
        if (c.before == Before::kRestart || c.before == Before::kRestartNewPassword)
            peer_->Restart();
        if (c.before == Before::kRestartNewPassword) peer_->SetPassword(kGroup, kId, "other");
        peer_->SetFault(c.fault);
        peer_->ClearWords();

        EXPECT_EQ(Put("work.txt", "new text"), c.delivered);
        const auto words = peer_->Words();
        EXPECT_EQ(Sent(words, "LOGIN"), c.logsIn);
        // Our server's orderly close is the proof; a basic one needs a LIST.
        EXPECT_EQ(Sent(words, "LIST"), c.kind == Kind::kBasic);
        if (c.fault == Fault::kNone) {
            EXPECT_EQ(Held("work.txt"),
                      c.delivered ? std::optional<std::string>("new text") : std::nullopt);
        }
    }
}

// The server went away: the first send fails, and the next one logs in
// before it sends, whether or not the server still knows the login.
TEST_F(FileServerTest, AfterAnOutageTheNextSendLogsInFirst) {
    for (Kind kind : {Kind::kBasic, Kind::kExtended}) {
        SCOPED_TRACE(KindName(kind));
        Connect(kind);
        peer_->Stop();
        EXPECT_FALSE(Put("essay.txt", "during the outage"));
        EXPECT_TRUE(session_->LoginDue());
        peer_->Restart();
        peer_->ClearWords();
        EXPECT_TRUE(Put("essay.txt", "during the outage"));
        const auto words = peer_->Words();
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.front(), "LOGIN");
        EXPECT_FALSE(session_->LoginDue());
        EXPECT_EQ(Held("essay.txt"), "during the outage");
    }
}

// A login that fails after the outage keeps the edit pending, and the
// next send tries to log in again.
TEST_F(FileServerTest, AFailedLoginLeavesTheEditPending) {
    Connect(Kind::kBasic);
    peer_->Stop();
    EXPECT_FALSE(Put("essay.txt", "text"));
    peer_->SetPassword(kGroup, kId, "changed by the teacher");
    peer_->Restart();
    EXPECT_FALSE(Put("essay.txt", "text"));
    EXPECT_FALSE(Held("essay.txt").has_value());
    EXPECT_TRUE(session_->LoginDue());
    peer_->SetPassword(kGroup, kId, kPassword);
    EXPECT_TRUE(Put("essay.txt", "text"));
    EXPECT_EQ(Held("essay.txt"), "text");
}

// A refused upload asks LASTERR: a quota or a full disk is told apart from
// other refusals, and no login is tried for it, as one would not make room.
TEST_F(FileServerTest, ARefusalForSpaceIsToldApart) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        PutOutcome outcome;
    } cases[] = {
        {"quota", "quota", PutOutcome::kOverQuota},
        {"space", "space", PutOutcome::kOverQuota},
        {"another reason", "none", PutOutcome::kFailed},
        {"silence", std::nullopt, PutOutcome::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connect(Kind::kExtended);
        peer_->RefusePuts(c.answer);
        session_->Probe();
        peer_->ClearWords();
        MemoryStream data(std::string("too much"));
        EXPECT_EQ(server_->Put(Path("big.txt"), data), c.outcome);
        const auto words = peer_->Words();
        EXPECT_TRUE(Sent(words, "LASTERR"));
        EXPECT_FALSE(Sent(words, "LOGIN"));
        EXPECT_FALSE(Held("big.txt").has_value());
    }
}

// Without credentials (no login flow told the session) nothing logs in.
TEST_F(FileServerTest, WithoutCredentialsNoLoginIsTried) {
    Connect(Kind::kExtended);
    auto bare = std::make_unique<ZavuFileServer>(settings_);
    peer_->Restart();
    peer_->ClearWords();
    MemoryStream data(std::string("x"));
    EXPECT_EQ(bare->Put(Path("a.txt"), data), PutOutcome::kFailed);
    EXPECT_FALSE(Sent(peer_->Words(), "LOGIN"));
}

TEST_F(FileServerTest, ChangesReportHowTheServerEndedThem) {
    enum class Before { kNothing, kRestart, kStop };
    struct Case {
        const char* what;
        Kind kind;
        Before before;
        std::string folder;  // the MKDIR's folder, below the student's
        ChangeOutcome outcome;
    } cases[] = {
        {"made", Kind::kExtended, Before::kNothing, "new", ChangeOutcome::kDone},
        {"parent missing", Kind::kExtended, Before::kNothing, "no\\new", ChangeOutcome::kRefused},
        {"login forgotten", Kind::kExtended, Before::kRestart, "new", ChangeOutcome::kDone},
        {"unreachable", Kind::kExtended, Before::kStop, "new", ChangeOutcome::kUnreachable},
        // A basic server gives no proof either way: as before, done.
        {"parent missing", Kind::kBasic, Before::kNothing, "no\\new", ChangeOutcome::kDone},
        {"unreachable", Kind::kBasic, Before::kStop, "new", ChangeOutcome::kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + ": " + c.what);
        Connect(c.kind);
        if (c.before == Before::kRestart) peer_->Restart();
        if (c.before == Before::kStop) peer_->Stop();
        EXPECT_EQ(server_->MkDir(Path(c.folder)), c.outcome);
        EXPECT_EQ(peer_->Get(Path(c.folder)).has_value(),
                  c.outcome == ChangeOutcome::kDone && c.kind == Kind::kExtended);
    }
}

TEST_F(FileServerTest, ARefusedMoveAndDeleteAreReported) {
    Connect(Kind::kExtended);
    peer_->Set(Path("full"), {true, {}, 0});
    peer_->Set(Path("full\\inside.txt"), {false, "x", 0});
    EXPECT_EQ(server_->Delete(Path("full")), ChangeOutcome::kRefused);
    EXPECT_EQ(server_->Move(Path("gone.txt"), Path("b.txt")), ChangeOutcome::kRefused);
    EXPECT_EQ(server_->Move(Path("full"), Path("empty")), ChangeOutcome::kDone);
    EXPECT_TRUE(peer_->Get(Path("empty\\inside.txt")).has_value());
    // A refusal from a server that still knows us is not mended by a login.
    EXPECT_FALSE(Sent(peer_->Words(), "LOGIN"));
}

// SPACE is asked only of a server that offers it, its answer is kept for a
// few seconds, and an answer of another form tells nothing.
TEST_F(FileServerTest, SpaceComesOnlyFromAServerThatTellsIt) {
    struct Case {
        const char* what;
        Kind kind;
        std::optional<std::vector<std::string>> lines;
        std::optional<std::uint64_t> ownFree, resourcesTotal;
    } cases[] = {
        {"basic", Kind::kBasic, std::vector<std::string>{"own 100 40"}, {}, {}},
        {"not offered", Kind::kExtended, std::nullopt, {}, {}},
        {"figures", Kind::kExtended, std::vector<std::string>{"own 100 40", "resources 900 0"}, 40,
         900},
        {"not logged in", Kind::kExtended, std::vector<std::string>{}, {}, {}},
        {"garbage",
         Kind::kExtended,
         std::vector<std::string>{"own x 1", "resources 9 0 7"},
         {},
         {}},
        {"free above total", Kind::kExtended, std::vector<std::string>{"own 100 400"}, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer_.reset();
        Connect(c.kind);
        if (c.lines) peer_->SetSpace(*c.lines);
        session_->Probe();
        peer_->ClearWords();
        for (int round = 0; round < 2; ++round) {
            auto own = server_->Space(0);
            auto resources = server_->Space(1);
            EXPECT_EQ(own.has_value(), c.ownFree.has_value());
            if (own && c.ownFree) {
                EXPECT_EQ(own->free, *c.ownFree);
            }
            EXPECT_EQ(resources.has_value(), c.resourcesTotal.has_value());
            if (resources && c.resourcesTotal) {
                EXPECT_EQ(resources->total, *c.resourcesTotal);
                EXPECT_EQ(resources->free, 0u);
            }
        }
        const auto words = peer_->Words();
        const auto asked = std::count(words.begin(), words.end(), "SPACE");
        EXPECT_EQ(asked, c.kind == Kind::kExtended && c.lines ? 1 : 0);
    }
}

// A server without the extensions gets its basic commands only: modes and
// times stay on this side, and its listing shows no mode.
TEST_F(FileServerTest, WithoutExtensionsModesStayHere) {
    for (Kind kind : {Kind::kBasic, Kind::kExtended}) {
        SCOPED_TRACE(KindName(kind));
        peer_.reset();
        Connect(kind);
        ASSERT_TRUE(Put("a.txt", "a"));
        peer_->ClearWords();
        EXPECT_EQ(server_->SetAttr(Path("a.txt"), 0755, 133000000000000000ULL),
                  ChangeOutcome::kDone);
        std::vector<char> records;
        ASSERT_TRUE(server_->List(ConformingPeer::Folder(kGroup, kId), records));
        auto decoded = wire::DecodeListingRecords(std::string_view(records.data(), records.size()));
        ASSERT_TRUE(decoded.has_value());
        ASSERT_FALSE(decoded->empty());
        for (const auto& record : *decoded) EXPECT_EQ(record.dwReserved1, 0u);
        EXPECT_EQ(peer_->Words(), std::vector<std::string>{"LIST"});
    }
}

// Mode and time travel with the content only to a server that offers
// PUTATTR: one connection, proven by its orderly close, retried after a
// lost login as a PUT is. Any other server gets nothing, and the caller
// falls back to PUT and SETATTR.
TEST_F(FileServerTest, AnUploadCarriesItsAttributesOnlyWhereOffered) {
    enum class Offer { kNone, kSetAttrOnly, kPutAttr };
    constexpr wire::FileTime kTime = 133100000000000000ULL;
    struct Case {
        const char* what;
        Kind kind;
        Offer offer;
        bool restart;  // the server forgot the login first
        std::optional<PutOutcome> outcome;
        std::vector<std::string> words;
    } cases[] = {
        {"basic", Kind::kBasic, Offer::kNone, false, std::nullopt, {}},
        {"no attributes", Kind::kExtended, Offer::kNone, false, std::nullopt, {}},
        {"SETATTR only", Kind::kExtended, Offer::kSetAttrOnly, false, std::nullopt, {}},
        {"PUTATTR", Kind::kExtended, Offer::kPutAttr, false, PutOutcome::kDone, {"PUTATTR"}},
        {"PUTATTR, login forgotten",
         Kind::kExtended,
         Offer::kPutAttr,
         true,
         PutOutcome::kDone,
         {"PUTATTR", "WHOAMI", "LOGIN", "EXTLIST", "PUTATTR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + ": " + c.what);
        peer_.reset();
        Connect(c.kind);
        if (c.offer != Offer::kNone) peer_->OfferAttrs(c.offer == Offer::kPutAttr);
        session_->Probe();
        if (c.restart) peer_->Restart();
        peer_->ClearWords();
        MemoryStream data(std::string("#!/bin/sh\n"));
        EXPECT_EQ(server_->PutWithAttr(Path("run.sh"), data, 0755, kTime), c.outcome);
        EXPECT_EQ(peer_->Words(), c.words);
        auto held = peer_->Get(Path("run.sh"));
        ASSERT_EQ(held.has_value(), c.outcome.has_value());
        if (held) {
            EXPECT_EQ(held->data, "#!/bin/sh\n");
            EXPECT_EQ(held->mode, 0755u);
            EXPECT_EQ(held->written, kTime);
        }
    }
    // Only one of the two, the other kept: "-" on the line.
    peer_->ClearWords();
    MemoryStream again(std::string("echo"));
    EXPECT_EQ(server_->PutWithAttr(Path("run.sh"), again, std::nullopt, kTime + 1),
              PutOutcome::kDone);
    EXPECT_EQ(peer_->Get(Path("run.sh"))->mode, 0755u);
    EXPECT_EQ(peer_->Get(Path("run.sh"))->written, kTime + 1);
}

// A refused PUTATTR is a failed upload: nothing stored, LASTERR asked.
TEST_F(FileServerTest, ARefusedUploadWithAttributesStoresNothing) {
    Connect(Kind::kExtended);
    peer_->OfferAttrs(true);
    peer_->RefusePuts("quota");
    session_->Probe();
    MemoryStream data(std::string("too much"));
    EXPECT_EQ(server_->PutWithAttr(Path("big.txt"), data, 0644, std::nullopt),
              PutOutcome::kOverQuota);
    EXPECT_FALSE(Held("big.txt").has_value());
    // Outside the student's folder: refused, and not taken for a lost login.
    peer_.reset();
    Connect(Kind::kExtended);
    peer_->OfferAttrs(true);
    session_->Probe();
    MemoryStream other(std::string("x"));
    EXPECT_EQ(server_->PutWithAttr("S\\c1\\s2\\x.txt", other, 0644, std::nullopt),
              PutOutcome::kFailed);
    EXPECT_FALSE(Sent(peer_->Words(), "LOGIN"));
}

}  // namespace
}  // namespace zavu::test
