// The desktop's language picks the texts: the test runs itself in a child
// process per locale (the system locale is read once per process), and the
// child builds the real login window offscreen and prints what it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "client/console/ui/client_frm.h"
#include "client/console/ui/client_prompter.h"
#include "server/console/app/server_console.h"
#include "server/console/ui/add_user_frm.h"
#include "translations/translator.h"

namespace {

class SilentPrompter : public zavu::ClientPrompter {
  public:
    void Message(QWidget*, const QString&) override {}
    void Error(QWidget*, const QString&) override {}
    std::optional<QString> InputText(QWidget*, const QString&, const QString&,
                                     const QString&) override {
        return std::nullopt;
    }
    int Exec(QDialog&) override { return 0; }
};

// Child: the student's window (caption, class label, login button), then
// the teacher's add-students dialog and a refused line with its reason.
int ShowTexts(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    zavu::InstallZavuTranslator(app);
    SilentPrompter prompter;
    zavu::TClientFrm window(zavu::ClientFrmServices{}, prompter);
    std::cout << window.windowTitle().toStdString() << '|' << window.Label1->text().toStdString()
              << '|' << window.Button2->text().toStdString() << '\n';
    zavu::TAddUserFrm dialog;
    zavu::AddUsersOutcome outcome;
    outcome.added = {"Tom"};
    outcome.refused = {{"a b", zavu::NameProblem("a b", zavu::NameKind::kStudent)}};
    std::cout << dialog.Button1->text().toStdString() << '|'
              << zavu::RefusedText(outcome).substr(0, zavu::RefusedText(outcome).find('\n')) << '|'
              << zavu::RefusedText(outcome).substr(zavu::RefusedText(outcome).rfind('\n') + 1)
              << std::endl;
    return 0;
}

std::string Self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, n) : std::string();
}

std::string TextsUnder(const std::string& lang) {
    const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=" + lang + " '" +
                                Self() + "' --show-texts 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

TEST(DesktopLanguageTest, StudentAndTeacherWindowsFollowTheLocale) {
    const std::string chinese =
        "Lumora校园版客户端V1.21|班级：|登陆\n"
        "添加|已添加 1 名学生。|“a b”：不能包含空格（登录时空格用来分隔班级、名字和密码）\n";
    const std::string english =
        "Lumora Campus Client V1.21|Class:|Log in\n"
        "Add|1 students added.|\"a b\": cannot contain a space (spaces separate class, name and "
        "password when logging in)\n";
    struct Case {
        const char* lang;
        const std::string& expected;
    };
    const Case cases[] = {
        {"en_US.UTF-8", english}, {"en_GB.UTF-8", english}, {"zh_CN.UTF-8", chinese},
        {"zh_TW.UTF-8", chinese}, {"de_DE.UTF-8", english},  // readers of neither get English
        {"C.UTF-8", chinese},                                // no choice made: the source texts
    };
    for (const Case& c : cases) EXPECT_EQ(TextsUnder(c.lang), c.expected) << c.lang;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--show-texts") == 0) return ShowTexts(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
