// The extension commands without a password (docs/protocol.md): EXTLIST,
// WHOAMI, SCHEDULE, MUSTCHANGE, LOGOUT and LASTERR. Replies are line lists like ULIST's.
#include "common/codepage.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/file_commands.h"
#include "server/net/line_reply.h"
#include "server/net/zavu_server.h"

namespace zavu {

// Besides listing the commands, this marks the login as one whose client knows the extensions;
// ChangeSeedPassword refuses CHGPSW from then on.
void TZavuServer::DoReqExtList(Connection& c, const std::string&, const ServerSettings& s) {
    {
        MutexLock lock(c.user->TableLock());
        // Without a login there is nothing to mark. DoReqLogin clears the flag, so an EXTLIST sent
        // before LOGIN does not count for the new login.
        if (!c.user->FRootPath.empty()) c.user->FExtListed = true;
    }
    WriteLineListFrame(c.fd, c.stallMs,
                       {"EXTLIST", "WHOAMI", "SCHEDULE", "PASSWD", "LOGOUT", "SETATTR", "LISTX",
                        "SPACE", "LASTERR", "MUSTCHANGE", "PUTATTR", "VLIST", "VGET", "VPAGE",
                        "LISTL", "SYMLINK", "READLINK", "LOGINSTATE"},
                       CodePage(s.CodePage));
}

void TZavuServer::DoReqWhoAmI(Connection& c, const std::string&, const ServerSettings& s) {
    ZavuLogin login = LoginOf(*c.user);
    std::vector<std::string> lines;
    // With nobody logged in the reply is an empty list, not a reset.
    if (!login.FRootPath.empty()) lines = {login.FGroup, login.FName};
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqSchedule(Connection& c, const std::string& param, const ServerSettings& s) {
    // Store() throws while no store is set, which ends the connection without a reply.
    ClassSchedule schedule = Store().Schedule(param);
    std::vector<std::string> lines;
    switch (schedule.state) {
        case ClassSchedule::State::kOpen:
            lines = {"open"};
            break;
        case ClassSchedule::State::kClosed:
            lines = {"closed"};
            // The second line is sent only when a next start is known, so a client must accept
            // "closed" alone.
            if (!schedule.nextStart.empty()) lines.push_back(schedule.nextStart);
            break;
        case ClassSchedule::State::kUnknown:
            lines = {"unknown"};
            break;
    }
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqMustChange(Connection& c, const std::string&, const ServerSettings& s) {
    ZavuLogin login = LoginOf(*c.user);
    std::vector<std::string> lines;
    // An empty list means no login, as distinct from "no". The store is asked only for a login, so
    // that case is answered even before the store is set.
    if (!login.FRootPath.empty())
        lines = {Store().MustChangePassword(login.FGroup, login.FName) ? "yes" : "no"};
    WriteLineListFrame(c.fd, c.stallMs, lines, CodePage(s.CodePage));
}

void TZavuServer::DoReqLogout(Connection& c, const std::string&, const ServerSettings&) {
    // A reset tells the client that no login was there to end.
    if (!EndLoginOf(*c.user, std::nullopt, kEndedByLogout)) ResetPeer(c.fd);
}

void TZavuServer::DoReqLastErr(Connection& c, const std::string&, const ServerSettings& s) {
    // The refusal is looked up by address, not by connection, so a client can ask on a new
    // connection after its upload was reset. Put and MakeLink note kNone before they start, which
    // keeps an older refusal from being taken for theirs.
    WriteLineListFrame(c.fd, c.stallMs, {RefusalWord(safety_.LastRefusal(c.user->FIP))},
                       CodePage(s.CodePage));
}

}  // namespace zavu
