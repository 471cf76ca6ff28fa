// TMoneyFrm: the tip dialog. Its picture is fetched once from the
// TipPictureUrl setting, asynchronously; with an empty setting nothing is
// fetched. A failed fetch leaves a short message in the window, and the
// next Showerweima tries again.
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

    // Starts the fetch of `url` unless the picture is loaded, a fetch is
    // running, or the address is empty.
    void Showerweima(const QString& url);
    bool Loaded() const { return FLoaded; }
    bool Fetching() const { return !FReply.isNull(); }

    QLabel* Image1;

  signals:
    // A fetch ended (loaded or not).
    void fetchFinished(bool loaded);

  private:
    void ReplyFinished();

    QNetworkAccessManager* FHttp;
    QPointer<QNetworkReply> FReply;
    bool FLoaded = false;
};

}  // namespace zavu
