// Opening an unopened archive as a folder: the whole archive is fetched
// into the node's cache file the way any file's content is, then read as
// an archive there (client/vfs/zip_file_info.h).
#include "client/vfs/file_info.h"
#include "client/vfs/zip_file_info.h"

namespace zavu {

Status TFileInfo::ZipFileToFolder() {
    if (Status fetched = EnsureContent(false); !fetched) {
        // Not fetched: keep the marker, so that the next use tries again.
        FSize = kUnopenedArchiveSize;
        return fetched;
    }
    cache_.Close();  // the archive reader opens the file itself
    const auto file = ContentCache::FileFor(context_.CacheDir(), FHandle);
    SetChild(
        OpenArchiveFolder(context_, FFullName, file, CodePage(context_.Settings().Get().codePage)));
    return ERROR_SUCCESS;
}

}  // namespace zavu
