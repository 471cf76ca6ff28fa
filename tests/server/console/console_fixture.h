// Shared fixture of the console tests: temporary XDG folders, a prompter
// that answers from a script and records what it was shown, a real store on
// the default database path and the real request server on a free port,
// and a raw protocol exchange over loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDialog>
#include <QTableView>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net/socket_io.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/server_program.h"
#include "server/db/db_test_util.h"

namespace zavu::testing {

// Answers each kind of question from its own queue; an unexpected question
// fails the test and gets the "cancel" answer.
class ScriptedPrompter : public Prompter {
  public:
    // Messages and errors need no scripted answer. They are just recorded, so a test that cares
    // must look at the vectors itself.
    void Message(QWidget*, const QString& text) override { messages.push_back(text.toStdString()); }
    void Error(QWidget*, const QString& text) override { errors.push_back(text.toStdString()); }
    // The record reads "title|text", the reverse of the parameter order. It is written before the
    // queue is looked at, so an unexpected question is recorded as well.
    bool Confirm(QWidget*, const QString& text, const QString& title) override {
        confirmed.push_back(title.toStdString() + "|" + text.toStdString());
        if (confirms.empty()) {
            ADD_FAILURE() << "unexpected confirmation: " << text.toStdString();
            return false;
        }
        const bool answer = confirms.front();
        confirms.pop_front();
        return answer;
    }
    // The unnamed last argument is dropped, so the record shows caption and prompt alone.
    std::optional<QString> InputText(QWidget*, const QString& caption, const QString& prompt,
                                     const QString&) override {
        asked.push_back(caption.toStdString() + "|" + prompt.toStdString());
        return Take(inputs, "input");
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString& title) override {
        asked.push_back(title.toStdString());
        return Take(folders, "folder");
    }
    std::optional<QString> ChooseSaveFile(QWidget*, const QString& title,
                                          const QString& suggested) override {
        asked.push_back(title.toStdString() + "|" + suggested.toStdString());
        return Take(saveFiles, "save file");
    }
    std::optional<QString> ChooseOpenFile(QWidget*, const QString& title) override {
        asked.push_back(title.toStdString());
        return Take(files, "file");
    }
    bool OpenDocument(const QString& path) override {
        opened.push_back(path.toStdString());
        return true;
    }
    // Shows nothing itself: the scripted function plays the user on the dialog and returns the
    // result code. Its entry is popped before it runs, so an answer that leads to a further modal
    // dialog takes the next entry.
    int Exec(QDialog& dialog) override {
        if (dialogs.empty()) {
            ADD_FAILURE() << "unexpected modal dialog";
            return QDialog::Rejected;
        }
        auto answer = std::move(dialogs.front());
        dialogs.pop_front();
        dialog.setResult(QDialog::Rejected);  // as exec() starts
        return answer(dialog);
    }

    std::deque<bool> confirms;
    // An answer per question; Cancel() stands for the cancel button.
    struct Answer {
        // Both constructors are implicit, so a test can push a literal or a QString straight into
        // a queue.
        Answer(const char* text) : value(QString::fromUtf8(text)) {}
        Answer(QString text) : value(std::move(text)) {}
        // The flag marks the cancel, not the empty text, so an answer of "" still reaches the
        // caller as an empty string.
        static Answer Cancel() {
            Answer answer{QString()};
            answer.cancelled = true;
            return answer;
        }
        QString value;
        bool cancelled = false;
    };
    // With a queue per kind of question, order is kept within a kind but not checked between
    // kinds.
    std::deque<Answer> inputs, folders, saveFiles, files;
    std::deque<std::function<int(QDialog&)>> dialogs;
    std::vector<std::string> messages, errors, confirmed, asked, opened;

