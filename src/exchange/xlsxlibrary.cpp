/*
 * Loads libxlsxwriter with dlmopen into a fresh link namespace and resolves every function the
 * writer uses by name into XlsxLibrary's pointers. instance() makes the attempt once and keeps its
 * result, the library or nullptr, for the life of the program.
 */
#include "xlsxlibrary.h"

#include <QtGlobal>
#include <dlfcn.h>

namespace Korvale {

namespace {

template <typename Function> bool resolve(void *handle, const char *name, Function &function)
{
    // A missing symbol leaves the pointer null and fails the load.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

const XlsxLibrary *XlsxLibrary::instance()
{
    // Never unloaded: a link namespace cannot be reused once closed, and there are few.
    static XlsxLibrary *const library = [] {
        auto *loaded = new XlsxLibrary;
        if (loaded->load())
            return loaded;
        delete loaded;
        return static_cast<XlsxLibrary *>(nullptr);
    }();
    return library;
}

bool XlsxLibrary::load()
{
    // RTLD_NOW resolves every symbol while loading, so a broken library fails here rather than
    // mid-write.
    void *handle = dlmopen(LM_ID_NEWLM, KORVALE_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("libxlsxwriter: %s", dlerror());
        return false;
    }
    // The chain stops at the first missing function. instance() then deletes the half-filled
    // object and keeps nullptr.
    return resolve(handle, "workbook_new", workbookNew) &&
           resolve(handle, "workbook_add_format", addFormat) &&
           resolve(handle, "format_set_num_format", setNumFormat) &&
           resolve(handle, "workbook_add_worksheet", addWorksheet) &&
           resolve(handle, "worksheet_set_column", setColumn) &&
           resolve(handle, "worksheet_write_string", writeString) &&
           resolve(handle, "workbook_close", close) && resolve(handle, "lxw_strerror", strerror);
}

} // namespace Korvale
