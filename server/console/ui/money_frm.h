// TMoneyFrm: the tip dialog. Its picture is fetched once from the
// TipPictureUrl setting, asynchronously (again when the address changed);
// with an empty setting nothing is fetched and the window says so. A failed
// fetch leaves a short message in the window, and the next Showerweima
// tries again.
//
// Thread-safety: user-interface thread only (QNetworkAccessManager).
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

namespace zavu {

class TMoneyFrm : public QDialog {
    Q_OBJECT
  public:
    explicit TMoneyFrm(QWidget* parent = nullptr);

    // Starts the fetch of `url` unless its picture is loaded, a fetch is
    // running, or the address is empty.
    void Showerweima(const QString& url);
    bool Loaded() const { return FLoaded; }
    bool Fetching() const { return !FReply.isNull(); }

    QLabel* Image1;

  signals:
    // A fetch ended (loaded or not).
    void fetchFinished(bool loaded);

  private:
    void ReplyFinished(const QString& url);

    QNetworkAccessManager* FHttp;
    QPointer<QNetworkReply> FReply;
    bool FLoaded = false;
    QString FLoadedUrl;
};

}  // namespace zavu
