/*
 * Looks up message texts and puts values into them; a caller translates the pattern first and
 * fills its marks afterwards.
 */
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

std::string Quote(const std::string& text) { return "“" + text + "”"; }

std::string Fill(std::string text, const std::vector<std::string>& values) {
    // Goes from the highest mark down, so "%1" cannot match the start of "%12"; the search resumes
    // behind each inserted value.
    for (std::size_t i = values.size(); i-- > 0;) {
        const std::string mark = "%" + std::to_string(i + 1);
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + values[i].size())) {
            text.replace(at, mark.size(), values[i]);
        }
    }
    return text;
}

}  // namespace zavu
