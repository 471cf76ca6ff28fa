// The log viewer and the tip dialog: the log's snapshot and clearing, and
// the tip picture fetched once from a local HTTP server.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTreeWidget>

#include "common/sys_strings.h"
#include "server/console/ui/log_frm.h"
#include "server/console/ui/money_frm.h"
#include "server/console/ui/ui_style.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

TEST_F(ConsoleTest, LogViewerShowsClearsAndRefreshes) {
    Start();
    // Drops whatever starting the console logged, so that the two rows counted below are the
    // request and the added line.
    SysLog().Clear();
    ASSERT_TRUE(Ask(Port(), "GLIST").has_value());
    SysLog().Add("line two");
    QTest::mouseClick(Main().Label8, Qt::LeftButton);
    TLogFrm& log = program->Log();
    EXPECT_TRUE(log.isVisible());
    ASSERT_EQ(log.LogList->topLevelItemCount(), 2);
    EXPECT_EQ(log.LogList->topLevelItem(0)->text(1), QStringLiteral("GLIST"));
    // 19 characters is the length of YYYY-MM-DD HH:MM:SS.
    EXPECT_EQ(log.LogList->topLevelItem(0)->text(0).size(), 19);  // the time the console saw it

    SysLog().Add("later");  // no refresh by itself
    EXPECT_EQ(log.LogList->topLevelItemCount(), 2);
    QTest::mouseClick(log.Button1, Qt::LeftButton);  // "清除日志"
    EXPECT_EQ(log.LogList->topLevelItemCount(), 0);
    // The button empties the log itself as well as the list, so the refresh that follows has
    // nothing to bring back.
    EXPECT_EQ(SysLog().Count(), 0u);
    QTest::mouseClick(log.Button2, Qt::LeftButton);  // "刷新"
    EXPECT_EQ(log.LogList->topLevelItemCount(), 0);
    // The request is logged before its answer is built: the cleared log comes back holding just
    // the GETSYSLOG that asked for it.
    EXPECT_EQ(Ask(Port(), "GETSYSLOG"), std::vector<std::string>{"GETSYSLOG"});
}

// Answers every request with one fixed HTTP response and counts requests.
class TinyHttpServer : public QObject {
  public:
    explicit TinyHttpServer(QByteArray body) : FBody(std::move(body)) {
        QObject::connect(&FServer, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = FServer.nextPendingConnection();
            // Counts connections, which equals requests here because every response closes its
            // connection.
            ++requests;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Answers when the chunk read holds the blank line that ends an HTTP request
                // header.
                if (!socket->readAll().contains("\r\n\r\n")) return;
                // The type is image/png whatever the body, so "hello" is announced as a picture
                // and can be rejected only by decoding it.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                              QByteArray::number(FBody.size()) + "\r\nConnection: close\r\n\r\n" +
                              FBody);
                // Qt sends the pending bytes before it closes, so the body is not cut off; the
                // disconnected signal then deletes the socket.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        // Port 0 lets the system choose a free port, which Url() reads back.
        FServer.listen(QHostAddress::LocalHost, 0);
    }
    QString Url() const {
        return QStringLiteral("http://127.0.0.1:%1/tip.png").arg(FServer.serverPort());
    }
    int requests = 0;

  private:
    QTcpServer FServer;
    QByteArray FBody;
};

QByteArray PngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(MoneyFrmTest, FetchesThePictureOnceAndRetriesAfterAFailure) {
    TMoneyFrm money;
    EXPECT_EQ(money.windowTitle(), QStringLiteral("你的打赏是我的动力"));
    money.Showerweima("");  // no address: nothing fetched
    EXPECT_FALSE(money.Fetching());

    // Unreachable: a port nobody listens on.
    QTcpServer closed;
    // Listening on port 0 and closing again yields a port number that was free a moment ago, so
    // the connection is refused quickly.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    // One spy serves all three fetches: each wait() needs a new signal after it is called, so
    // earlier ones don't satisfy it.
    QSignalSpy ended(&money, &TMoneyFrm::fetchFinished);
    money.Showerweima(QStringLiteral("http://127.0.0.1:%1/x.jpg").arg(deadPort));
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_FALSE(money.Loaded());
    EXPECT_TRUE(money.Image1->text().startsWith(QStringLiteral("无法获取打赏图片")));

    // Data that is not a picture.
    TinyHttpServer notPicture("hello");
    // The failure before must not block a new attempt, and this failure must not block the next.
    money.Showerweima(notPicture.Url());
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_FALSE(money.Loaded());

    TinyHttpServer server(PngBytes());
    money.Showerweima(server.Url());
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_TRUE(money.Loaded());
    // With a picture loaded, the same address starts no second fetch, so the server's count stays
    // at 1.
    money.Showerweima(server.Url());
    EXPECT_FALSE(money.Fetching());
    EXPECT_EQ(server.requests, 1);
}

TEST_F(ConsoleTest, CreditLinkOpensTheTipDialogWithoutFetchingAnEmptyAddress) {
    Start();
    ASSERT_EQ(console->Db().TipPictureUrl(), "");
    QTest::mouseClick(Main().Label6, Qt::LeftButton);
    EXPECT_TRUE(program->Money().isVisible());
    EXPECT_FALSE(program->Money().Fetching());
}

}  // namespace
}  // namespace zavu::testing
