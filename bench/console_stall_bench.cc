// The longest stall of the console's event loop while a teacher adds 200
// students through the add-students dialog, at the real password cost.
// A 5 ms timer ticks on the window's thread; a stall is the gap between two
// ticks beyond the interval. For comparison it also times the same store
// work done on the window's thread, which stalls the window throughout.
//
//   QT_QPA_PLATFORM=offscreen console_stall_bench [students]
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "server/console/app/server_console.h"
#include "server/console/ui/add_user_frm.h"
#include "server/console/ui/main_frm.h"
#include "server/console/ui/prompter.h"
#include "server/console/ui/server_program.h"

namespace {

// Records the longest gap between ticks of a short timer.
class StallMeter {
  public:
    explicit StallMeter(int intervalMs) : interval_(intervalMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_ - interval_);
            last_ = now;
            ++ticks_;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        ticks_ = 0;
        timer_.start(interval_);
    }
    qint64 Longest() const { return longest_; }
    int Ticks() const { return ticks_; }

  private:
    const int interval_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
    int ticks_ = 0;
};

// The teacher's side of the modal dialog: paste, press "添加", and wait in
// the event loop (as exec() does) until the dialog closes.
class PastingPrompter : public zavu::QtPrompter {
  public:
    explicit PastingPrompter(QString names) : names_(std::move(names)) {}
    int Exec(QDialog& dialog) override {
        auto& add = static_cast<zavu::TAddUserFrm&>(dialog);
        add.Memo1->setPlainText(names_);
        dialog.setResult(QDialog::Rejected);
        QEventLoop loop;
        QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, add.Button1, &QPushButton::click);
        loop.exec();
        return dialog.result();
    }

  private:
    QString names_;
};

QString Names(const char* prefix, int count) {
    QStringList names;
    for (int i = 1; i <= count; ++i) names << QStringLiteral("%1%2").arg(prefix).arg(i);
    return names.join('\n');
}

}  // namespace

int main(int argc, char** argv) {
    const int students = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QTemporaryDir home;
    setenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);

    zavu::ConsoleOptions options;
    options.port = 0;  // production password cost: the store's default
    zavu::ServerConsole console(options);
    console.Start();
    console.AddGroup("A1");
    PastingPrompter prompter(Names("学生", students));
    zavu::ServerProgram program(console, prompter, [] { return true; });
    zavu::TSMainFrm& main = program.Main();
    main.show();
    main.ComboBox1->setCurrentIndex(main.ComboBox1->findText("A1"));
    QApplication::processEvents();

    StallMeter meter(5);
    QElapsedTimer total;
    meter.Start();
    total.start();
    main.Button7->click();  // returns when the dialog closed, list reloaded
    const qint64 windowMs = total.elapsed();
    QApplication::processEvents();
    std::printf(
        "window: %d students added in %lld ms; longest event-loop stall %lld ms (%d ticks)\n",
        static_cast<int>(console.Users("A1").size()), windowMs, meter.Longest(), meter.Ticks());

    // The same store work on the window's thread, as it was done before.
    std::vector<std::string> names;
    for (int i = 1; i <= students; ++i) names.push_back("b" + std::to_string(i));
    console.AddGroup("B1");
    total.restart();
    console.Db().AddUser(names, "B1", "");
    std::printf("on the window's thread: the window would stall for %lld ms\n", total.elapsed());
    console.Stop();
    return meter.Longest() < 100 ? 0 : 1;
}
