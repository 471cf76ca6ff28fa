#include "server/admin/admin_text.h"

#ifdef ZAVU_ADMIN_WITH_QT
#include <QCoreApplication>
#endif

namespace zavu {

std::string AdminTr(const char* context, const char* source) {
#ifdef ZAVU_ADMIN_WITH_QT
    return QCoreApplication::translate(context, source).toStdString();
#else
    (void)context;
    return source;
#endif
}

}  // namespace zavu
