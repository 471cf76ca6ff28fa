// Opening an unopened archive as a folder. The archive reader plugs in
// here (TZipFileInfo child lists); until it does, an archive cannot be
// opened and its next use lists its path like a folder, which is empty.
#include "client/vfs/file_info.h"

namespace zavu {

bool TFileInfo::ZipFileToFolder() { return false; }

}  // namespace zavu
