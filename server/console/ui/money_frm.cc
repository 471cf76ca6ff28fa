#include "server/console/ui/money_frm.h"

#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>

#include "server/console/ui/ui_style.h"

namespace zavu {

TMoneyFrm::TMoneyFrm(QWidget* parent) : QDialog(parent), FHttp(new QNetworkAccessManager(this)) {
    MakeFixedWindow(*this, 714, 280);
    setWindowTitle(QStringLiteral("你的打赏是我的动力"));
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 714, 280);
    Image1->setScaledContents(true);
    Image1->setAlignment(Qt::AlignCenter);
}

void TMoneyFrm::Showerweima(const QString& url) {
    if (FLoaded || Fetching() || url.trimmed().isEmpty()) return;
    QNetworkRequest request{QUrl(url.trimmed())};
    request.setTransferTimeout(15000);
    FReply = FHttp->get(request);
    connect(FReply, &QNetworkReply::finished, this, &TMoneyFrm::ReplyFinished);
}

void TMoneyFrm::ReplyFinished() {
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    reply->deleteLater();
    QImage picture;
    if (reply->error() == QNetworkReply::NoError && picture.loadFromData(reply->readAll())) {
        Image1->setScaledContents(true);
        Image1->setPixmap(QPixmap::fromImage(picture));
        FLoaded = true;
    } else {
        Image1->setScaledContents(false);
        Image1->setText(reply->error() == QNetworkReply::NoError
                            ? QStringLiteral("打赏图片无法显示：收到的数据不是图片")
                            : QStringLiteral("无法获取打赏图片：") + reply->errorString());
    }
    emit fetchFinished(FLoaded);
}

}  // namespace zavu
