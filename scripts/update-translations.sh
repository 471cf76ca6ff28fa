#!/bin/sh
# Collects every marked text of the programs into translations/zavudisk_en.ts
# (existing translations are kept); translate the new entries with Qt
# Linguist or a text editor, then rebuild: the .qm is made at build time.
set -eu
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$lupdate" -silent -no-obsolete -locations none -source-language zh_CN -target-language en \
    -tr-function-alias translate+=AdminTr \
    client/console/ui client/console/core client/console/app \
    server/console/ui server/console/app server/admin server/db/student_batch.cc \
    server/headless/main.cc \
    -ts translations/zavudisk_en.ts
