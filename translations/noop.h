// Marks a text for the catalogue where Qt is not included (the core code
// without Qt); the text is translated where it is shown.
#pragma once

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
