/*
 * Shows one picture, downloaded over HTTP, or a text in its place, both in the same label. A
 * request passes from Showerweima through the network manager to ReplyFinished, which decodes the
 * bytes and signals the outcome. FReply marks a running fetch; FLoaded and FLoadedUrl remember the
 * last success, so repeating that address costs nothing.
 */
#include "server/console/ui/money_frm.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QVBoxLayout>

#include "server/console/ui/ui_style.h"

namespace zavu {

namespace {
const char kNoAddress[] =
    QT_TRANSLATE_NOOP("Console", "还没有设置打赏图片的地址。\n可在主窗口的“服务器设置”中填写。");
}

TMoneyFrm::TMoneyFrm(QWidget* parent) : QDialog(parent), FHttp(new QNetworkAccessManager(this)) {
    setWindowTitle(QCoreApplication::translate("Console", "你的打赏是我的动力"));
    Image1 = new QLabel(this);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setWordWrap(true);
    // Without this the label would ask for the picture's full size, and the window could not be
    // made smaller than it.
    Image1->setMinimumSize(1, 1);
    Image1->setText(QCoreApplication::translate("Console", kNoAddress));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
    MakeWindow(*this, 714, 280);
}

void TMoneyFrm::Showerweima(const QString& url) {
    const QString address = url.trimmed();
    if (Fetching()) return;
    if (FLoaded && address == FLoadedUrl) return;
    if (address.isEmpty()) {
        // Nothing to fetch: say so rather than show an empty window.
        FLoaded = false;
        Image1->setScaledContents(false);
        Image1->setPixmap({});
        Image1->setText(QCoreApplication::translate("Console", kNoAddress));
        return;
    }
    Image1->setScaledContents(false);
    Image1->setText(QCoreApplication::translate("Console", "正在获取打赏图片……"));
    QNetworkRequest request{QUrl(address)};
    // Milliseconds: a transfer that stalls for 15 seconds is aborted and still ends in finished,
    // so Fetching() cannot stay true forever.
    request.setTransferTimeout(15000);
    FReply = FHttp->get(request);
    connect(FReply, &QNetworkReply::finished, this, [this, address] { ReplyFinished(address); });
}

void TMoneyFrm::ReplyFinished(const QString& url) {
    QNetworkReply* reply = FReply;
    // Cleared before the signal below, so a slot of fetchFinished may already start another fetch.
    // The reply itself lives until control returns to the event loop.
    FReply = nullptr;
    reply->deleteLater();
    QImage picture;
    if (reply->error() == QNetworkReply::NoError && picture.loadFromData(reply->readAll())) {
        Image1->setScaledContents(true);
        Image1->setPixmap(QPixmap::fromImage(picture));
        FLoaded = true;
        FLoadedUrl = url;
    } else {
        FLoaded = false;
        Image1->setScaledContents(false);
        Image1->setPixmap({});
        Image1->setText(
            reply->error() == QNetworkReply::NoError
                ? QCoreApplication::translate("Console", "打赏图片无法显示：收到的数据不是图片")
                : QCoreApplication::translate("Console", "无法获取打赏图片：") +
                      reply->errorString());
    }
    emit fetchFinished(FLoaded);
}

}  // namespace zavu
