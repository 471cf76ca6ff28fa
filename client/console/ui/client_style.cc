/*
 * Gives the student program its look: caption, font, icon and background are built in code, and
 * two helpers restyle a widget passed in. Nothing is cached, so each call to a picture function
 * paints anew. Both picture functions paint on a QPixmap and therefore need the QGuiApplication to
 * exist first.
 */
#include "client/console/ui/client_style.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRadialGradient>

namespace zavu {

QString ClientCaption() { return QCoreApplication::translate("Client", "Lumora校园版客户端V1.21"); }

QFont ClientFont() {
    QFont font;
    // Order matters: the first installed family is used, and later ones fill in glyphs it lacks,
    // such as Chinese characters.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    return font;
}

QIcon ClientIcon() {
    // The shapes of resources/zavuclient.svg: a cloud over a disk drive.
    QPixmap icon(256, 256);
    // A new pixmap has undefined content; without this the corners outside the rounded square
    // could show garbage.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 8, 0, 248);
    sky.setColorAt(0, QColor(0x4a, 0x9b, 0xe8));
    sky.setColorAt(1, QColor(0x1f, 0x5f, 0xb0));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    QPainterPath cloud;
    cloud.addEllipse(QPointF(78, 116), 34, 34);
    cloud.addEllipse(QPointF(128, 92), 46, 46);
    cloud.addEllipse(QPointF(178, 118), 36, 36);
    cloud.addRect(78, 110, 100, 40);
    // simplified() merges the overlapping shapes; under the path's default odd-even rule the
    // overlaps would become holes.
    p.fillPath(cloud.simplified(), QColor(255, 255, 255, 242));
    QLinearGradient drive(0, 146, 0, 208);
    drive.setColorAt(0, QColor(0xf4, 0xf7, 0xfb));
    drive.setColorAt(1, QColor(0xc9, 0xd5, 0xe3));
    p.setBrush(drive);
    p.setPen(QPen(QColor(0x16, 0x46, 0x7f), 6));
    p.drawRoundedRect(QRectF(52, 146, 152, 62), 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0xbf, 0x5b));
    p.drawEllipse(QPointF(176, 177), 9, 9);
    p.setBrush(QColor(0x16, 0x46, 0x7f));
    p.drawRoundedRect(QRectF(72, 171, 72, 12), 6, 6);
    p.end();
    return QIcon(icon);
}

QPixmap BackgroundPicture() {
    QPixmap picture(635, 401);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 401);
    sky.setColorAt(0.0, QColor(214, 234, 250));
    sky.setColorAt(0.6, QColor(238, 246, 253));
    sky.setColorAt(1.0, QColor(198, 222, 244));
    // This opaque fill covers every pixel, so the pixmap needs no clearing first.
    p.fillRect(picture.rect(), sky);
    // Soft rings on the left, behind the labels, like ripples of a drop.
    for (int i = 0; i < 7; ++i) {
        // Radii run from 60 to 264. Colour shows only in the outer tenth: for i = 0 between 54 and
        // 60, strongest near 58. Alpha falls from 46 to 16 and would turn negative from i = 10.
        QRadialGradient glow(QPointF(90, 150), 60 + i * 34);
        glow.setColorAt(0.9, QColor(255, 255, 255, 0));
        glow.setColorAt(0.97, QColor(120, 170, 220, 46 - i * 5));
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(90, 150), 60 + i * 34, 60 + i * 34);
    }
    // A cloud, the product's sign, at the top left.
    QPainterPath cloud;
    cloud.addEllipse(40, 70, 70, 48);
    cloud.addEllipse(78, 50, 78, 70);
    cloud.addEllipse(130, 74, 60, 44);
    cloud.addRoundedRect(52, 92, 126, 30, 14, 14);
    p.fillPath(cloud.simplified(), QColor(255, 255, 255, 210));
    p.setPen(QPen(QColor(110, 160, 210, 160), 2));
    // The brush is still the last ring's glow, which is transparent within about 237 pixels of its
    // centre; the whole cloud lies inside that, so only the outline is added.
    p.drawPath(cloud.simplified());
    // A lighter band behind the fields.
    QLinearGradient band(0, 0, 635, 0);
    band.setColorAt(0.0, QColor(255, 255, 255, 0));
    band.setColorAt(0.35, QColor(255, 255, 255, 120));
    band.setColorAt(1.0, QColor(255, 255, 255, 60));
    p.fillRect(QRect(0, 20, 635, 300), band);
    return picture;
}

namespace {

// Changes one hint and leaves all others to the base style, so the field otherwise keeps its
// normal look.
class StarStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

void MaskWithStars(QLineEdit& edit) {
    edit.setEchoMode(QLineEdit::Password);
    // Owned by the field: a widget's own style is not deleted with it.
    auto* style = new StarStyle;
    style->setParent(&edit);
    edit.setStyle(style);
}

void MakeGreen(QLabel& label) {
    QPalette palette = label.palette();
    // Without a colour group this sets active, inactive and disabled alike, so a disabled label
    // stays green too.
    palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    label.setPalette(palette);
}

}  // namespace zavu
