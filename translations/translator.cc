/*
 * Picks between the built-in source texts and one embedded catalogue, once, from the system
 * locale.
 */
#include "translations/translator.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace zavu {

bool InstallZavuTranslator(QCoreApplication& app) {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::Chinese || locale.language() == QLocale::C) return false;
    // Qt keeps only the pointer, so the application as parent keeps the translator alive after
    // return.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/zavudisk_en.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace zavu