  private:
    // Gives nullopt both for a scripted cancel and for an empty queue, but only the empty queue
    // fails the test.
    static std::optional<QString> Take(std::deque<Answer>& queue, const char* what) {
        if (queue.empty()) {
            ADD_FAILURE() << "unexpected " << what << " question";
            return std::nullopt;
        }
        const Answer answer = queue.front();
        queue.pop_front();
        if (answer.cancelled) return std::nullopt;
        return std::optional<QString>(answer.value);
    }
};

// One line-list reply of the server, or nullopt when the connection closed
// without one.
inline std::optional<std::vector<std::string>> Ask(int port, const std::string& line) {
    net::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection also gives nullopt, as do a failed write and a short read below.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    const std::string request = line + "\r\n";
    if (!net::WriteAll(fd.get(), request.data(), request.size(), 5000)) return std::nullopt;
    unsigned char size[4];
    if (!net::ReadExact(fd.get(), size, 4, 5000)) return std::nullopt;
    // The length comes high byte first: 00 00 01 02 gives 258. The upper bytes are widened before
    // the shift, because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
    const uint32_t length =
        (uint32_t{size[0]} << 24) | (uint32_t{size[1]} << 16) | (uint32_t{size[2]} << 8) | size[3];
    std::string data(length, '\0');
    // A length of zero skips the read and ends as an empty list, which callers can tell from
    // nullopt.
    if (length && !net::ReadExact(fd.get(), data.data(), length, 5000)) return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    // Text counts as a line once its CRLF is found: "a\r\nb\r\n" gives "a" and "b", while "a\r\nb"
    // gives just "a".
    for (size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(data.substr(start, end - start));
    }
    return lines;
}

// Whether a table's cell is wide enough for its whole text.
inline bool ShowsWhole(const QTableView& table, int row, int column) {
    const QString text = table.model()->index(row, column).data().toString();
    return !text.isEmpty() &&
           table.columnWidth(column) >= table.fontMetrics().horizontalAdvance(text);
}

// Tests for a listener on the loopback port without sending a request.
inline bool CanConnect(int port) {
    net::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// SetUp prepares the folders and the clock but starts nothing. A test calls Start itself, so it
// can first change tray or passwordCost or put files in place.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
            const char* old = getenv(var);
            // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can
            // unset it again.
            saved.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // These must be set before Start, since the default database path is worked out from them.
        setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        clock = std::make_shared<FakeClock>();
        clock->Set(1, 9, 0);  // a Monday morning
    }

    void TearDown() override {
        // The console must be gone before the variables point back at the real folders.
        Stop();
        for (const auto& [var, value] : saved) {
            if (value) {
                setenv(var.c_str(), value->c_str(), 1);
            } else {
                unsetenv(var.c_str());
            }
        }
    }

    // Starts the console and its windows as the program does.
    void Start() {
        ConsoleOptions options;
        // Port 0 lets the system choose. Port() gives the number chosen, so ask it after Start.
        options.port = 0;
        options.dbOptions = FastOptions(clock);
        if (passwordCost) options.dbOptions.passwordCost = *passwordCost;
        console = std::make_unique<ServerConsole>(std::move(options));
        console->Start();
        // The lambda reads tray at the time of the call, so a test can change the answer after
        // Start.
        program = std::make_unique<ServerProgram>(*console, prompter, [this] { return tray; });
        Main().show();
    }

    void Stop() {
        // The program was built on a reference to the console and therefore goes first. Resetting
        // an empty pointer does nothing, so a test may call Stop before TearDown does.
        program.reset();
        console.reset();
    }

    // Folders, clock and prompter stay as they are, so the new console finds the database of the
    // old one. The port may differ.
    void Restart() {
        Stop();
        Start();
    }

    // Valid between Start and Stop; outside that span program is null.
    TSMainFrm& Main() { return program->Main(); }
    int Port() const { return console->Port(); }
    std::string DbPath() const { return dir.File("data") + "/zavudisk/zavuDisk.db"; }

    // Declared first and so destroyed last, after the members that may still use the folder.
    TempDir dir;
    std::shared_ptr<FakeClock> clock;
    ScriptedPrompter prompter;
    bool tray = true;
    std::optional<PasswordCost> passwordCost;  // empty: the cheapest
    std::unique_ptr<ServerConsole> console;
    std::unique_ptr<ServerProgram> program;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace zavu::testing
