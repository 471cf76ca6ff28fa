#include "server/console/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "translations/translator.h"

namespace zavu {

QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

QTranslator* InstallConsoleTranslations(QCoreApplication& app) {
    if (InstallZavuTranslator(app)) return nullptr;  // English: Qt's own texts are English
    // The program's texts are simplified Chinese, whatever Chinese the desktop asks for.
    return InstallQtTranslations(app, QLocale(QLocale::Chinese, QLocale::China));
}

}  // namespace zavu
